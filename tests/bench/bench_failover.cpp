// A company on a primary (127.0.0.2) and a streaming standby (127.0.0.3), named in one
// server text: how long a server step takes when the first host of the list refuses, is
// silent, or is the standby under read-write, beside one healthy host, in one run; and the
// time from the primary's death to the first sign-on that succeeds, the standby promoted at
// once. A benchmark, not a test: it prints figures and the goals they meet or miss.
#include "signon/SignOnSession.h"
#include "tests/support/ZavDatabases.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <libpq-fe.h>
#include <vector>

using testsupport::PgCluster;
using testsupport::ZavDatabases;

namespace {

// ConnectSeconds feeds both the settings under test and the silent-host goal in main(): at 4 s
// with two hosts in the list the expected share is 2000 ms. Change it here and the measurement and
// its goal move together.
constexpr int ConnectSeconds = 4;
// An odd count gives median() a true middle: with 15 values it takes index 7, with seven on each
// side.
constexpr int Rounds = 15;
// Kept low because each of these runs waits out the silent host's share, about two seconds, before
// the primary is tried.
constexpr int SilentRounds = 3;

// Stands in for DNS, so the benchmark needs no host entries. Any name but zav-primary gets the
// standby's address, so a misspelt name would measure the standby instead of failing.
platform::Resolver names()
{
    return [](const std::string &host) {
        platform::HostLookupResult result;
        result.status = platform::HostLookupResult::Status::Found;
        result.addresses = {host == "zav-primary" ? "127.0.0.2" : "127.0.0.3"};
        return result;
    };
}

config::DeploymentSettings settings()
{
    config::DeploymentSettings s;
    s.sslMode = QStringLiteral("verify-full");
    s.channelBinding = QStringLiteral("require");
    s.sslRootCert = PgCluster::instance().caFile();
    s.connectTimeoutSeconds = ConnectSeconds;
    // Under read-write a standby accepts the connection but does not qualify, so the next host in
    // the list must be tried. The standby-first figure and the failover loop both rest on this.
    s.targetSessionAttrs = QStringLiteral("read-write");
    return s;
}

// 127.0.0.4 at the cluster's port, taking connections in and never saying a word.
int silentListener(int port)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(quint16(port));
    inet_pton(AF_INET, "127.0.0.4", &where.sin_addr);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A failed socket() is caught here too, since listener is tested before bind() uses it.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0
        || ::listen(listener, 256) != 0)
        qFatal("cannot listen on 127.0.0.4");
    return listener;
}

// Milliseconds of one server step in a fresh desktop; -1 when it failed.
double serverStepMs(const QString &serverText, QString *failure = nullptr)
{
    signon::SignOnSession session(settings());
    session.setResolver(names());
    session.vServerIP = serverText;
    session.vServerPort = PgCluster::instance().port();
    QElapsedTimer timer;
    timer.start();
    try {
        if (session.openCompanyList(QStringLiteral("o"), ZavDatabases::serverUserPassword())
            == signon::ServerStepOutcome::CompanyListOpened)
            return double(timer.nsecsElapsed()) / 1e6;
        if (failure)
            *failure = QStringLiteral("password refused");
    } catch (const std::exception &error) {
        if (failure)
            *failure = QString::fromUtf8(error.what());
    }
    return -1;
}

// Takes its own copy, so the caller's order survives the sort. An even count gives the upper of
// the two middle values, and an empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The middle half's width: how much the same step varies from run to run.
double spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // For 15 values this is index 11 less index 3, so a few outliers at either end don't widen it.
    // Under four values there are no useful quarters, and the result is 0.
    return values.size() < 4 ? 0 : values[values.size() * 3 / 4] - values[values.size() / 4];
}

// One failed step ends the whole program, so a -1 never slips into a median as a very fast run.
std::vector<double> rounds(const QString &serverText, int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        QString failure;
        const double ms = serverStepMs(serverText, &failure);
        if (ms < 0)
            qFatal("the server step to %s failed: %s", qPrintable(serverText), qPrintable(failure));
        times.push_back(ms);
    }
    return times;
}

