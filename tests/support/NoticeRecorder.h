/*
 * Registers itself as the notice presenter for as long as it lives and keeps each box as an entry
 * in one list, in order of arrival, from which errors() and messages() pick the texts.
 */
#pragma once

#include "ui/Notices.h"

#include <QList>
#include <QString>

namespace testsupport {

// Stands in for the modal boxes while installed: keeps what a person would have seen.
class NoticeRecorder : public ui::NoticePresenter {
public:
    struct Notice {
        enum Kind { Error, Message } kind;
        QString caption;
        QString text;
    };

    NoticeRecorder() { ui::setNoticePresenter(this); }
    // Leaves no presenter set, not an earlier one, so recorders do not nest.
    ~NoticeRecorder() override { ui::setNoticePresenter(nullptr); }

    void errorBox(const QString &caption, const QString &text) override { notices << Notice{Notice::Error, caption, text}; }
    void messageBox(const QString &caption, const QString &text) override
    {
        notices << Notice{Notice::Message, caption, text};
        // Runs after the notice is stored, so the callback finds it in the list.
        if (onMessage)
            onMessage(text);
    }

    QStringList errors() const { return texts(Notice::Error); }
    QStringList messages() const { return texts(Notice::Message); }
    void clear() { notices.clear(); }

    QList<Notice> notices;
    std::function<void(const QString &)> onMessage;

private:
    QStringList texts(Notice::Kind kind) const
    {
        QStringList result;
        for (const Notice &notice : notices) {
            if (notice.kind == kind)
                result << notice.text;
        }
        return result;
    }
};

} // namespace testsupport
