/*
 * Brings notices and errors to the user as modal boxes and runs handlers so that their exceptions
 * end here. runHandler turns what a handler throws into text through errorMessage and passes it to
 * showErrorBox, which adds the full stop and then shortens the result. Notices and errors go to
 * the installed presenter if there is one, otherwise to showBox. The presenter and the title are
 * shared by the whole file, so both should be set before the first box.
 */
#include "ui/Notices.h"

#include "ui/InputWhileBusy.h"
#include "ui/LayoutFonts.h"

#include <QApplication>
#include <QMessageBox>
#include <optional>

namespace ui {

namespace {

// Not owned: nothing here deletes it, so it must outlive its use or be replaced with nullptr
// first.
NoticePresenter *presenter = nullptr;
QString title;

// While a box is up the wait cursor of a running step must not cover it.
class CursorRestorer {
public:
    CursorRestorer()
    {
        // Overrides stack, so nested steps may have left several; each is popped and counted, and
        // the destructor pushes as many back for their owners to restore.
        while (QApplication::overrideCursor()) {
            QApplication::restoreOverrideCursor();
            ++count_;
        }
    }
    ~CursorRestorer()
    {
        for (int i = 0; i < count_; ++i)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    }

private:
    int count_ = 0;
};

// Texts in the boxes often come from a server (its messages, log_err): shown as plain text,
// markup in them is never rendered, so no link or styling can be slipped into a box.
void showBox(QMessageBox::Icon icon, const QString &caption, const QString &text)
{
    CursorRestorer cursor;
    QMessageBox box(icon, caption, QString(), QMessageBox::Ok);
    // The windows' own font: Qt's default would be the platform's (a serif face under Wine).
    box.setFont(windowFont());
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

} // namespace

void setNoticePresenter(NoticePresenter *p) { presenter = p; }
QString applicationTitle() { return title; }
void setApplicationTitle(const QString &t) { title = t; }

QString applicationTitleFromExecutable(const QString &path)
{
    // Without a separator both searches give -1, so the name starts at 0.
    qsizetype start = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/')) + 1;
    QString name = path.mid(start);
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString errorBoxText(const QString &message)
{
    // An empty message stays empty, and the check keeps back() off an empty string.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

QString boxText(const QString &text)
{
    if (text.size() <= kBoxTextLimit)
        return text;
    static const QString mark = QStringLiteral("\n...\n");
    qsizetype head = 1500;
    qsizetype tail = kBoxTextLimit - head - mark.size();
    // Unit 1499 is the last one kept; a high surrogate there would lose its partner at 1500.
    if (text[head - 1].isHighSurrogate())
        --head;
    if (text[text.size() - tail].isLowSurrogate())
        --tail;
    return text.left(head) + mark + text.right(tail);
}

QString errorMessage(const std::exception &error)
{
    try {
        // Does nothing when no error is wrapped, and what() below is used. The recursion prefers
        // the innermost message that is not empty.
        std::rethrow_if_nested(error);
    } catch (const std::exception &inner) {
        const QString innerMessage = errorMessage(inner);
        if (!innerMessage.isEmpty())
            return innerMessage;
    } catch (...) {
    }
    return QString::fromUtf8(error.what());
}

void ShowMessage(const QString &notice)
{
    const QString text = boxText(notice);
    if (presenter)
        presenter->messageBox(applicationTitle(), text);
    else
        showBox(QMessageBox::NoIcon, applicationTitle(), text);
}

void showErrorBox(const QString &message)
{
    const QString text = boxText(errorBoxText(message));
    if (presenter)
        presenter->errorBox(applicationTitle(), text);
    else
        showBox(QMessageBox::Critical, applicationTitle(), text);
}

void showStartupErrorBox(const QString &caption, const QString &text)
{
    // Goes past the presenter and adds no full stop.
    showBox(QMessageBox::Critical, caption, boxText(text));
}

void runHandler(const std::function<void()> &handler, QueuedInput queued)
{
    // Only stored for now: the box runs its own event loop, so it opens after the handler is
    // reported ended.
    std::optional<QString> failure;
    InputWhileBusy::handlerStarted();
    try {
        handler();
    } catch (const std::exception &error) {
        failure = errorMessage(error);
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }
    InputWhileBusy::handlerEnded();
    if (queued == QueuedInput::Dropped)
        InputWhileBusy::dropQueued();
    if (failure)
        showErrorBox(*failure);
}

} // namespace ui
