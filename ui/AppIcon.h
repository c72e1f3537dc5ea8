#pragma once

#include <QIcon>
#include <QImage>

namespace ui {

// The program's icon drawn at a size: a blue rounded square with a key-shaped mark.
QImage drawAppIcon(int size);

// The drawn picture at 16, 24, 32, 48 and 256 pixels, as both windows show it.
QIcon applicationIcon();

inline constexpr int AppIconSizes[] = {16, 24, 32, 48, 256};

} // namespace ui
