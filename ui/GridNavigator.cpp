/*
 * Builds a strip of flat tool buttons followed by a label with the record position. A click moves
 * nothing here: it leaves as buttonPressed with the button's enum value, for a listener to act on.
 * The label does not follow clicks, and changes when setPosition is called.
 */
#include "ui/GridNavigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace ui {

GridNavigator::GridNavigator(QWidget *parent)
    : QWidget(parent)
{
    struct Face {
        const char *glyph;
        const char *name;
        bool enabled;
    };
    // The order must match enum Button, because the loop index serves as both the table position
    // and the value that is emitted.
    static const Face faces[ButtonCount] = {
        {"|◀", "First record", true}, {"◀◀", "Prior page", true}, {"◀", "Prior record", true},
        {"▶", "Next record", true},   {"▶▶", "Next page", true},  {"▶|", "Last record", true},
        {"+", "Insert record", false}, {"−", "Delete record", false}, {"✎", "Edit record", false},
        {"✓", "Post edit", false},     {"✗", "Cancel edit", false},   {"⟳", "Refresh records", false},
    };
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    for (int i = 0; i < ButtonCount; ++i) {
        auto *button = new QToolButton(this);
        button->setText(QString::fromUtf8(faces[i].glyph));
        button->setToolTip(QString::fromLatin1(faces[i].name));
        button->setAccessibleName(QString::fromLatin1(faces[i].name));
        button->setEnabled(faces[i].enabled);
        button->setAutoRaise(true);
        button->setFixedSize(22, 20);
        // Keeps the keyboard focus where it was when a button is clicked.
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QToolButton::clicked, this, [this, i] { Q_EMIT buttonPressed(Button(i)); });
        buttons_[i] = button;
        layout->addWidget(button);
    }
    info_ = new QLabel(this);
    info_->setAccessibleName(QStringLiteral("Record"));
    info_->setContentsMargins(6, 0, 6, 0);
    layout->addWidget(info_);
    layout->addStretch();
    // Gives the label its text before any rows are known: "Record of 0".
    setPosition(0, 0);
}

void GridNavigator::setPosition(int focused, int count)
{
    info_->setText(focused > 0 ? QStringLiteral("Record %1 of %2").arg(QString::number(focused), QString::number(count))
                               : QStringLiteral("Record of %1").arg(count));
}

} // namespace ui
