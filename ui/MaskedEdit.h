#pragma once

#include <QLineEdit>

class QStyle;

namespace ui {

// A text box that shows an asterisk for every character typed. With a base style, the box
// is drawn in that style instead of the window's (the password window's flat look).
QLineEdit *newMaskedEdit(QWidget *parent, QStyle *baseStyle = nullptr);

// The style that draws the password window's text boxes and buttons: flat, and masking
// with an asterisk.
QStyle *flatStyle();

} // namespace ui
