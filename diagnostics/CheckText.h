#pragma once

#include <QString>

namespace diagnostics {

// The topics the report's lines are filed under, as printed.
namespace topic {
inline const QString Settings = QStringLiteral("settings");
inline const QString Security = QStringLiteral("security");
inline const QString Server = QStringLiteral("server");
inline const QString PassFile = QStringLiteral("password file");
inline const QString Management = QStringLiteral("management database");
inline const QString SingleSignOn = QStringLiteral("single sign-on");
inline const QString Feed = QStringLiteral("feed");
} // namespace topic

// A value in force and where it comes from ("the settings file", "libpq's default", ...).
struct Source {
    QString value;
    QString from;
};

// The text with each control character (tab and line end included) named, as "<U+001B>".
QString controlsNamed(const QString &text);

// A value shown exactly as read, in quotes, so that a path and blanks inside it show as the
// program takes them; a control character is named rather than printed.
QString shown(const QString &value);

// A default file's path for the report; empty where libpq has no folder to look in.
QString shownPath(const QString &path);

} // namespace diagnostics
