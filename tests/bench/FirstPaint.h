#pragma once

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <ctime>
#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

// Prints, when the window has painted for the first time, the wall clock (nanoseconds)
// and the peak memory (KiB), then ends the program.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QWidget *window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, [] {
                std::printf("%lld %ld\n", wallClockNs(), peakMemoryKiB());
                std::fflush(stdout);
                std::_Exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
#ifdef _WIN32
    // Under Wine, Windows' clock is the host's: the stamp compares with the one taken
    // on the Linux side before the start.
    static long long wallClockNs()
    {
        FILETIME now{};
        GetSystemTimePreciseAsFileTime(&now);
        const long long ticks = (static_cast<long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        return (ticks - 116444736000000000LL) * 100; // from 1601 in 100 ns to 1970 in ns
    }
    static long peakMemoryKiB()
    {
        PROCESS_MEMORY_COUNTERS counters{};
        GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
        return static_cast<long>(counters.PeakWorkingSetSize / 1024);
    }
#else
    static long long wallClockNs()
    {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    }
    static long peakMemoryKiB()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    }
#endif

    bool seen_ = false;
};
