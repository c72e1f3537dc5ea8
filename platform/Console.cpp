#include "platform/Console.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#endif

namespace platform {

#ifdef _WIN32
namespace {

// Whether the standard handle leads somewhere: a console, a pipe or a file. A program of the
// window subsystem started from a console without redirection gets none.
bool handleIsUsable(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    SetLastError(NO_ERROR);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// Qt sends its log to the debugger's output unless the program has a console window;
// redirected to a file or pipe, standard error has none. Whoever asks for the log with
// QT_LOGGING_RULES reads standard error, so it goes there. A value the user set is kept.
void logToStandardError()
{
    if (std::getenv("QT_FORCE_STDERR_LOGGING") == nullptr)
        _putenv_s("QT_FORCE_STDERR_LOGGING", "1");
}

} // namespace
#endif

void attachParentConsole()
{
#ifdef _WIN32
    const bool outputUsable = handleIsUsable(STD_OUTPUT_HANDLE);
    bool errorUsable = handleIsUsable(STD_ERROR_HANDLE);
    if ((!outputUsable || !errorUsable) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        const auto reopen = [](FILE *stream) {
#ifdef _MSC_VER
            FILE *ignored = nullptr;
            return freopen_s(&ignored, "CONOUT$", "w", stream) == 0;
#else
            return std::freopen("CONOUT$", "w", stream) != nullptr;
#endif
        };
        if (!outputUsable)
            reopen(stdout);
        if (!errorUsable)
            errorUsable = reopen(stderr);
    }
    if (errorUsable)
        logToStandardError();
#endif
}

void logToRedirectedStandardError()
{
#ifdef _WIN32
    if (handleIsUsable(STD_ERROR_HANDLE))
        logToStandardError();
#endif
}

} // namespace platform
