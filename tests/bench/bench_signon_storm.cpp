// Many desktops signing on at the same moment, as a firm's staff does at 8 a.m.: N
// simulated desktops, each with its own sign-on session and connections, press "OK" on Log1
// and then on Log2 all at once, against the private cluster directly and through PgBouncer
// in transaction pooling. The desktops run as separate processes of this program, each
// with a few threads, as real desktops are separate machines: a thousand threads in one
// process would mostly measure their contention with each other. Beside them, in the same run, pgbench -C
// (a new connection for every select-only transaction) on the same cluster and link.
// A benchmark, not a test: it prints figures and the goals they meet or miss.
#include "signon/SignOnSession.h"
#include "tests/support/PgBouncer.h"
#include "tests/support/ZavDatabases.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <latch>
#include <libpq-fe.h>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using testsupport::PgBouncer;
using testsupport::PgCluster;
using testsupport::ZavDatabases;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int BouncerPoolSize = 20;
constexpr int DefaultMaxConnections = 100;
constexpr int PgbenchClients = 8;
constexpr int PgbenchSeconds = 10;
constexpr int MostDesktops = 1000;
// The simulated desktops share this machine's cores with the server and the bouncer, and
// each of their connections costs the client a TLS handshake and 4,096 rounds of PBKDF2:
// with a thousand of them at once every connection takes longer than the program's default
// connect_timeout, where a real desktop does that work on its own CPU in some 20 ms. The
// storms through the bouncer give their desktops this much time to connect; one storm of
// the most desktops also runs with the default, to show it.
constexpr int StormConnectTimeoutSeconds = 60;

double ticksToSeconds(long long ticks)
{
    return double(ticks) / double(::sysconf(_SC_CLK_TCK));
}

// Fields of /proc/<pid>/stat after the command's closing parenthesis, from field 3 on.
std::vector<long long> statFields(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    const int close = text.lastIndexOf(')');
    std::vector<long long> fields;
    for (const QByteArray &field : text.mid(close + 2).split(' '))
        fields.push_back(field.toLongLong());
    return fields;
}

// CPU time of a process in clock ticks; with its reaped children's too when asked.
long long cpuTicks(qint64 pid, bool withReapedChildren)
{
    const std::vector<long long> f = statFields(pid);
    if (f.size() < 15)
        return 0;
    // utime, stime, cutime, cstime are fields 14 to 17, here from index 11.
    return f[11] + f[12] + (withReapedChildren ? f[13] + f[14] : 0);
}

QList<qint64> childrenOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    QList<qint64> children;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &child : file.readAll().split(' ')) {
            if (!child.trimmed().isEmpty())
                children << child.trimmed().toLongLong();
        }
    }
    return children;
}

// A line of /proc/<pid>/smaps_rollup in KiB ("Pss:", "Rss:").
long long memoryKiB(qint64 pid, const QByteArray &key)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // A file of /proc tells no size: read it whole.
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// The whole server: the postmaster and every process it started.
struct ServerProcesses {
    qint64 postmaster = 0;

    // CPU of the server so far: the postmaster with the backends it has reaped, and the
    // ones still running.
    long long cpu() const
    {
        long long ticks = cpuTicks(postmaster, true);
        for (const qint64 child : childrenOf(postmaster))
            ticks += cpuTicks(child, false);
        return ticks;
    }
    // Proportional set size: shared memory counted once across the processes.
    long long pssKiB() const
    {
        long long kib = memoryKiB(postmaster, "Pss:");
        for (const qint64 child : childrenOf(postmaster))
            kib += memoryKiB(child, "Pss:");
        return kib;
    }
};

struct Conn {
    PGconn *conn = nullptr;
    explicit Conn(PGconn *c) : conn(c) {}
    ~Conn() { PQfinish(conn); }
    Conn(const Conn &) = delete;
};

// A superuser's own connection to the cluster, for watching it.
PGconn *superuserConnection(const PgCluster &cluster)
{
    const QByteArray port = QByteArray::number(cluster.port());
    const QByteArray password = cluster.superPassword().toUtf8();
    const char *keys[] = {"host", "port", "dbname", "user", "password", nullptr};
    const char *values[] = {"127.0.0.1", port.constData(), "postgres", "postgres", password.constData(), nullptr};
    PGconn *conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn) != CONNECTION_OK)
        qFatal("cannot watch the cluster: %s", PQerrorMessage(conn));
    return conn;
}

