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
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

PLATFORM_CASE(crashDumpsAreSwitchedOff)
{
#ifndef _WIN32
    rlimit before{};
    CHECK_EQ(getrlimit(RLIMIT_CORE, &before), 0);
#endif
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
    // Only the soft limit: the modules started from here may still raise theirs.
    CHECK_EQ(limit.rlim_max, before.rlim_max);
    CHECK_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
#endif
}
