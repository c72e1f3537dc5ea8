#pragma once

#include <QList>
#include <QString>

class QTextStream;

namespace diagnostics {

// One finding of the check: how it stands, which part of a desktop it is about, and why.
struct CheckLine {
    enum class Status { Ok, Warning, Error };
    Status status = Status::Ok;
    QString topic;  // "settings", "security", "server", "password file", "management", "feed"
    QString reason; // plain words; never a password, a digest or a document
};

class CheckReport {
public:
    void ok(const QString &topic, const QString &reason) { add(CheckLine::Status::Ok, topic, reason); }
    void warning(const QString &topic, const QString &reason) { add(CheckLine::Status::Warning, topic, reason); }
    void error(const QString &topic, const QString &reason) { add(CheckLine::Status::Error, topic, reason); }
    void add(CheckLine::Status status, const QString &topic, const QString &reason);

    const QList<CheckLine> &lines() const { return lines_; }
    // True when every line is "ok".
    bool allFine() const;

    // "ok      settings: ..." one line each; a reason of several lines is indented below.
    void print(QTextStream &out) const;

    static QString statusWord(CheckLine::Status status);

private:
    QList<CheckLine> lines_;
};

} // namespace diagnostics
