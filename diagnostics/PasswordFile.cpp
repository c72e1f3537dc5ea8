#include "diagnostics/PasswordFile.h"

#include "db/LibPq.h"
#include "platform/LibpqFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace diagnostics {

namespace {

// Splits a line into its first four fields as libpq reads them: ":" ends a field unless a
// "\" escapes it. The rest (the password) is not kept; passwordEmpty says whether it is
// empty. libpq ends the password too at its first ":" that no "\" escapes, so "zav::pw"
// holds an empty password, and libpq then sends none.
QStringList firstFourFields(const QByteArray &line, bool &passwordEmpty)
{
    QStringList fields;
    QByteArray field;
    bool escaped = false;
    qsizetype at = 0;
    for (; at < line.size(); ++at) {
        const char c = line[at];
        if (fields.size() == 4)
            break;
        if (escaped) {
            field += '\\';
            field += c;
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == ':') {
            fields << QString::fromUtf8(field);
            field.clear();
        } else {
            field += c;
        }
    }
    passwordEmpty = at >= line.size() || line[at] == ':';
    return fields; // fewer than four: the line can match nothing
}

} // namespace

PasswordFile::Named PasswordFile::namedByLibpq()
{
    // libpq's own defaults: PGPASSFILE, or the passfile of the service PGSERVICE names.
    const db::LibPq &pq = db::pq();
    const std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption *)> options(
        pq.PQconndefaults(), [](PQconninfoOption *options) { db::pq().PQconninfoFree(options); });
    Named named;
    QString service;
    for (const PQconninfoOption *option = options.get(); option && option->keyword; ++option) {
        const QLatin1String keyword(option->keyword);
        if (keyword == QLatin1String("passfile") && option->val)
            named.path = QString::fromUtf8(option->val);
        else if (keyword == QLatin1String("service") && option->val)
            service = QString::fromUtf8(option->val);
    }
    // An empty one is none: libpq then looks in its default place.
    if (named.path.isEmpty())
        return {};
    const char *variable = std::getenv("PGPASSFILE");
    named.by = variable && named.path == QString::fromUtf8(variable) ? QStringLiteral("PGPASSFILE")
               : service.isEmpty()                                   ? QStringLiteral("PGPASSFILE")
                                                                     : QStringLiteral("the service \"%1\" of PGSERVICE").arg(service);
    return named;
}

QString PasswordFile::defaultPath()
{
    try {
        const Named named = namedByLibpq();
        if (!named.path.isEmpty())
            return named.path;
    } catch (const std::exception &) {
        // libpq cannot be loaded (the security line says so): its default place, as below.
    }
    return libpqUserFile(QStringLiteral("postgresql/pgpass.conf"), QStringLiteral(".pgpass"));
}

QString PasswordFile::libpqUserFile(const QString &onWindows, const QString &elsewhere)
{
#ifdef _WIN32
    Q_UNUSED(elsewhere);
    // The folder libpq asks the shell for, whatever APPDATA says.
    const QString folder = QString::fromStdWString(platform::libpqAppDataFolder());
    if (folder.isEmpty())
        return {};
    return QDir::toNativeSeparators(folder + QLatin1Char('/') + onWindows);
#else
    Q_UNUSED(onWindows);
    const std::string home = platform::libpqHomeFolder();
    if (home.empty())
        return {};
    return QFile::decodeName(home.c_str()) + QLatin1Char('/') + elsewhere;
#endif
}

QString PasswordFile::namedBy()
{
    try {
        return namedByLibpq().by;
    } catch (const std::exception &) {
        return {};
    }
}

PasswordFile::PasswordFile(QString path)
    : path_(std::move(path))
{
    const QFileInfo info(path_);
    exists_ = info.exists();
    plainFile_ = info.isFile();
    if (!plainFile_)
        return;
#ifndef _WIN32
    struct stat status {};
    if (::stat(QFile::encodeName(path_).constData(), &status) == 0) {
        // Octal with at least four digits, so mode 0600 gives "0600". Taken before the open below,
        // so that the mode is known even for a file that cannot be read.
        permissions_ = QStringLiteral("%1").arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
        loose_ = (status.st_mode & (S_IRWXG | S_IRWXO)) != 0;
    }
#endif
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return;
    readable_ = true;
    int number = 0;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        // Comments and blank lines are counted too, so that the number is the one an editor shows.
        ++number;
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        bool passwordEmpty = false;
        const QStringList fields = firstFourFields(line, passwordEmpty);
        if (fields.size() == 4)
            entries_.append({number, fields, passwordEmpty});
        line.fill('\0'); // the password's bytes are not left behind
    }
}

bool PasswordFile::fieldMatches(const QString &field, const QString &value)
{
    if (field == QStringLiteral("*"))
        return true;
    QString unescaped;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // "db\:1" compares as "db:1"; a backslash at the very end has nothing to escape and stands
        // for itself.
        if (field[i] == u'\\' && i + 1 < field.size())
            ++i;
        unescaped += field[i];
    }
    return unescaped == value;
}

bool PasswordFile::passwordEmpty(int line) const
{
    for (const Entry &entry : entries_) {
        if (entry.line == line)
            return entry.passwordEmpty;
    }
    // A number that no entry has, such as that of a comment, gives false.
    return false;
}

std::optional<int> PasswordFile::matchingLine(const QString &host, const QString &port, const QString &database,
                                              const QString &user) const
{
    for (const Entry &entry : entries_) {
        if (fieldMatches(entry.fields[0], host) && fieldMatches(entry.fields[1], port)
            && fieldMatches(entry.fields[2], database) && fieldMatches(entry.fields[3], user))
            return entry.line;
    }
    return std::nullopt;
}

std::optional<int> PasswordFile::anyDatabaseLine(const QString &host, const QString &port, const QString &user) const
{
    // The database field is compared as written, not through fieldMatches(), so a line for one
    // named database is passed over.
    for (const Entry &entry : entries_) {
        if (fieldMatches(entry.fields[0], host) && fieldMatches(entry.fields[1], port)
            && entry.fields[2] == QStringLiteral("*") && fieldMatches(entry.fields[3], user))
            return entry.line;
    }
    return std::nullopt;
}

} // namespace diagnostics
