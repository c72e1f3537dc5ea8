#pragma once

#include <QHeaderView>
#include <QList>

class QLineEdit;
class QTableView;

namespace ui {

// Column headers with the filter row under them: one line edit per filterable column,
// kept under its section when columns move, resize or scroll. Every keystroke counts.
class FilterHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit FilterHeader(QTableView *parent);

    // One entry per column: true gives the column a filter cell.
    void setFilterableColumns(const QList<bool> &filterable);
    // The filter cell of a column, or nullptr for a column that cannot be filtered.
    QLineEdit *filterEditor(int column) const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void filterChanged(int column, const QString &text);

protected:
    void updateGeometries() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void placeEditors();
    int editorHeight() const;

    QList<QLineEdit *> editors_;
    int pressedSection_ = -1;
};

} // namespace ui
