#pragma once

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace ui {

// The password-change window's controls at their layout positions: three masked boxes and
// two buttons drawn in the flat style, in the window's font.
struct PasswordWindowControls {
    static constexpr int ClientWidth = 299;
    static constexpr int ClientHeight = 141;

    QLabel *cxLabel1 = nullptr;
    QLabel *cxLabel2 = nullptr;
    QLabel *cxLabel3 = nullptr;
    QLineEdit *cxTextEdit1 = nullptr;
    QLineEdit *cxTextEdit2 = nullptr;
    QLineEdit *cxTextEdit3 = nullptr;
    QPushButton *cxButton1 = nullptr;
    QPushButton *cxButton2 = nullptr;

    void createControls(QWidget *window);
};

} // namespace ui
