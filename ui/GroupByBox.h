#pragma once

#include <QWidget>
#include <functional>

class QHBoxLayout;
class QMimeData;
class QLabel;

namespace ui {

// The group-by box above a grid's headers: a column header dragged into it groups the rows
// by that column (refused for a column that cannot be grouped); a grouped column shows as
// a button that stops the grouping when pressed.
class GroupByBox : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *ColumnMimeType = "application/x-zav-grid-column";

    explicit GroupByBox(QWidget *parent = nullptr);

    // Which columns may be grouped.
    void setGroupablePredicate(std::function<bool(int)> groupable) { groupable_ = std::move(groupable); }
    bool canGroup(int column) const { return groupable_ && groupable_(column); }
    // Shows the grouped columns, by caption.
    void showGrouping(const QList<int> &columns, const QStringList &captions);

Q_SIGNALS:
    void groupRequested(int column);
    void ungroupRequested(int column);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    int draggedColumn(const QMimeData *mime) const;
    // Accepts the event for a column that may be grouped and returns it; refuses it otherwise.
    int acceptGroupable(QDropEvent *event) const;

    std::function<bool(int)> groupable_;
    QHBoxLayout *layout_;
    QLabel *hint_;
    QList<QWidget *> groupButtons_;
};

} // namespace ui
