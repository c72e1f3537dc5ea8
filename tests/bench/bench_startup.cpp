// Start-up of the program, from process start to the first painted main window, and its
// peak memory, beside a bare Qt Widgets window built in the same tree, measured in turns.
// A benchmark, not a test: it prints figures and ratios; a probe that does not start, runs
// past a minute, fails or prints no figures ends it with that probe's error output instead.
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

namespace {

struct Run {
    double ms;
    long kib;
};

// With a launcher (Wine's loader), the program is started through it.
QString launcher;

// A start that has not painted within this is a hang (one takes well under a second
// on Linux and a few seconds under Wine).
constexpr int StartLimitMs = 60000;

// One start of the program up to its first paint; nothing when it did not start, ran past
// the limit, failed or printed no stamp and peak memory: then the reason and its error
// output are in `failure`.
std::optional<Run> startOnce(const QString &program, QString &failure)
{
    timespec start{};
    clock_gettime(CLOCK_REALTIME, &start);
    QProcess process;
    if (launcher.isEmpty())
        process.start(program, {});
    else
        process.start(launcher, {program});
    QByteArray printed;
    const auto failed = [&](const QString &why) {
        printed += process.readAllStandardOutput();
        const QByteArray errors = process.readAllStandardError().trimmed();
        const auto indented = [](const QByteArray &text) {
            return QStringLiteral("    ") + QString::fromLocal8Bit(text).replace(u'\n', QStringLiteral("\n    "));
        };
        failure = QStringLiteral("%1 %2").arg(program, why);
        if (!printed.trimmed().isEmpty())
            failure += QStringLiteral("\n  its output:\n") + indented(printed.trimmed());
        failure += errors.isEmpty() ? QStringLiteral("\n  no error output")
                                    : QStringLiteral("\n  its error output:\n") + indented(errors);
        return std::nullopt;
    };
    if (!process.waitForStarted(StartLimitMs))
        return failed(QStringLiteral("did not start: ") + process.errorString());
    if (!process.waitForFinished(StartLimitMs)) {
        process.kill();
        process.waitForFinished(5000);
        return failed(QStringLiteral("had not painted after %1 s, and was killed").arg(StartLimitMs / 1000));
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return failed(QStringLiteral("crashed"));
    if (process.exitCode() != 0)
        return failed(QStringLiteral("ended with status %1").arg(process.exitCode()));
    printed = process.readAllStandardOutput();
    const QList<QByteArray> fields = printed.trimmed().split(' ');
    bool stamped = false;
    bool measured = false;
    const long long painted = fields.value(0).toLongLong(&stamped);
    const long kib = fields.value(1).toLong(&measured);
    const long long started = static_cast<long long>(start.tv_sec) * 1000000000LL + start.tv_nsec;
    if (fields.size() != 2 || !stamped || !measured || painted < started || kib <= 0)
        return failed(QStringLiteral("did not print the time of its first paint and its peak memory"));
    return Run{(painted - started) / 1e6, kib};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // An empty settings file: a named file that does not exist would stop the start.
    QTemporaryDir settingsFolder;
    const QString settings = settingsFolder.filePath(QStringLiteral("zav_kez.ini"));
    QFile empty(settings);
    if (!settingsFolder.isValid() || !empty.open(QIODevice::WriteOnly))
        qFatal("cannot write an empty settings file");
    empty.close();
    QString folder = QCoreApplication::applicationDirPath();
    QString zav = folder + QStringLiteral("/startup_probe_zav");
    QString bare = folder + QStringLiteral("/startup_probe_bare");
    int runs = 31;
    const char *platform = "offscreen";
    // bench_startup --wine <folder>: the probes of the Windows build in that folder, under
    // Wine on Qt's windows platform (the caller provides the display, the Wine prefix with a
    // running wineserver, and WINEPATH to the Qt DLLs).
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments[1] == u"--wine") {
        launcher = QStringLiteral("/usr/lib/wine/wine64");
        zav = arguments[2] + QStringLiteral("/startup_probe_zav.exe");
        bare = arguments[2] + QStringLiteral("/startup_probe_bare.exe");
        runs = 15;
        platform = "windows, under Wine";
        // Wine shows the Linux file system as drive Z:.
        qputenv("ZAV_KEZ_CONFIG", (QStringLiteral("Z:") + QString(settings).replace(u'/', u'\\')).toLocal8Bit());
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("ZAV_KEZ_CONFIG", settings.toLocal8Bit());
    }

    QString failure;
    const auto fail = [&] {
        std::fprintf(stderr, "bench_startup: %s\n", qPrintable(failure));
        return 1;
    };
    if (!startOnce(zav, failure) || !startOnce(bare, failure)) // warm the file cache for both
        return fail();
    std::vector<double> zavMs, bareMs, zavKiB, bareKiB;
    for (int run = 0; run < runs; ++run) {
        const std::optional<Run> a = startOnce(zav, failure);
        if (!a)
            return fail();
        const std::optional<Run> b = startOnce(bare, failure);
        if (!b)
            return fail();
        zavMs.push_back(a->ms);
        bareMs.push_back(b->ms);
        zavKiB.push_back(double(a->kib));
        bareKiB.push_back(double(b->kib));
    }
    const double zt = median(zavMs), bt = median(bareMs);
    const double zm = median(zavKiB), bm = median(bareKiB);
    std::printf("start-up to the first painted main window (%s), median of %d runs, taking turns:\n", platform, runs);
    std::printf("  ZAV_KEZ windows:  %7.1f ms  peak memory %8.0f KiB\n", zt, zm);
    std::printf("  bare Qt window:   %7.1f ms  peak memory %8.0f KiB\n", bt, bm);
    std::printf("  time ratio %.2f (goal: at most 1.15); memory %+.1f MiB (goal: at most +10 MiB)\n", zt / bt,
                (zm - bm) / 1024.0);
    return 0;
}
