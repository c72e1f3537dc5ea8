#include "platform/Console.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#endif

namespace platform {

void attachParentConsole()
{
#ifdef _WIN32
    const bool outputRedirected = GetStdHandle(STD_OUTPUT_HANDLE) != nullptr;
    const bool errorRedirected = GetStdHandle(STD_ERROR_HANDLE) != nullptr;
    if (outputRedirected && errorRedirected)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    FILE *ignored = nullptr;
    if (!outputRedirected)
        freopen_s(&ignored, "CONOUT$", "w", stdout);
    if (!errorRedirected)
        freopen_s(&ignored, "CONOUT$", "w", stderr);
#endif
}

} // namespace platform
