/*
 * Places controls by adding the window's growth since layout to the rectangle recorded by add, not
 * to their present position, so repeated resizes cannot drift.
 */
#include "ui/Anchors.h"

namespace ui {

void AnchorSet::add(QWidget *widget, int anchors, const QRect &layoutGeometry)
{
    entries_.push_back({widget, anchors, layoutGeometry});
    widget->setGeometry(layoutGeometry);
}

QRect AnchorSet::placed(const QRect &g, int anchors, QSize delta)
{
    QRect r = g;
    // With left 10, width 100 and a window 50 wider, both side anchors give width 150; the right
    // anchor alone gives left 60.
    if ((anchors & AnchorLeft) && (anchors & AnchorRight))
        r.setWidth(std::max(0, g.width() + delta.width()));
    else if (anchors & AnchorRight)
        r.moveLeft(g.left() + delta.width());
    if ((anchors & AnchorTop) && (anchors & AnchorBottom))
        r.setHeight(std::max(0, g.height() + delta.height()));
    else if (anchors & AnchorBottom)
        r.moveTop(g.top() + delta.height());
    return r;
}

void AnchorSet::apply(QSize windowSize) const
{
    const QSize delta = windowSize - layoutSize_;
    for (const Entry &entry : entries_)
        entry.widget->setGeometry(placed(entry.geometry, entry.anchors, delta));
}

} // namespace ui