// One TLS and SCRAM connection to the primary, as libpq alone makes it: what "one more
// connection" costs.
double oneConnectionMs()
{
    // These byte arrays must outlive the connection calls, because values holds bare pointers into
    // them.
    const QByteArray port = QByteArray::number(PgCluster::instance().port());
    const QByteArray ca = PgCluster::instance().caFile().toLocal8Bit();
    const QByteArray password = ZavDatabases::serverUserPassword().toUtf8();
    // Keys and values are paired by position and both end with a null pointer; an entry added to
    // one needs its partner in the other.
    const char *keys[] = {"host", "port", "dbname", "user", "password", "sslmode", "sslrootcert", nullptr};
    const char *values[] = {"127.0.0.2", port.constData(), "zav_kez", "o", password.constData(), "verify-full",
                            ca.constData(), nullptr};
    std::vector<double> times;
    for (int i = 0; i < Rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        PGconn *conn = PQconnectdbParams(keys, values, 0);
        const bool ok = PQstatus(conn) == CONNECTION_OK;
        // PQconnectdbParams blocks until the connection is made or has failed, so this covers the
        // TLS handshake and the login but not PQfinish below.
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!ok)
            qFatal("cannot connect to the primary: %s", PQerrorMessage(conn));
        PQfinish(conn);
    }
    return median(times);
}

// A round trip on loopback: a TCP connect that is refused.
double refusedConnectMs()
{
    std::vector<double> times;
    for (int i = 0; i < Rounds; ++i) {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(quint16(PgCluster::instance().port()));
        inet_pton(AF_INET, "127.0.0.4", &where.sin_addr);
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QElapsedTimer timer;
        timer.start();
        ::connect(s, reinterpret_cast<sockaddr *>(&where), sizeof where);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        ::close(s);
    }
    return median(times);
}

