#include "platform/WindowsShell.h"

#ifdef _WIN32

#include <windows.h>
#include <shellapi.h>

namespace platform {

void shellOpen(const std::wstring &file, const std::wstring &parameters)
{
    // A started program inherits our error mode; a module is a program of its own and keeps
    // the system's fault reporting, which ours may have turned off (see CrashDumps.h).
    const UINT errorMode = GetErrorMode();
    SetErrorMode(errorMode & ~UINT(SEM_NOGPFAULTERRORBOX));
    ShellExecuteW(nullptr, L"open", file.c_str(), parameters.c_str(), nullptr, SW_SHOW);
    SetErrorMode(errorMode);
}

std::wstring currentDirectory()
{
    std::wstring directory;
    DWORD needed = GetCurrentDirectoryW(0, nullptr);
    while (needed > 0) {
        directory.resize(needed);
        const DWORD written = GetCurrentDirectoryW(needed, directory.data());
        if (written < needed) {
            directory.resize(written);
            return directory;
        }
        // Changed meanwhile to something longer: ask again with the size now needed.
        needed = written;
    }
    return {};
}

} // namespace platform

#endif
