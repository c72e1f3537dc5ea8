#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>
#include <vector>

namespace ui {

enum Anchor { AnchorLeft = 1, AnchorTop = 2, AnchorRight = 4, AnchorBottom = 8 };

// Controls that keep their distance to the window's edges when it is resized. Each keeps
// its layout geometry at the window's layout size; anchored to both opposite edges it
// grows, anchored to the far edge alone it moves, otherwise it keeps its place and size.
class AnchorSet {
public:
    explicit AnchorSet(QSize layoutWindowSize = {}) : layoutSize_(layoutWindowSize) {}

    void add(QWidget *widget, int anchors, const QRect &layoutGeometry);
    // Places every control for the window's present size.
    void apply(QSize windowSize) const;
    // Where a control stands for a window of that size.
    static QRect placed(const QRect &layoutGeometry, int anchors, QSize delta);

private:
    struct Entry {
        QWidget *widget;
        int anchors;
        QRect geometry;
    };
    QSize layoutSize_;
    std::vector<Entry> entries_;
};

} // namespace ui