// Only prints; a missed goal doesn't change the program's exit code.
void verdict(const char *goal, bool met)
{
    std::printf("  %s: %s\n", goal, met ? "met" : "NOT met");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    PgCluster::servePrimary();
    PgCluster &cluster = ZavDatabases::prepare();
    ZavDatabases::freshManagement();
    ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
    ZavDatabases::freshCompany(QStringLiteral("firma_a"));
    // The failover loop signs on as this operator with this password, after entering the server
    // step as user o.
    ZavDatabases::addOperator(QStringLiteral("firma_a"), QStringLiteral("ana"), QStringLiteral("pa"));
    cluster.startStandby();

    std::printf("a primary and a standby: the server step (two connections at once, TLS verify-full and SCRAM with "
                "channel binding), target_session_attrs=read-write, connect_timeout %d s; median of %d runs (%d with a "
                "silent host); %d cores\n\n",
                ConnectSeconds, Rounds, SilentRounds, QThread::idealThreadCount());
    const double connection = oneConnectionMs();
    const double roundTrip = refusedConnectMs();
    // The baseline: every later server-step figure is reported and judged as its difference from
    // this median.
    const std::vector<double> healthyRuns = rounds(QStringLiteral("zav-primary"), Rounds);
    const double healthy = median(healthyRuns);
    const double noise = spread(healthyRuns);
    const double refusing = median(rounds(QStringLiteral("127.0.0.4,zav-primary"), Rounds));
    const double standbyFirst = median(rounds(QStringLiteral("zav-standby,zav-primary"), Rounds));
    const int listener = silentListener(cluster.port());
    const double silent = median(rounds(QStringLiteral("127.0.0.4,zav-primary"), SilentRounds));
    ::close(listener);
    // The connect time-out divided between the two hosts of the list: 4 × 1000 / 2 = 2000 ms.
    const double share = ConnectSeconds * 1000.0 / 2;

    std::printf("reference: one connection to the primary (libpq alone) %.1f ms; a refused connect on loopback %.3f ms\n",
                connection, roundTrip);
    std::printf("server step, one healthy host (zav-primary):          %8.1f ms (middle half within %.2f ms)\n", healthy,
                noise);
    std::printf("server step, refusing first host, then the primary:   %8.1f ms (+%.1f ms)\n", refusing, refusing - healthy);
    std::printf("server step, the standby first, then the primary:     %8.1f ms (+%.1f ms)\n", standbyFirst,
                standbyFirst - healthy);
    std::printf("server step, silent first host, then the primary:     %8.1f ms (+%.1f ms; its share is %.0f ms)\n", silent,
                silent - healthy, share);

    // The primary dies; the standby is promoted at once; desktops keep pressing OK.
    QElapsedTimer sinceDeath;
    cluster.stopImmediately();
    // The clock starts when the stop call has returned, so the time the shutdown takes is left
    // out, while the promotion is included in both failover figures.
    sinceDeath.start();
    cluster.promoteStandby();
    const double promoted = double(sinceDeath.nsecsElapsed()) / 1e6;
    int attempts = 0;
    double firstSignOn = -1;
    QString lastFailure;
    // Attempts follow one another with no pause, so the result isn't rounded up to a polling
    // interval. The limit is checked only between attempts, so the last one may end after 60 s.
    while (sinceDeath.elapsed() < 60000) {
        ++attempts;
        signon::SignOnSession session(settings());
        session.setResolver(names());
        // The standby comes first because it is the host that becomes writable; the dead primary
        // is tried only if the standby doesn't qualify yet.
        session.vServerIP = QStringLiteral("zav-standby,zav-primary");
        session.vServerPort = cluster.port();
        try {
            if (session.openCompanyList(QStringLiteral("o"), ZavDatabases::serverUserPassword())
                == signon::ServerStepOutcome::CompanyListOpened) {
                session.vUser = QStringLiteral("ana");
                // Success needs both steps, so a company list that opens without the operator
                // being signed on leads to another attempt with a fresh session.
                if (session.signOnOperator(QStringLiteral("pa")).outcome == signon::OperatorVerdict::Outcome::SignedOn) {
                    firstSignOn = double(sinceDeath.nsecsElapsed()) / 1e6;
                    break;
                }
            }
        } catch (const std::exception &error) {
            lastFailure = QString::fromUtf8(error.what());
        }
    }
    std::printf("\nfailover (pg_ctl stop -m immediate, then pg_ctl promote at once): promoted after %.0f ms; first "
                "sign-on (both steps) that succeeded after %.0f ms, attempt %d\n",
                promoted, firstSignOn, attempts);
    // firstSignOn keeps its initial -1 unless the loop ended through its break.
    if (firstSignOn < 0)
        std::printf("  no sign-on succeeded within 60 s; the last failure: %s\n", qPrintable(lastFailure));

    std::printf("\ngoals:\n");
    // The allowance is the larger of a round trip and the healthy step's own spread, since a
    // difference smaller than the spread can't be told from chance. With a 0.05 ms round trip and
    // a 1.2 ms spread, up to 1.2 ms passes.
    verdict(qPrintable(QStringLiteral("a refusing first host adds at most one round trip (+%1 ms; a loopback round "
                                      "trip is %2 ms, and the healthy step itself varies by %3 ms)")
                           .arg(refusing - healthy, 0, 'f', 2)
                           .arg(roundTrip, 0, 'f', 3)
                           .arg(noise, 0, 'f', 2)),
            refusing - healthy <= std::max(roundTrip, noise));
    // Each of the step's two connections is made once more, on the one thread: the healthy
    // step's own time.
    verdict(qPrintable(QStringLiteral("the standby under read-write adds at most one connection to each of the step's "
                                      "two (+%1 ms against the healthy step's %2 ms)")
                           .arg(standbyFirst - healthy, 0, 'f', 1)
                           .arg(healthy, 0, 'f', 1)),
            standbyFirst - healthy <= healthy + noise);
    // With a 2000 ms share and a 20 ms connection, an added 2015 ms meets the goal and 2030 ms
    // misses it.
    verdict(qPrintable(QStringLiteral("a silent first host adds its share and nothing more (+%1 ms against %2 ms, "
                                      "give or take one connection's %3 ms)")
                           .arg(silent - healthy, 0, 'f', 1)
                           .arg(share, 0, 'f', 0)
                           .arg(connection, 0, 'f', 1)),
            silent - healthy <= share + connection);
    return 0;
}
