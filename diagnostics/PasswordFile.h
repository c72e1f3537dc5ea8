#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace diagnostics {

// libpq's password file as libpq itself finds and reads it, without ever holding a password:
// only the first four fields of each line are kept.
class PasswordFile {
public:
    // Where libpq looks: the file its defaults name (PGPASSFILE, or the passfile of the
    // service PGSERVICE names), else ~/.pgpass in the home folder libpq finds (on Windows
    // pgpass.conf in the folder "postgresql" of the roaming application-data folder the shell
    // gives libpq, which the APPDATA variable does not change; empty where there is no such
    // folder).
    static QString defaultPath();
    // A file of libpq's own in the user's place: on Windows in the application-data folder
    // libpq asks the shell for, elsewhere in the home folder libpq finds. Empty when there is
    // no such folder.
    static QString libpqUserFile(const QString &onWindows, const QString &elsewhere);
    // What named the path ("PGPASSFILE", "the service "x" of PGSERVICE"); empty for libpq's
    // default place.
    static QString namedBy();

    // Reads the file's host, port, database and user fields. Check exists() and readable().
    explicit PasswordFile(QString path);

    const QString &path() const { return path_; }
    bool exists() const { return exists_; }
    bool isPlainFile() const { return plainFile_; }
    bool readable() const { return readable_; }
    // On POSIX libpq ignores a file that its group or others may read or write; the mode
    // bits, for the report (e.g. "0644"). Empty on Windows.
    QString permissions() const { return permissions_; }
    bool looseForLibpq() const { return loose_; }

    // The line (from 1) that libpq would take for this host, port, database and user, by its
    // rules: the first line whose four fields match, each field either "*" or the value with
    // "\" escaping ":" and "\". None when no line matches.
    std::optional<int> matchingLine(const QString &host, const QString &port, const QString &database,
                                    const QString &user) const;
    // The first line that would serve the user for every database of the host and port: its
    // database field is "*".
    std::optional<int> anyDatabaseLine(const QString &host, const QString &port, const QString &user) const;

    // Whether the line's password is empty (libpq then sends none).
    bool passwordEmpty(int line) const;

    // Whether one field of a line matches a value, by libpq's rules.
    static bool fieldMatches(const QString &field, const QString &value);

private:
    struct Named {
        QString path;
        QString by;
    };
    // Throws std::runtime_error when libpq cannot be loaded.
    static Named namedByLibpq();

    struct Entry {
        int line = 0;
        QStringList fields; // host, port, database, user, each as written (escapes kept)
        bool passwordEmpty = false;
    };
    QString path_;
    bool exists_ = false;
    bool plainFile_ = false;
    bool readable_ = false;
    bool loose_ = false;
    QString permissions_;
    QList<Entry> entries_;
};

} // namespace diagnostics
