#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace ui {

// The navigator bar under a grid's rows: the standard record buttons (those that would
// change data stay disabled, the lists being read-only) and the info panel with the focused
// row's number and the number of rows.
class GridNavigator : public QWidget {
    Q_OBJECT
public:
    enum Button { First, PriorPage, Prior, Next, NextPage, Last, Insert, Delete, Edit, Post, Cancel, Refresh, ButtonCount };

    explicit GridNavigator(QWidget *parent = nullptr);

    QToolButton *button(Button which) const { return buttons_[which]; }
    QLabel *infoPanel() const { return info_; }
    // Shows "Record <focused> of <count>"; a focused row of 0 shows no number.
    void setPosition(int focused, int count);

Q_SIGNALS:
    void buttonPressed(ui::GridNavigator::Button which);

private:
    QToolButton *buttons_[ButtonCount];
    QLabel *info_;
};

} // namespace ui