int clientBackends(PGconn *watch)
{
    // The desktops' backends, or the bouncer's: every client backend but the superuser's.
    PGresult *result = PQexec(watch, "select count(*) from pg_stat_activity where backend_type = 'client backend' "
                                     "and usename <> 'postgres'");
    const int count = PQresultStatus(result) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(result, 0, 0)) : -1;
    PQclear(result);
    return count;
}

// Samples the server while a storm runs: client backends often, memory now and then.
class Watcher {
public:
    Watcher(const PgCluster &cluster, const ServerProcesses &server)
        : conn_(superuserConnection(cluster)), server_(server)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~Watcher() { stop(); }

    void stop()
    {
        if (!thread_.joinable())
            return;
        stop_ = true;
        thread_.join();
    }
    int peakBackends() const { return peakBackends_; }
    long long peakPssKiB() const { return peakPss_; }
    // CPU this watcher used, to be taken out of the client's.
    double cpuSeconds() const { return cpuSeconds_; }

private:
    void run()
    {
        auto lastMemory = Clock::now() - std::chrono::seconds(1);
        while (!stop_) {
            peakBackends_ = std::max(peakBackends_.load(), clientBackends(conn_.conn));
            if (Clock::now() - lastMemory >= std::chrono::seconds(1)) {
                peakPss_ = std::max(peakPss_.load(), server_.pssKiB());
                lastMemory = Clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        peakBackends_ = std::max(peakBackends_.load(), clientBackends(conn_.conn));
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        cpuSeconds_ = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                      + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }

    Conn conn_;
    const ServerProcesses &server_;
    std::atomic<bool> stop_{false};
    std::atomic<int> peakBackends_{0};
    std::atomic<long long> peakPss_{0};
    double cpuSeconds_ = 0;
    std::thread thread_;
};

double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What one storm gave.
struct StormResult {
    int desktops = 0;
    int signedOn = 0;
    double seconds = 0;
    std::vector<double> millis; // each successful sign-on
    std::map<QString, int> failures;
    int peakBackends = 0;
    int backendsAfter = 0;
    long long pssBeforeKiB = 0;
    long long pssPeakKiB = 0;
    long long pssAfterKiB = 0;
    double clientCpu = 0;
    double serverCpu = 0;
    double bouncerCpu = 0;
    long long bouncerRssKiB = 0;

    double perSecond() const { return seconds > 0 ? signedOn / seconds : 0; }
    double percentile(double p) const
    {
        if (millis.empty())
            return 0;
        std::vector<double> sorted = millis;
        std::sort(sorted.begin(), sorted.end());
        const size_t index = size_t(std::max(0.0, std::ceil(p * double(sorted.size())) - 1));
        return sorted[std::min(index, sorted.size() - 1)];
    }
};

struct Target {
    QString host;
    int port = 0;
    QString sslMode;
};

constexpr int DesktopsPerProcess = 8;

// One desktop's sign-on: both steps, as the window makes them. Empty when it signed on.
QString signOnOnce(signon::SignOnSession &session, const Target &target, int number)
{
    try {
        session.vServerIP = target.host;
        session.vServerPort = target.port;
        if (session.openCompanyList(QStringLiteral("o"), ZavDatabases::serverUserPassword())
            != signon::ServerStepOutcome::CompanyListOpened)
            return QStringLiteral("server-page password refused");
        session.dsSchemaName->setCurrentRow(0);
        session.vUser = QStringLiteral("op") + QString::number(number);
        const signon::OperatorVerdict verdict = session.signOnOperator(QStringLiteral("p") + QString::number(number));
        if (verdict.outcome != signon::OperatorVerdict::Outcome::SignedOn)
            return QStringLiteral("not let in: ") + verdict.notice;
        session.openApplicationsList();
        if (session.dsEmitentMenuzav->recordCount() != 2)
            return QStringLiteral("applications list without its two rows");
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// The desktops of one process (this program started with --desktops): each thread makes
// its session, then all wait for "go" on standard input, sign on, and report on standard
// output, one line each: "ok <ms> <end>" or "fail <end> <message>", <end> in nanoseconds of
// the system's monotonic clock, which every process shares. Then "cpu <seconds>" (this
// process's CPU from "go" to the last sign-on) and "done"; the sessions stay signed on
// until "release".
int desktopProcess(int first, int count, const Target &target, int connectTimeoutSeconds)
{
    config::DeploymentSettings settings;
    settings.serverPresets = {target.host};
    settings.sslMode = target.sslMode;
    settings.channelBinding = QStringLiteral("disable");
    settings.connectTimeoutSeconds = connectTimeoutSeconds;
    std::latch ready(count);
    std::latch go(1);
    std::latch finished(count);
    std::latch release(1);
    std::mutex mutex;
    QStringList lines;
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            std::optional<signon::SignOnSession> session;
            session.emplace(settings);
            ready.count_down();
            go.wait();
            const Clock::time_point begun = Clock::now();
            const QString failure = signOnOnce(*session, target, first + i);
            const Clock::time_point ended = Clock::now();
            const long long end = std::chrono::duration_cast<std::chrono::nanoseconds>(ended.time_since_epoch()).count();
            {
                const std::lock_guard lock(mutex);
                if (failure.isEmpty())
                    lines << QStringLiteral("ok %1 %2")
                                 .arg(std::chrono::duration<double, std::milli>(ended - begun).count())
                                 .arg(end);
                else
                    lines << QStringLiteral("fail %1 %2").arg(end).arg(QString(failure).replace(u'\n', QStringLiteral(" / ")));
            }
            finished.count_down();
            release.wait();
            session.reset();
        });
    }
    ready.wait();
    std::printf("ready\n");
    std::fflush(stdout);
    char word[32] = {};
    if (!std::fgets(word, sizeof word, stdin))
        return 1;
    const double cpuBefore = processCpuSeconds();
    go.count_down();
    finished.wait();
    const double cpu = processCpuSeconds() - cpuBefore;
    for (const QString &line : std::as_const(lines))
        std::printf("%s\n", qPrintable(line));
    std::printf("cpu %.6f\ndone\n", cpu);
    std::fflush(stdout);
    std::fgets(word, sizeof word, stdin);
    release.count_down();
    for (std::thread &thread : threads)
        thread.join();
    return 0;
}

// Reads a line from a desktop process, waiting as long as its desktops may take.
QByteArray lineFrom(QProcess &process)
{
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(300000))
            qFatal("a desktop process said nothing for five minutes: %s", process.readAllStandardError().constData());
    }
    return process.readLine().trimmed();
}

