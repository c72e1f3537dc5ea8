#include "app/Startup.h"
#include "app/TfrmKEZ.h"
#include "diagnostics/Check.h"
#include "diagnostics/CheckText.h"
#include "platform/Console.h"
#include "platform/CrashDumps.h"
#include "ui/Notices.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMutex>
#include <QTextStream>
#include <cstddef>
#include <exception>
#include <string_view>

#ifndef ZAV_VERSION
#error "ZAV_VERSION must hold the project's version"
#endif

namespace {

// The command line's text goes out as UTF-8 through platform/Console: to a console as the
// letters themselves, to a file or a pipe as UTF-8 bytes, the report, the usage and the log
// alike.
void writeText(int descriptor, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    platform::writeUtf8(descriptor, std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

// Qt's log, formatted as Qt formats it, written to the C descriptor 2. Installed only where
// Qt would otherwise send it to the debugger's output although standard error leads to a
// file, a pipe or the prompt's console (a program of the Windows GUI subsystem has no
// console window of its own). A handler rather than Qt's QT_FORCE_STDERR_LOGGING: that
// variable would pass on to every module the program starts.
void logToDescriptor2(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Never destroyed: a message may still come while the program's statics go.
    static QBasicMutex mutex;
    const QMutexLocker lock(&mutex);
    writeText(2, qFormatLogMessage(type, context, message) + u'\n');
}

// Qt names an unknown option without its dashes ("Unknown option 'bogus'"); the
// administrator typed "--bogus", and the message quotes that, as typed up to any "=".
// Control characters in it are named, not printed.
QString unknownOptionAsTyped(const QCommandLineParser &parser, const QStringList &arguments)
{
    const QStringList unknown = parser.unknownOptionNames();
    if (unknown.isEmpty())
        return parser.errorText();
    QString typed = unknown.first();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--"))
            break;
        if (!argument.startsWith(u'-'))
            continue;
        const QString written = argument.section(u'=', 0, 0);
        QString name = written;
        while (name.startsWith(u'-'))
            name.remove(0, 1);
        // A word after one dash is read as short options, one letter each.
        if (name == unknown.first() || (!written.startsWith(QLatin1String("--")) && name.contains(unknown.first()))) {
            typed = written;
            break;
        }
    }
    return QStringLiteral("Unknown option '%1'").arg(diagnostics::controlsNamed(typed));
}

// What the program does with its command-line options; none of it needs a display. Returns
// the exit status: 0, 1 when the check found something, 2 for a command line it cannot take.
int runCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Signs office staff on to the ZAV business modules and starts them.\n"
                       "Without options it opens the sign-on window.\n"
                       "\n"
                       "Settings: the file named by ZAV_KEZ_CONFIG, else ZAV_KEZ.ini in the user's folder\n"
                       "(~/.config/ZAV_KEZ/, on Windows %APPDATA%\\ZAV_KEZ\\), else the system-wide one\n"
                       "(/etc/xdg/ZAV_KEZ/, on Windows %PROGRAMDATA%\\ZAV_KEZ\\).\n"
                       "Diagnostic log, to standard error: QT_LOGGING_RULES=\"zav.*=true\".\n"
                       "The administrators' guide: /usr/share/doc/zav-kez/administration.md.gz\n"
                       "(docs/administration.md in the source)."));
    // Only -h and --help: Qt's own window options (--help-all) do not apply to what prints text.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows these options."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption check(
        QStringLiteral("check"),
        QStringLiteral("Checks, without a window, what a sign-on on this desktop would meet: the settings "
                       "file, the connection security, the server (the first preset unless given), libpq's "
                       "password file, the company list and the rate feed. Prints one line each; exits 0 "
                       "when every line is ok, 1 otherwise."));
    const QCommandLineOption user(QStringList{QStringLiteral("user")},
                                  QStringLiteral("With --check: lists the companies this user may choose (no "
                                                 "password is asked)."),
                                  QStringLiteral("NAME"));
    parser.addOption(check);
    parser.addOption(user);
    parser.addPositionalArgument(QStringLiteral("server"),
                                 QStringLiteral("With --check: the server to check, as host or host:port."),
                                 QStringLiteral("[server[:port]]"));

    // Written through the C descriptors 1 and 2, which on Windows lead to the command
    // prompt's console once attached (platform/Console) whatever the C run-time's FILEs do.
    const auto usageError = [&](const QString &problem) {
        writeText(2, QCoreApplication::applicationName() + QStringLiteral(": ") + problem + QStringLiteral("\n\n")
                         + parser.helpText());
        return 2;
    };
    if (!parser.parse(arguments))
        return usageError(unknownOptionAsTyped(parser, arguments));
    if (parser.isSet(help)) {
        writeText(1, parser.helpText());
        return 0;
    }
    if (parser.isSet(version)) {
        writeText(1, QCoreApplication::applicationName() + u' ' + QCoreApplication::applicationVersion() + u'\n');
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    if (!parser.isSet(check)) {
        if (parser.isSet(user))
            return usageError(QStringLiteral("--user is an option of --check"));
        return usageError(QStringLiteral("unexpected argument '%1'").arg(positional.value(0)));
    }
    if (positional.size() > 1)
        return usageError(QStringLiteral("--check takes one server, not %1").arg(positional.size()));
    if (parser.isSet(user) && parser.value(user).isEmpty())
        return usageError(QStringLiteral("--user needs a user name"));

    try {
        const diagnostics::CheckReport report = diagnostics::runCheck({positional.value(0), parser.value(user)});
        QString text;
        QTextStream out(&text);
        report.print(out);
        out.flush();
        writeText(1, text);
        return report.allFine() ? 0 : 1;
    } catch (const std::exception &error) {
        // Something the check did not foresee: a line that says so, not a crash.
        // Its text may quote a library's or a file's words: control characters are named.
        writeText(1, QStringLiteral("error   check: stopped by an unexpected error: ")
                         + diagnostics::controlsNamed(QString::fromUtf8(error.what())) + u'\n');
        return 1;
    } catch (...) {
        writeText(1, QStringLiteral("error   check: stopped by an unexpected error\n"));
        return 1;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Before anything is typed: a crash must not write the passwords in memory to disk.
    platform::disableCrashDumps();
    if (argc > 1) {
        // An option asks for text, never for the window: no display is needed.
        if (platform::attachParentConsole())
            qInstallMessageHandler(logToDescriptor2);
        QCoreApplication core(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("ZAV_KEZ"));
        QCoreApplication::setApplicationVersion(QStringLiteral(ZAV_VERSION));
        return runCommandLine(QCoreApplication::arguments());
    }
    if (platform::standardErrorRedirected())
        qInstallMessageHandler(logToDescriptor2);
    QApplication application(argc, argv);
    const std::unique_ptr<app::Windows> windows = app::createWindows(ui::showStartupErrorBox);
    if (!windows)
        return 1;
    windows->frmKEZ->show();
    return application.exec();
}
