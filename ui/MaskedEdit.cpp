/*
 * Supplies text boxes masked with asterisks by wrapping a Qt style and changing one of its hints.
 * Each wrapper is built at first use, shared afterwards and parented to the application, so a
 * QApplication must exist before either function is called.
 */
#include "ui/MaskedEdit.h"

#include <QApplication>
#include <QProxyStyle>
#include <QStyleFactory>

namespace ui {

namespace {

class AsteriskStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *data) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return u'*';
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

} // namespace

QStyle *flatStyle()
{
    static QStyle *style = [] {
        auto *s = new AsteriskStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        s->setParent(qApp);
        return s;
    }();
    return style;
}

QLineEdit *newMaskedEdit(QWidget *parent, QStyle *baseStyle)
{
    static QStyle *systemMasked = [] {
        // A proxy style takes ownership of its base, so it gets a new instance of the same style,
        // not the one the application is using.
        auto *s = new AsteriskStyle(QStyleFactory::create(QApplication::style()->name()));
        s->setParent(qApp);
        return s;
    }();
    auto *edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    // setStyle does not take ownership: a base style passed in must outlive the box.
    edit->setStyle(baseStyle ? baseStyle : systemMasked);
    return edit;
}

} // namespace ui
