#include "launcher/PlatformStart.h"

#include "launcher/ModuleStart.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <QDir>
#include <QProcess>
#endif

namespace launcher {

#ifdef _WIN32

void platformStart(const ModuleStart &start)
{
    // Whole strings, however long: no fixed buffers.
    const std::wstring file = start.path.toStdWString();
    const std::wstring parameters = start.commandLine.toStdWString();
    ShellExecuteW(nullptr, L"open", file.c_str(), parameters.c_str(), nullptr, SW_SHOW);
}

#else

void platformStart(const ModuleStart &start)
{
    // Detached: the module outlives the program, leaves no zombie and runs in the current
    // directory; its five values arrive as five arguments, with nothing to quote.
    QProcess::startDetached(start.path, start.arguments, QDir::currentPath());
}

#endif

} // namespace launcher
