#include "ui/InputWhileBusy.h"

#include <QEvent>
#include <QGuiApplication>

namespace ui {

namespace {

int handlersRunning = 0;

} // namespace

void InputWhileBusy::handlerStarted()
{
    ++handlersRunning;
}

void InputWhileBusy::handlerEnded()
{
    --handlersRunning;
}

bool InputWhileBusy::eventFilter(QObject *, QEvent *event)
{
    // A handler that something in the queue started runs with its input intact.
    if (handlersRunning > 0 || !event->spontaneous())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride: // eaten, it keeps the key from firing a shortcut
        return true;
    default:
        return false;
    }
}

void InputWhileBusy::dropQueued()
{
    if (handlersRunning > 0 || !qGuiApp)
        return;
    InputWhileBusy filter;
    qGuiApp->installEventFilter(&filter);
    // Delivers what is queued, asks the window system for what it still holds for the
    // program, and delivers that too.
    QGuiApplication::sync();
    qGuiApp->removeEventFilter(&filter);
}

} // namespace ui
