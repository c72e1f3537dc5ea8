/*
 * Builds the password window's labels, masked boxes and buttons at fixed positions and keeps
 * pointers to them, while the window owns them as their parent. Three local lambdas hold what each
 * kind of control has in common, so a call gives only what differs. The fields are null until
 * createControls has run.
 */
#include "ui/LayoutFonts.h"
#include "ui/PasswordWindowControls.h"

#include "ui/AppIcon.h"
#include "ui/MainWindowControls.h"
#include "ui/MaskedEdit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace ui {

void PasswordWindowControls::createControls(QWidget *window)
{
    // Comes first because adjustSize below measures each label in the font it inherits.
    window->setFont(windowFont());
    window->setWindowIcon(applicationIcon());
    window->resize(ClientWidth, ClientHeight);

    auto label = [window](const char *name, const QString &text, int left, int top) {
        auto *l = new QLabel(text, window);
        l->setObjectName(QLatin1String(name));
        l->move(left, top);
        l->adjustSize();
        return l;
    };
    auto edit = [window](const char *name, int top) {
        QLineEdit *e = newMaskedEdit(window, flatStyle());
        e->setObjectName(QLatin1String(name));
        // The height follows the style and font. The tops are 23 and 24 apart, so a box higher
        // than 23 would run into the next row.
        e->setGeometry(86, top, 158, e->sizeHint().height());
        return e;
    };
    auto button = [window](const char *name, const QString &text, int left) {
        auto *b = new QPushButton(text, window);
        b->setObjectName(QLatin1String(name));
        // A widget's style is not passed on to its children, so each control is given it directly.
        b->setStyle(flatStyle());
        b->setGeometry(left, 94, 75, 25);
        // In a dialog, Enter in a text box would otherwise press an auto-default button.
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    };
    cxLabel1 = label("cxLabel1", QStringLiteral("Parola Veche"), 6, 12);
    cxLabel2 = label("cxLabel2", QStringLiteral("Parola Noua"), 6, 35);
    cxLabel3 = label("cxLabel3", QStringLiteral("Confirma Parola"), 6, 59);
    cxTextEdit1 = edit("cxTextEdit1", 11);
    cxTextEdit2 = edit("cxTextEdit2", 34);
    cxTextEdit3 = edit("cxTextEdit3", 58);
    cxButton1 = button("cxButton1", QStringLiteral("Accepta"), 86);
    cxButton2 = button("cxButton2", QStringLiteral("Anuleaza"), 169);
    cxLabel1->setBuddy(cxTextEdit1);
    cxLabel2->setBuddy(cxTextEdit2);
    cxLabel3->setBuddy(cxTextEdit3);
    QWidget::setTabOrder(cxTextEdit1, cxTextEdit2);
    QWidget::setTabOrder(cxTextEdit2, cxTextEdit3);
    QWidget::setTabOrder(cxTextEdit3, cxButton1);
    QWidget::setTabOrder(cxButton1, cxButton2);
}

} // namespace ui
