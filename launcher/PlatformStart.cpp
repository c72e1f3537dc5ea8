#include "launcher/PlatformStart.h"

#include "launcher/Log.h"
#include "launcher/ModuleStart.h"

#ifdef _WIN32
#include "platform/WindowsShell.h"
#else
#include <QDir>
#include <QProcess>
#endif

namespace launcher {

#ifdef _WIN32

void platformStart(const ModuleStart &start)
{
    platform::shellOpen(start.path.toStdWString(), start.commandLine.toStdWString());
}

#else

void platformStart(const ModuleStart &start)
{
    // Detached: the module outlives the program, leaves no zombie and runs in the current
    // directory; its five values arrive as five arguments, with nothing to quote.
    if (!QProcess::startDetached(start.path, start.arguments, QDir::currentPath()))
        qCDebug(logLauncher).noquote() << QStringLiteral("module %1 could not be started").arg(start.path);
}

#endif

} // namespace launcher
