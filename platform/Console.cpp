/*
 * Connects standard output and error to the parent's console where they have no handle yet.
 */
#include "platform/Console.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#endif

namespace platform {

void attachParentConsole()
{
#ifdef _WIN32
    // Read before AttachConsole(), which can fill in these handles and hide which streams were
    // redirected.
    const bool outputRedirected = GetStdHandle(STD_OUTPUT_HANDLE) != nullptr;
    const bool errorRedirected = GetStdHandle(STD_ERROR_HANDLE) != nullptr;
    if (outputRedirected && errorRedirected)
        return;
    // Fails when the parent has no console; the streams then stay as they are.
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    const auto reopen = [](FILE *stream) {
#ifdef _MSC_VER
        FILE *ignored = nullptr;
        freopen_s(&ignored, "CONOUT$", "w", stream);
#else
        std::freopen("CONOUT$", "w", stream);
#endif
    };
    if (!outputRedirected)
        reopen(stdout);
    if (!errorRedirected)
        reopen(stderr);
#endif
}

} // namespace platform