// N desktops in processes of DesktopsPerProcess each: the sessions are made and then all
// press "OK" on Log1 at the same moment, each going on to Log2 as soon as its company list
// is there. They stay signed on, holding their two connections, until the server has been
// looked at afterwards.
StormResult storm(int desktops, const Target &target, PgCluster &cluster, const ServerProcesses &server,
                  const PgBouncer *bouncer, int connectTimeoutSeconds = config::DeploymentSettings().connectTimeoutSeconds)
{
    // What an earlier storm or bouncer left on the server goes first.
    {
        const Conn watch(superuserConnection(cluster));
        for (int i = 0; i < 300 && clientBackends(watch.conn) > 0; ++i)
            QThread::msleep(100);
    }
    StormResult result;
    result.desktops = desktops;
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int first = 1; first <= desktops; first += DesktopsPerProcess) {
        const int count = std::min(DesktopsPerProcess, desktops - first + 1);
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--desktops"), QString::number(first), QString::number(count), target.host,
                        QString::number(target.port), target.sslMode, QString::number(connectTimeoutSeconds)});
        if (!process->waitForStarted(30000))
            qFatal("a desktop process did not start");
        processes.push_back(std::move(process));
    }
    for (const auto &process : processes) {
        if (lineFrom(*process) != "ready")
            qFatal("a desktop process did not get ready");
    }
    result.pssBeforeKiB = server.pssKiB();
    const long long serverBefore = server.cpu();
    const long long bouncerBefore = bouncer ? cpuTicks(bouncer->processId(), false) : 0;
    std::optional<Watcher> watcher;
    watcher.emplace(cluster, server);

    const Clock::time_point start = Clock::now();
    for (const auto &process : processes)
        process->write("go\n");
    for (const auto &process : processes)
        process->waitForBytesWritten(10000);
    long long last = 0;
    QStringList failures;
    for (const auto &process : processes) {
        for (;;) {
            const QByteArray line = lineFrom(*process);
            if (line == "done")
                break;
            const QList<QByteArray> words = line.split(' ');
            if (words.value(0) == "ok") {
                ++result.signedOn;
                result.millis.push_back(words.value(1).toDouble());
                last = std::max(last, words.value(2).toLongLong());
            } else if (words.value(0) == "fail") {
                last = std::max(last, words.value(1).toLongLong());
                failures << QString::fromUtf8(line.mid(line.indexOf(' ', 5) + 1));
            } else if (words.value(0) == "cpu") {
                result.clientCpu += words.value(1).toDouble();
            }
        }
    }
    const long long begun = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
    result.seconds = double(last - begun) / 1e9;

    watcher->stop();
    result.serverCpu = ticksToSeconds(server.cpu() - serverBefore);
    if (bouncer) {
        result.bouncerCpu = ticksToSeconds(cpuTicks(bouncer->processId(), false) - bouncerBefore);
        result.bouncerRssKiB = memoryKiB(bouncer->processId(), "Rss:");
    }
    result.peakBackends = watcher->peakBackends();
    result.pssAfterKiB = server.pssKiB();
    result.pssPeakKiB = std::max({watcher->peakPssKiB(), result.pssAfterKiB, result.pssBeforeKiB});
    {
        const Conn watch(superuserConnection(cluster));
        result.backendsAfter = clientBackends(watch.conn);
    }
    watcher.reset();

    for (const auto &process : processes)
        process->write("release\n");
    for (const auto &process : processes) {
        process->waitForBytesWritten(10000);
        if (!process->waitForFinished(120000))
            process->kill();
    }
    // The same failure on another port or address is the same failure.
    static const QRegularExpression numbers(QStringLiteral("port \\d+|\\d+\\.\\d+\\.\\d+\\.\\d+"));
    for (const QString &failure : failures)
        ++result.failures[QString(failure).replace(numbers, QStringLiteral("#"))];
    return result;
}

