#include "platform/LibpqFolder.h"

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#else
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>
#endif

namespace platform {

std::wstring libpqAppDataFolder()
{
#ifdef _WIN32
    // libpq is built without UNICODE and so calls the ANSI form, with a MAX_PATH buffer.
    char folder[MAX_PATH] = {};
    if (SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK)
        return {};
    // libpq opens its files through the ANSI calls too, which read the path in this code page.
    const int length = MultiByteToWideChar(CP_ACP, 0, folder, -1, nullptr, 0);
    if (length <= 1)
        return {};
    std::wstring wide(std::size_t(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, folder, -1, wide.data(), length);
    wide.resize(std::size_t(length - 1)); // without the terminating zero
    return wide;
#else
    return {};
#endif
}

std::string libpqHomeFolder()
{
#ifdef _WIN32
    return {};
#else
    const char *home = std::getenv("HOME");
    if (home && *home)
        return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd *found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return {};
    return found->pw_dir;
#endif
}

} // namespace platform
