#pragma once

#include <QWidget>

class QLabel;
class QToolButton;

namespace ui {

// The bar under a grid's rows: buttons to the first, previous page, previous, next, next
// page and last row, the buttons to insert, delete, edit, save, cancel and refresh (always
// disabled: both lists are read-only), and which row has the focus out of how many.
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
