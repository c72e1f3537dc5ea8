#pragma once

#include <QHeaderView>

namespace ui {

// The row indicator down the left edge of a grid: 12 wide, in the Indicator style, with a
// mark on the focused row.
class IndicatorHeader : public QHeaderView {
    Q_OBJECT
public:
    static constexpr int Width = 12;

    explicit IndicatorHeader(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
};

} // namespace ui
