/*
 * Builds the start of a module from a directory, a file name and the values to pass, and hands it
 * to a replaceable starter. moduleStart() keeps the values both as a list and as one quoted line,
 * because platformStart() uses the line on Windows and the list elsewhere. startModule() and
 * setModuleStarter() share the function held by starter(), which no lock protects.
 */
#include "launcher/ModuleStart.h"

#include "launcher/Log.h"
#include "launcher/PlatformStart.h"
#include "platform/CommandLine.h"

#include <QDir>

#ifdef _WIN32
#include "platform/WindowsShell.h"
#endif

namespace launcher {

// Off by default, warnings included; QT_LOGGING_RULES="zav.launcher=true" turns it on.
Q_LOGGING_CATEGORY(logLauncher, "zav.launcher", QtFatalMsg)

namespace {

ModuleStarter &starter()
{
    static ModuleStarter current = platformStart;
    return current;
}

} // namespace

QString moduleCommandLine(const QStringList &arguments)
{
    std::vector<std::wstring> values;
    values.reserve(std::size_t(arguments.size()));
    for (const QString &argument : arguments)
        values.push_back(argument.toStdWString());
    return QString::fromStdWString(platform::joinCommandLine(values));
}

QString currentDirectory()
{
#ifdef _WIN32
    return QString::fromStdWString(platform::currentDirectory());
#else
    return QDir::toNativeSeparators(QDir::currentPath());
#endif
}

QString modulePath(const QString &currentDirectory, QStringView executable)
{
#ifdef _WIN32
    return currentDirectory + executable.toString();
#else
    QString file = executable.toString();
    // "/srv/app" and "\Bremo.exe" give "/srv/app/Bremo.exe"; the directory is left untouched, as a
    // backslash can be part of a name there.
    file.replace(u'\\', u'/');
    return currentDirectory + file;
#endif
}

ModuleStart moduleStart(const QString &currentDirectory, QStringView executable, const QString &server,
                        const QString &companyDatabase, const QString &operatorName, int port)
{
    ModuleStart start;
    start.path = modulePath(currentDirectory, executable);
    start.arguments = {server, companyDatabase, operatorName, operatorName, QString::number(port)};
    start.commandLine = moduleCommandLine(start.arguments);
    return start;
}

void startModule(const ModuleStart &start)
{
    // Both values go into one arg() call, so that a "%2" inside the path is not taken for a
    // placeholder.
    qCDebug(logLauncher).noquote() << QStringLiteral("starting module %1 with %2").arg(start.path, start.commandLine);
    starter()(start);
}

ModuleStarter setModuleStarter(ModuleStarter replacement)
{
    ModuleStarter previous = std::move(starter());
    // An empty replacement puts platformStart back, so that startModule() does not call an empty
    // function.
    starter() = replacement ? std::move(replacement) : ModuleStarter(platformStart);
    return previous;
}

} // namespace launcher
