#include "platform/CrashDumps.h"

#ifdef _WIN32
#include <windows.h>
#ifdef __MINGW32__
// MinGW-w64's werapi.h does not compile on its own; this is the one function needed.
extern "C" __declspec(dllimport) HRESULT WINAPI WerSetFlags(DWORD flags);
#else
#include <werapi.h>
#endif
#ifndef WER_FAULT_REPORTING_FLAG_NOHEAP
#define WER_FAULT_REPORTING_FLAG_NOHEAP 1
#endif
#else
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

namespace platform {

void disableCrashDumps()
{
#ifdef _WIN32
    // No Windows Error Reporting for a fault of ours, so no dump and no "stopped working"
    // box; and no heap in a report that is made all the same (a system-wide dump setting).
    SetErrorMode(GetErrorMode() | SEM_NOGPFAULTERRORBOX);
    WerSetFlags(WER_FAULT_REPORTING_FLAG_NOHEAP);
#else
    // Not dumpable: no core file, and no other process of the same user may read this one's
    // memory (ptrace, /proc/<pid>/mem). A started module is dumpable again after its exec.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Only the soft limit: the modules started inherit it, and may raise it again up to the
    // hard limit, which stays as it was.
    rlimit limit{};
    if (getrlimit(RLIMIT_CORE, &limit) == 0) {
        limit.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &limit);
    }
#endif
}

} // namespace platform
