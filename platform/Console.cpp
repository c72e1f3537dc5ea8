#include "platform/Console.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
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

// Points the standard stream (its handle, its C descriptor and its FILE) at the attached
// console. The descriptor is what the program writes through: Wine's C run-time cannot
// reopen a FILE that started without one, Microsoft's can.
bool toConsole(DWORD which, int descriptor, FILE *stream)
{
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return false;
    const int opened = _open_osfhandle(reinterpret_cast<intptr_t>(console), _O_TEXT);
    if (opened < 0) {
        CloseHandle(console);
        return false;
    }
    const bool duplicated = opened == descriptor || _dup2(opened, descriptor) == 0;
    if (opened != descriptor)
        _close(opened);
    if (!duplicated)
        return false;
    SetStdHandle(which, reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)));
#ifdef _MSC_VER
    FILE *ignored = nullptr;
    freopen_s(&ignored, "CONOUT$", "w", stream);
#else
    std::freopen("CONOUT$", "w", stream);
#endif
    return true;
}

} // namespace
#endif

void attachParentConsole()
{
#ifdef _WIN32
    const bool outputUsable = handleIsUsable(STD_OUTPUT_HANDLE);
    bool errorUsable = handleIsUsable(STD_ERROR_HANDLE);
    // A console the program has already counts too: Wine hands a program of the window
    // subsystem its parent's console, and AttachConsole then refuses.
    if ((!outputUsable || !errorUsable)
        && (AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED)) {
        if (!outputUsable)
            toConsole(STD_OUTPUT_HANDLE, 1, stdout);
        if (!errorUsable)
            errorUsable = toConsole(STD_ERROR_HANDLE, 2, stderr);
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
