#pragma once

#include <QIcon>
#include <QImage>

namespace ui {

// The program's icon drawn at a size: a blue rounded square with a key-shaped mark.
QImage drawAppIcon(int size);

// The icon of both windows and of the task bar, with the sizes of the executable's icon.
QIcon applicationIcon();

inline constexpr int AppIconSizes[] = {16, 24, 32, 48, 256};

} // namespace ui