// pgbench's own CPU for one connection, from the last direct anchor: a sign-on is three.
double pgbenchClientMsPerConnection = 0;

void printStorm(const QString &path, const StormResult &r)
{
    std::printf("%s, N = %d:\n", qPrintable(path), r.desktops);
    if (r.millis.empty())
        std::printf("  none signed on; the last desktop gave up after %.2f s\n", r.seconds);
    else
        std::printf("  %d signed on in %.2f s: %.1f sign-ons/s; one sign-on p50 %.0f ms, p95 %.0f ms, p99 %.0f ms\n",
                    r.signedOn, r.seconds, r.perSecond(), r.percentile(0.50), r.percentile(0.95), r.percentile(0.99));
    int failed = 0;
    for (const auto &[message, count] : r.failures)
        failed += count;
    std::printf("  failures: %d\n", failed);
    for (const auto &[message, count] : r.failures)
        std::printf("    %5d x %s\n", count, qPrintable(QString(message).replace(u'\n', QStringLiteral(" / "))));
    std::printf("  server backends: peak %d, held afterwards %d; server memory (PSS): before %.0f MiB, peak %.0f MiB, "
                "afterwards %.0f MiB\n",
                r.peakBackends, r.backendsAfter, r.pssBeforeKiB / 1024.0, r.pssPeakKiB / 1024.0, r.pssAfterKiB / 1024.0);
    const double n = std::max(1, r.signedOn);
    std::printf("  CPU: client %.2f s (%.2f ms a sign-on; pgbench %.2f ms for three connections), server %.2f s (%.2f "
                "ms a sign-on)",
                r.clientCpu, 1000 * r.clientCpu / n, 3 * pgbenchClientMsPerConnection, r.serverCpu, 1000 * r.serverCpu / n);
    if (r.bouncerRssKiB > 0)
        std::printf(", PgBouncer %.2f s (%.2f ms a sign-on, %.1f MiB resident)", r.bouncerCpu, 1000 * r.bouncerCpu / n,
                    r.bouncerRssKiB / 1024.0);
    std::printf("\n");
    std::fflush(stdout);
}

