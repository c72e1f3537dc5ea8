#pragma once

#include <QObject>

namespace ui {

// Every step runs on the window's thread, so the window cannot take input while one runs.
// The window system still keeps what the user clicks and types meanwhile, and hands it over
// once the step ends, to whatever is on screen by then: a click meant for the page that was
// showing could press a button on the page that replaced it. This drops that input.
//
// Dropped: mouse button presses, releases and double clicks, wheel turns and key presses
// (with the shortcut look-up that comes before a key press), as the window system delivers
// them. Mouse moves, key releases, paints and everything else pass. Input given after the
// step acts as always.
class InputWhileBusy : public QObject {
public:
    // Called when a handler starts and when it ends; they nest. Input that reaches a
    // handler's own message boxes while it runs is the user's answer and is never dropped.
    static void handlerStarted();
    static void handlerEnded();
    // Takes in everything the window system holds for the program now (one round trip to
    // the X server; on Windows the thread's message queue) and drops the input among it.
    // Nothing is dropped where a handler is running.
    static void dropQueued();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace ui
