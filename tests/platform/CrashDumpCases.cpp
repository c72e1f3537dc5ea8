// Crash dumps switched off for the running process.
#include "platform/CrashDumps.h"
#include "tests/platform/Check.h"

#ifdef _WIN32
#include <windows.h>
#ifdef __MINGW32__
extern "C" __declspec(dllimport) HRESULT WINAPI WerGetFlags(HANDLE process, DWORD *flags);
#else
#include <werapi.h>
#endif
#else
#include <sys/resource.h>
#endif

PLATFORM_CASE(crashDumpsAreSwitchedOff)
{
    platform::disableCrashDumps();
#ifdef _WIN32
    CHECK((GetErrorMode() & SEM_NOGPFAULTERRORBOX) != 0);
    DWORD flags = 0;
    const HRESULT got = WerGetFlags(GetCurrentProcess(), &flags);
    // Wine keeps no error-reporting flags and says so; Windows must report the one set.
    if (got != E_NOTIMPL) {
        CHECK_EQ(got, S_OK);
        CHECK((flags & 1 /* WER_FAULT_REPORTING_FLAG_NOHEAP */) != 0);
    }
#else
    rlimit limit{};
    CHECK_EQ(getrlimit(RLIMIT_CORE, &limit), 0);
    CHECK_EQ(limit.rlim_cur, rlim_t(0));
    // The hard limit too, so that nothing loaded later can raise it again.
    CHECK_EQ(limit.rlim_max, rlim_t(0));
#endif
}
