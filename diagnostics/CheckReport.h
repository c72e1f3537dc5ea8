#pragma once

#include <QList>
#include <QString>

class QTextStream;

namespace diagnostics {

// One finding of the check: how it stands, which part of a desktop it is about, and why.
// Error: every sign-on fails. Warning: sign-on works, but the password or the rates are at
// risk. Skipped: not checked because of an earlier line, which the reason names.
struct CheckLine {
    enum class Status { Ok, Warning, Error, Skipped };
    Status status = Status::Ok;
    QString topic;  // "settings", "security", "server", "password file", "management", "feed"
    QString reason; // plain words; never a password, a digest or a document
    qsizetype dependsOn = -1; // a skipped line: the line whose failure it follows from
};

class CheckReport {
public:
    // Each returns the line's number in the report, for a later skipped() to name.
    qsizetype ok(const QString &topic, const QString &reason) { return add(CheckLine::Status::Ok, topic, reason); }
    qsizetype warning(const QString &topic, const QString &reason) { return add(CheckLine::Status::Warning, topic, reason); }
    qsizetype error(const QString &topic, const QString &reason) { return add(CheckLine::Status::Error, topic, reason); }
    // "what" could not be checked because of the earlier line dependsOn: the reason quotes
    // that line's topic and the head of its reason, so that one cause is told once.
    qsizetype skipped(const QString &topic, const QString &what, qsizetype dependsOn);
    qsizetype add(CheckLine::Status status, const QString &topic, const QString &reason);

    const QList<CheckLine> &lines() const { return lines_; }
    // True when every line is "ok".
    bool allFine() const;

    // "ok      settings: ..." one line each; a reason of several lines is indented below.
    // A control character in a reason (a name read from a file, a library's message) is
    // printed by its name, never as itself.
    void print(QTextStream &out) const;

    static QString statusWord(CheckLine::Status status);

private:
    QList<CheckLine> lines_;
};

} // namespace diagnostics
