/*
 * Lays a row of line edits below the column headers and turns a header pulled upwards into a drag.
 * The editors are children of the header, stored by logical column; a taller size hint and a
 * bottom viewport margin make room for them. Resizing, moving, scrolling and geometry updates all
 * end in placeEditors, which fits each editor to its section again.
 */
#include "ui/FilterHeader.h"

#include "ui/GroupByBox.h"

#include <QDrag>
#include <QFontInfo>
#include <QPainter>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTableView>

namespace ui {

FilterHeader::FilterHeader(QTableView *parent)
    : QHeaderView(Qt::Horizontal, parent)
{
    setSectionsClickable(true);
    setSectionsMovable(true);
    setHighlightSections(false);
    connect(this, &QHeaderView::sectionResized, this, &FilterHeader::placeEditors);
    connect(this, &QHeaderView::sectionMoved, this, &FilterHeader::placeEditors);
    connect(parent->horizontalScrollBar(), &QScrollBar::valueChanged, this, &FilterHeader::placeEditors);
}

void FilterHeader::setFilterableColumns(const QList<bool> &filterable)
{
    // Text typed in the old cells is lost here, and no filterChanged reports it.
    qDeleteAll(editors_);
    editors_.clear();
    for (int column = 0; column < filterable.size(); ++column) {
        QLineEdit *editor = nullptr;
        if (filterable[column]) {
            editor = new QLineEdit(this);
            editor->setAccessibleName(tr("Filter %1").arg(model() ? model()->headerData(column, Qt::Horizontal).toString()
                                                                  : QString()));
            // The captured column is a logical index, so it stays right after the user moves
            // sections.
            connect(editor, &QLineEdit::textChanged, this,
                    [this, column](const QString &text) { Q_EMIT filterChanged(column, text); });
            editor->show();
        }
        // Columns without a filter store nullptr, which keeps list position and column number
        // equal.
        editors_ << editor;
    }
    updateGeometries();
}

QLineEdit *FilterHeader::filterEditor(int column) const
{
    return column >= 0 && column < editors_.size() ? editors_[column] : nullptr;
}

int FilterHeader::editorHeight() const
{
    for (QLineEdit *editor : editors_) {
        if (editor)
            return editor->sizeHint().height();
    }
    return 0;
}

QSize FilterHeader::sizeHint() const
{
    QSize size = QHeaderView::sizeHint();
    size.setHeight(size.height() + editorHeight());
    return size;
}

void FilterHeader::updateGeometries()
{
    // The margin goes first and the editors last, because placeEditors reads the viewport height
    // that results. With a viewport 24 high, the editors start at y 24, just under the captions.
    setViewportMargins(0, 0, 0, editorHeight());
    QHeaderView::updateGeometries();
    placeEditors();
}

void FilterHeader::placeEditors()
{
    const int height = editorHeight();
    for (int column = 0; column < editors_.size(); ++column) {
        QLineEdit *editor = editors_[column];
        if (!editor)
            continue;
        editor->setGeometry(sectionViewportPosition(column), viewport()->height(), sectionSize(column), height);
        editor->setVisible(!isSectionHidden(column));
    }
}


} // namespace ui

namespace ui {

void FilterHeader::mousePressEvent(QMouseEvent *event)
{
    pressedSection_ = event->button() == Qt::LeftButton ? logicalIndexAt(event->position().toPoint()) : -1;
    QHeaderView::mousePressEvent(event);
}

void FilterHeader::mouseMoveEvent(QMouseEvent *event)
{
    // A header dragged up out of the header row becomes a drag towards the group-by box.
    if (pressedSection_ >= 0 && (event->buttons() & Qt::LeftButton) && event->position().y() < 0) {
        const int section = pressedSection_;
        // Cleared before exec, which runs its own event loop, so later moves cannot start a second
        // drag.
        pressedSection_ = -1;
        // The base class has seen the press but the drag will swallow the real release, so it gets
        // one here to end its own press or move state.
        QMouseEvent release(QEvent::MouseButtonRelease, event->position(), event->globalPosition(), Qt::LeftButton,
                            Qt::NoButton, event->modifiers());
        QHeaderView::mouseReleaseEvent(&release);
        auto *mime = new QMimeData;
        // The logical column travels as decimal text: column 3 is sent as "3".
        mime->setData(QLatin1String(GroupByBox::ColumnMimeType), QByteArray::number(section));
        auto *drag = new QDrag(this);
        drag->setMimeData(mime);
        drag->exec(Qt::MoveAction);
        return;
    }
    QHeaderView::mouseMoveEvent(event);
}

} // namespace ui
