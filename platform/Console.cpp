#include "platform/Console.h"

#include <algorithm>
#include <cstddef>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#else
#include <cerrno>
#include <unistd.h>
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

// Points the standard stream (its FILE, its C descriptor and its handle) at the attached
// console. The descriptor is what the program writes through: Wine's C run-time cannot
// reopen a FILE that started without one, Microsoft's can. The FILE is reopened first, so
// that closing its old descriptor cannot take the one put behind the descriptor number.
bool toConsole(DWORD which, int descriptor, FILE *stream)
{
#ifdef _MSC_VER
    FILE *ignored = nullptr;
    freopen_s(&ignored, "CONOUT$", "w", stream);
#else
    std::freopen("CONOUT$", "w", stream);
#endif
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
    return true;
}

// The text as UTF-16 to a console, in parts: a console may refuse one very large write. A
// part never ends between the two halves of a surrogate pair.
bool writeToConsole(HANDLE console, std::string_view utf8)
{
    if (utf8.size() > std::size_t(INT_MAX))
        return false;
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    if (length <= 0)
        return false;
    std::wstring wide(std::size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), length);
    std::wstring_view rest(wide);
    constexpr std::size_t PartLength = 8192;
    while (!rest.empty()) {
        std::size_t part = std::min(rest.size(), PartLength);
        if (part < rest.size() && IS_HIGH_SURROGATE(rest[part - 1]))
            --part;
        DWORD written = 0;
        if (!WriteConsoleW(console, rest.data(), DWORD(part), &written, nullptr) || written == 0)
            return false;
        rest.remove_prefix(std::min<std::size_t>(written, part));
    }
    return true;
}

} // namespace
#endif

bool attachParentConsole()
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
    return errorUsable;
#else
    return false;
#endif
}

bool standardErrorRedirected()
{
#ifdef _WIN32
    return handleIsUsable(STD_ERROR_HANDLE);
#else
    return false;
#endif
}

bool writeUtf8(int descriptor, std::string_view text)
{
    if (text.empty())
        return true;
#ifdef _WIN32
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode))
        return writeToConsole(handle, text);
    // A file or a pipe: the bytes through the descriptor, which keeps its mode (a descriptor
    // in text mode writes a line end as CR LF, as before).
    while (!text.empty()) {
        const unsigned part = unsigned(std::min<std::size_t>(text.size(), 1u << 20));
        const int written = _write(descriptor, text.data(), part);
        if (written <= 0)
            return false;
        text.remove_prefix(std::min<std::size_t>(std::size_t(written), part));
    }
#else
    while (!text.empty()) {
        const ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(std::size_t(written));
    }
#endif
    return true;
}

} // namespace platform
