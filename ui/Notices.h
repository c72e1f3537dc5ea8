#pragma once

#include <QString>
#include <exception>
#include <functional>

namespace ui {

// Where the error box and the message box end up. The default shows real modal boxes;
// tests install a recorder instead, which sees what a person would have seen.
class NoticePresenter {
public:
    virtual ~NoticePresenter() = default;
    // The error box: stop icon, one OK button.
    virtual void errorBox(const QString &caption, const QString &text) = 0;
    // An informational box without an icon, dismissed with its single OK, placed in the
    // middle of the screen.
    virtual void messageBox(const QString &caption, const QString &text) = 0;
};

// nullptr restores the real boxes.
void setNoticePresenter(NoticePresenter *presenter);

// The caption of both boxes, taken from the executable's file name at start-up.
QString applicationTitle();
void setApplicationTitle(const QString &title);

// The executable's name without folder or extension, its first letter kept and the rest
// lowered: "C:\\x\\ZAV_KEZ.exe" gives "Zav_kez".
QString applicationTitleFromExecutable(const QString &path);

// The error box's text: the message and a "." after it, unless it already ends in a
// character whose code is "." or below (a final "!" stands; a final letter gets one).
QString errorBoxText(const QString &message);

// The longest text a box or the grid's filter label shows, in UTF-16 units.
constexpr qsizetype kBoxTextLimit = 2000;
// A text as a box shows it: one over the limit keeps its first 1,500 and its last 495 units
// with "\n...\n" between them, so both the start of a message and its end (where the full
// stop rule looks) stay. A surrogate pair is never split; the cut then keeps one unit less.
QString boxText(const QString &text);

// The message of an error, or of the error it wraps when that one's message is not empty.
QString errorMessage(const std::exception &error);

// The program's notices (ShowMessage). Returns when the user has dismissed the box.
void ShowMessage(const QString &text);
// Shows an error in the error box.
void showErrorBox(const QString &message);
// The "Application Error" box of a failed start: stop icon, one OK button, the caption given.
void showStartupErrorBox(const QString &caption, const QString &text);

// What becomes of the input given while a handler ran (InputWhileBusy): dropped when it
// ends, or kept for a handler that no input started (the window's first show), which ends
// before the window is on screen.
enum class QueuedInput { Dropped, Kept };

// Runs a handler; whatever it throws ends there and is shown in the error box. This is the
// only place where a handler's errors are caught: none crosses the event loop. The input
// queued while it ran is dropped before the error box opens, so none of it answers the box.
void runHandler(const std::function<void()> &handler, QueuedInput queued = QueuedInput::Dropped);

} // namespace ui