void setMaxConnections(PgCluster &cluster, int count)
{
    cluster.exec(QStringLiteral("postgres"), QStringLiteral("alter system set max_connections = %1").arg(count));
    cluster.stop();
    cluster.start();
}

ServerProcesses serverProcesses(const PgCluster &cluster)
{
    const QString dataDirectory = cluster.scalar(QStringLiteral("postgres"), QStringLiteral("show data_directory"));
    QFile pidFile(dataDirectory + QStringLiteral("/postmaster.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        qFatal("cannot read the cluster's postmaster.pid");
    return ServerProcesses{pidFile.readLine().trimmed().toLongLong()};
}

// pgbench -C -S: a new connection for every select-only transaction.
struct Anchor {
    double perSecond = 0;        // connections (and transactions) a second
    double clientCpuMs = 0;      // pgbench's CPU for one connection
    double serverCpuMs = 0;      // the server's CPU for one connection
};

Anchor pgbench(const Target &target, const ServerProcesses &server)
{
    QProcess pgbench;
    pgbench.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGSSLMODE"), target.sslMode);
    pgbench.setProcessEnvironment(environment);
    rusage before{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    const long long serverBefore = server.cpu();
    pgbench.start(QStringLiteral("pgbench"),
                  {QStringLiteral("-h"), target.host, QStringLiteral("-p"), QString::number(target.port),
                   QStringLiteral("-U"), QStringLiteral("zav"), QStringLiteral("-n"), QStringLiteral("-C"),
                   QStringLiteral("-S"), QStringLiteral("-c"), QString::number(PgbenchClients), QStringLiteral("-j"),
                   QStringLiteral("2"), QStringLiteral("-T"), QString::number(PgbenchSeconds), QStringLiteral("bench")});
    pgbench.waitForFinished(120000);
    const long long serverTicks = server.cpu() - serverBefore;
    rusage after{};
    ::getrusage(RUSAGE_CHILDREN, &after);
    const QString output = QString::fromLocal8Bit(pgbench.readAll());
    static const QRegularExpression tps(QStringLiteral("tps = ([0-9.]+)"));
    static const QRegularExpression processed(QStringLiteral("actually processed: (\\d+)"));
    const auto rate = tps.match(output);
    const auto count = processed.match(output);
    if (!rate.hasMatch() || !count.hasMatch() || count.captured(1).toInt() == 0)
        qFatal("pgbench gave no rate: %s", qPrintable(output));
    const double connections = count.captured(1).toDouble();
    const double clientSeconds = double(after.ru_utime.tv_sec - before.ru_utime.tv_sec + after.ru_stime.tv_sec - before.ru_stime.tv_sec)
                                 + double(after.ru_utime.tv_usec - before.ru_utime.tv_usec + after.ru_stime.tv_usec
                                          - before.ru_stime.tv_usec) / 1e6;
    return {rate.captured(1).toDouble(), 1000 * clientSeconds / connections,
            1000 * ticksToSeconds(serverTicks) / connections};
}

void printAnchor(const QString &what, const Anchor &anchor, bool direct = true)
{
    if (direct)
        pgbenchClientMsPerConnection = anchor.clientCpuMs;
    std::printf("anchor: pgbench -C -S, %d clients, %d s, %s: %.1f connections/s; CPU for one connection: "
                "pgbench %.2f ms, server %.2f ms\n",
                PgbenchClients, PgbenchSeconds, qPrintable(what), anchor.perSecond, anchor.clientCpuMs, anchor.serverCpuMs);
}

void raiseOpenFileLimit(int desktops)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    // Each desktop holds two connections and briefly a third; the bouncer as many again.
    const rlim_t needed = rlim_t(desktops) * 3 + 200;
    if (limit.rlim_cur < needed)
        qFatal("the open-file limit is %llu, below the %llu this run needs (raise the hard limit)",
               static_cast<unsigned long long>(limit.rlim_cur), static_cast<unsigned long long>(needed));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc == 8 && QByteArray(argv[1]) == "--desktops")
        return desktopProcess(std::atoi(argv[2]), std::atoi(argv[3]),
                              Target{QString::fromLocal8Bit(argv[4]), std::atoi(argv[5]), QString::fromLocal8Bit(argv[6])},
                              std::atoi(argv[7]));
    QList<int> sizes{100, 300, MostDesktops};
    if (argc > 1) {
        sizes.clear();
        for (int i = 1; i < argc; ++i)
            sizes << QByteArray(argv[i]).toInt();
    }
    const int most = *std::max_element(sizes.begin(), sizes.end());
    raiseOpenFileLimit(most);

    PgCluster &cluster = ZavDatabases::prepare();
    ZavDatabases::freshManagement();
    ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
    ZavDatabases::freshCompany(QStringLiteral("firma_a"));
    // One operator for each desktop, each with two applications.
    cluster.exec(QStringLiteral("firma_a"),
                 QStringLiteral("insert into emitent (emitent, operator_parola_sha) "
                                "select 'op' || i, encode(sha256(convert_to('p' || i, 'UTF8')), 'hex') "
                                "from generate_series(1, %1) i;\n"
                                "insert into emitent_menuzav select 'op' || i, a from generate_series(1, %1) i, "
                                "(values ('Vorm'), ('Pelvan')) m(a);")
                     .arg(most));
    cluster.exec(QStringLiteral("postgres"), QStringLiteral("create database bench owner zav"));

    // The Service account's password for any port: the cluster's and the bouncer's.
    const QString passFile = cluster.directory() + QStringLiteral("/pgpass-storm");
    {
        QFile file(passFile);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("*:*:*:zav:%1\n").arg(ZavDatabases::serviceAccountPassword()).toUtf8());
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    qputenv("PGPASSFILE", passFile.toLocal8Bit());

    // The same link for everything: TLS when the cluster offers it, else none.
    const bool tls = cluster.scalar(QStringLiteral("postgres"), QStringLiteral("show ssl")) == u"on";
    const QString sslMode = tls ? QStringLiteral("require") : QStringLiteral("disable");
    const Target direct{cluster.host(), cluster.port(), sslMode};
    {
        QProcess init;
        init.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PGSSLMODE"), sslMode);
        init.setProcessEnvironment(environment);
        init.start(QStringLiteral("pgbench"), {QStringLiteral("-i"), QStringLiteral("-q"), QStringLiteral("-s"),
                                               QStringLiteral("1"), QStringLiteral("-h"), direct.host, QStringLiteral("-p"),
                                               QString::number(direct.port), QStringLiteral("-U"), QStringLiteral("zav"),
                                               QStringLiteral("bench")});
        if (!init.waitForFinished(120000) || init.exitCode() != 0)
            qFatal("pgbench -i failed: %s", init.readAll().constData());
    }

    std::printf("sign-on storm: N desktops (processes of %d threads, each thread its own session) press OK on Log1, then "
                "on Log2, all at once;\n"
                "%d cores; link 127.0.0.1 %s; a sign-on is 3 connections (SCRAM) and 4 statements\n\n",
                DesktopsPerProcess, QThread::idealThreadCount(), tls ? "with TLS (sslmode=require)" : "without TLS");

    // The bouncer as the README deploys it: transaction pooling, 20 backends for each pool
    // (database and role), and for the Service account no more than 20 in all its pools,
    // however many company databases there are.
    PgBouncer::Options bouncerOptions;
    bouncerOptions.defaultPoolSize = BouncerPoolSize;
    bouncerOptions.maxClientConn = most * 3 + 100;
    bouncerOptions.extraSettings = {QStringLiteral("max_user_connections = %1").arg(BouncerPoolSize)};
    PgBouncer::Options uncappedOptions = bouncerOptions;
    uncappedOptions.extraSettings.clear();
    const QString throughBouncerPath =
        QStringLiteral("through PgBouncer (transaction pooling, default_pool_size %1, max_user_connections %1), server "
                       "max_connections %2, connect_timeout %3 s")
            .arg(BouncerPoolSize)
            .arg(DefaultMaxConnections)
            .arg(StormConnectTimeoutSeconds);

    // First directly, with room on the server for every desktop's two connections and a
    // third.
    const int raised = most * 3 + 100;
    setMaxConnections(cluster, raised);
    ServerProcesses server = serverProcesses(cluster);
    printAnchor(QStringLiteral("directly, server max_connections %1").arg(raised), pgbench(direct, server));
    std::printf("\n");
    for (const int n : sizes)
        printStorm(QStringLiteral("directly, server max_connections %1").arg(raised), storm(n, direct, cluster, server, nullptr));

    // Then through the bouncer, the server back at its default limit, with the anchor again.
    setMaxConnections(cluster, DefaultMaxConnections);
    server = serverProcesses(cluster);
    std::printf("\n");
    const Anchor anchor = pgbench(direct, server);
    printAnchor(QStringLiteral("directly, server max_connections %1").arg(DefaultMaxConnections), anchor);
    Anchor anchorThroughBouncer;
    {
        const PgBouncer bouncer(cluster, bouncerOptions);
        anchorThroughBouncer = pgbench({bouncer.host(), bouncer.port(), sslMode}, server);
        printAnchor(QStringLiteral("through PgBouncer"), anchorThroughBouncer, false);
    }
    const double floor = anchor.perSecond / 3;
    std::printf("a third of the direct rate: %.1f sign-ons/s (goal: at least 0.8 x that = %.1f)\n\n", floor, 0.8 * floor);

    std::map<int, StormResult> throughBouncer;
    for (const int n : sizes) {
        const PgBouncer bouncer(cluster, bouncerOptions);
        throughBouncer[n] = storm(n, {bouncer.host(), bouncer.port(), sslMode}, cluster, server, &bouncer,
                                  StormConnectTimeoutSeconds);
        printStorm(throughBouncerPath, throughBouncer[n]);
    }
    {
        // Without the cap each pool fills up to its own size.
        const PgBouncer bouncer(cluster, uncappedOptions);
        printStorm(QStringLiteral("through PgBouncer without max_user_connections (default_pool_size %1), connect_timeout "
                                  "%2 s")
                       .arg(BouncerPoolSize)
                       .arg(StormConnectTimeoutSeconds),
                   storm(most, {bouncer.host(), bouncer.port(), sslMode}, cluster, server, &bouncer,
                         StormConnectTimeoutSeconds));
    }
    {
        // The program's default time-out, with every desktop's client work on these cores.
        const PgBouncer bouncer(cluster, bouncerOptions);
        printStorm(QStringLiteral("through PgBouncer as above, connect_timeout %1 s (the program's default; the "
                                  "desktops' own TLS and SCRAM work shares this machine's cores)")
                       .arg(config::DeploymentSettings().connectTimeoutSeconds),
                   storm(most, {bouncer.host(), bouncer.port(), sslMode}, cluster, server, &bouncer));
    }

    // Where the default limit breaks without the bouncer.
    std::printf("\n");
    for (const int n : sizes) {
        if (n > 300)
            continue; // far past the point where it broke
        printStorm(QStringLiteral("directly, server max_connections %1").arg(DefaultMaxConnections),
                   storm(n, direct, cluster, server, nullptr));
    }

    std::printf("\ngoals:\n");
    if (const auto found = throughBouncer.find(MostDesktops); found != throughBouncer.end()) {
        const StormResult &r = found->second;
        const int failed = r.desktops - r.signedOn;
        std::printf("  %d desktops through PgBouncer with 0 failures (connect_timeout %d s): %d failed: %s\n", MostDesktops,
                    StormConnectTimeoutSeconds, failed, failed == 0 ? "met" : "NOT met");
        std::printf("  at most default_pool_size + 5 = %d server backends held afterwards: %d: %s\n", BouncerPoolSize + 5,
                    r.backendsAfter, r.backendsAfter <= BouncerPoolSize + 5 ? "met" : "NOT met");
        std::printf("  sign-ons per second through PgBouncer at least 0.8 x %.1f = %.1f: %.1f: %s\n", floor, 0.8 * floor,
                    r.perSecond(), r.perSecond() >= 0.8 * floor ? "met" : "NOT met");
        std::printf("  (beside pgbench -C through the same bouncer: a third of its rate is %.1f, the storm reached %.2f x that)\n",
                    anchorThroughBouncer.perSecond / 3, r.perSecond() / (anchorThroughBouncer.perSecond / 3));
    } else {
        std::printf("  (judged at N = %d, which this run left out)\n", MostDesktops);
    }
    return 0;
}
