#include "platform/LibpqFolder.h"

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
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

} // namespace platform
