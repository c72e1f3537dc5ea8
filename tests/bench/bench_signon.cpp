// Round trips and wall time of the server step and of the operator step over a link with
// added delay, beside one bare libpq connection and psql's connect-plus-query over the
// same link, first without TLS and then with it. A benchmark, not a test: it prints
// figures and checks nothing.
#include "DelayProxy.h"
#include "tests/support/HttpsFeedServer.h"
#include "tests/support/SignOnWindow.h"
#include "ui/DataGrid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <libpq-fe.h>

using testsupport::PgCluster;
using testsupport::SignOnWindow;
using testsupport::ZavDatabases;

namespace {

// Every time in the report is also divided by 2.0 * DelayMs, the added delay of one full round
// trip.
constexpr int DelayMs = 25; // each way: a 50 ms round trip
// An odd count gives the median one middle run: 5 / 2 is index 2, the third of five sorted
// figures.
constexpr int Runs = 5;

struct Figure {
    int roundTrips = 0;
    double ms = 0;
};

// Takes its own copy, so sorting leaves the caller's vector in run order. The runs are ranked by
// time alone and the middle one is returned whole, so the round trips are those of that same run,
// not a median of their own. The vector must not be empty, as index 0 would then be read from
// nothing.
Figure medianOf(std::vector<Figure> figures)
{
    std::sort(figures.begin(), figures.end(), [](const Figure &a, const Figure &b) { return a.ms < b.ms; });
    return figures[figures.size() / 2];
}

// Clears the proxy's figures, runs the step once and reads both results straight afterwards. The
// step therefore has to block until its work is over: traffic after it returns is not in the
// figure. Whatever the step does besides talking to the server counts in the time too.
template <typename F>
Figure measure(DelayProxy &proxy, F &&step)
{
    proxy.reset();
    QElapsedTimer timer;
    timer.start();
    step();
    return Figure{proxy.roundTrips(), timer.nsecsElapsed() / 1e6};
}

// Shows the time in milliseconds and as a multiple of the added round trip: with 25 ms each way,
// 150 ms prints as 3.0. That multiple includes computing time, so it can exceed the count of
// turns.
void print(const char *what, const Figure &figure)
{
    std::printf("  %-44s %3d client turns  %7.1f ms  = %4.1f round-trip times\n", what, figure.roundTrips, figure.ms,
                figure.ms / (2.0 * DelayMs));
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to be set before
    // it; the windows then need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("no_proxy", "*");
    QApplication application(argc, argv);

    // Plain logins are let in too, for the run without TLS.
    PgCluster::acceptPlainConnections();
    PgCluster &cluster = ZavDatabases::prepare();
    ZavDatabases::freshManagement();
    ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
    ZavDatabases::freshCompany(QStringLiteral("firma_a"));
    ZavDatabases::addOperator(QStringLiteral("firma_a"), QStringLiteral("ana"), QStringLiteral("p"), {QStringLiteral("Vorm")});
    // Clients that are to be measured must connect to the proxy's port; a connection to the
    // cluster's own port would skip both the delay and the count.
    DelayProxy proxy(cluster.port(), DelayMs);
    const QString proxyPort = QString::number(proxy.port());

    // The Service account's password for any port, so that it is found through the relay.
    const QString passFile = cluster.directory() + QStringLiteral("/pgpass-bench");
    {
        // The inner scope destroys the QFile, which flushes and closes it before any connection
        // looks for the password.
        QFile file(passFile);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("*:*:*:zav:%1\n").arg(ZavDatabases::serviceAccountPassword()).toUtf8());
        // On Unix libpq ignores a password file that group or others can access, so only the
        // owner's permissions are left.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    // The bare connection passes no password and relies on this variable; psql inherits it through
    // the system environment.
    qputenv("PGPASSFILE", passFile.toLocal8Bit());

    testsupport::HttpsFeedServer feed;
    feed.setBody(testsupport::HttpsFeedServer::sampleDocument());

    // Once without TLS (the protocol's own round trips), once with TLS and channel binding,
    // each beside one bare libpq connection made with the same settings.
    for (const bool tls : {false, true}) {
        const QByteArray sslMode = tls ? "require" : "disable";
        const QByteArray channelBinding = tls ? "require" : "disable";
        std::printf("%ssign-on over a link with %d ms added each way (%s), median of %d runs:\n", tls ? "\n" : "",
                    DelayMs, tls ? "TLS, sslmode=require, channel_binding=require" : "no TLS", Runs);

        // References: one bare libpq connection, and psql connecting and running a query.
        std::vector<Figure> bare;
        std::vector<Figure> psql;
        for (int run = 0; run < Runs; ++run) {
            bare.push_back(measure(proxy, [&] {
                // Keeps the bytes alive while the values array points into them.
                const QByteArray port = proxyPort.toUtf8();
                const char *keys[] = {"host", "port", "dbname", "user", "sslmode", "channel_binding", nullptr};
                const char *values[] = {"127.0.0.1",      port.constData(),           "zav_kez", "zav",
                                        sslMode.constData(), channelBinding.constData(), nullptr};
                // The final 0 makes libpq take dbname literally instead of expanding it as a
                // connection string.
                PGconn *conn = PQconnectdbParams(keys, values, 0);
                if (PQstatus(conn) != CONNECTION_OK)
                    std::fprintf(stderr, "reference connection failed: %s", PQerrorMessage(conn));
                // A PGconn must be released even when the connection failed.
                PQfinish(conn);
            }));
            // This figure includes starting the psql process as well as its connection and query,
            // so it is compared by time with that in mind.
            psql.push_back(measure(proxy, [&] {
                QProcess process;
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                environment.insert(QStringLiteral("PGSSLMODE"), QString::fromLatin1(sslMode));
                environment.insert(QStringLiteral("PGCHANNELBINDING"), QString::fromLatin1(channelBinding));
                process.setProcessEnvironment(environment);
                process.start(QStringLiteral("psql"),
                              {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("-p"), proxyPort, QStringLiteral("-U"), QStringLiteral("zav"),
                               QStringLiteral("-d"), QStringLiteral("zav_kez"), QStringLiteral("-c"),
                               QStringLiteral("select 1"), QStringLiteral("-o"), QStringLiteral("/dev/null")});
                // Waits without a time limit, so that the timer stops only once psql has ended.
                process.waitForFinished(-1);
            }));
        }
        // Kept beyond its own printed line, because both goals below are computed from it.
        const Figure connection = medianOf(bare);
        print(tls ? "one libpq connection (TLS)" : "one libpq connection", connection);
        print("psql: connect and one query", medianOf(psql));

        config::DeploymentSettings settings = SignOnWindow::defaultSettings();
        settings.feedHost = feed.hostPort();
        settings.feedCaFile = feed.caFile();
        settings.sslMode = QString::fromLatin1(sslMode);
        settings.channelBinding = tls ? QStringLiteral("require") : QString();
        settings.sslRootCert.clear();
        SignOnWindow w(settings);

        std::vector<Figure> server;
        for (int run = 0; run < Runs; ++run)
            server.push_back(
                measure(proxy, [&] { w.serverStep(QStringLiteral("o"), ZavDatabases::serverUserPassword(), proxyPort); }));
        // Run outside measure, so the fetch does not weigh on the timed operator steps that
        // follow.
        w.operatorStep(QStringLiteral("ana"), QStringLiteral("p")); // fetches the rate document once
        // The baseline for the check after the timed runs: a higher count then means that a timed
        // step fetched the document again.
        const int fetches = feed.requests();
        std::vector<Figure> signOn;
        for (int run = 0; run < Runs; ++run)
            signOn.push_back(measure(proxy, [&] { w.operatorStep(QStringLiteral("ana"), QStringLiteral("p")); }));
        // Looked at once, after all the timed runs. Any notice, another page or an extra fetch
        // means the figures do not describe a normal sign-on, so the program ends before printing
        // them, and a failure in the pass without TLS also leaves out the TLS pass.
        if (!w.notices.notices.isEmpty() || w.activePage() != u"Aplicatii" || feed.requests() != fetches) {
            std::fprintf(stderr, "the sign-on did not complete as expected%s: page %s, %d rate fetches, notices:\n",
                         tls ? " over TLS" : "", qPrintable(w.activePage()), feed.requests() - fetches);
            for (const auto &notice : w.notices.notices)
                std::fprintf(stderr, "  %s\n", qPrintable(notice.text));
            return 1;
        }
        const Figure serverStep = medianOf(server);
        const Figure operatorStep = medianOf(signOn);
        print("server step (two connections at once + list)", serverStep);
        print("operator step (document held)", operatorStep);
        // The goal moves with the measured reference: a bare connection of 200 ms is 4.0
        // round-trip times, which makes the goal 5.0. It is printed beside the result and does not
        // affect the exit code.
        std::printf("  goal: server step = one connection + 1 = %.1f round-trip times; measured %.1f\n",
                    connection.ms / (2.0 * DelayMs) + 1, serverStep.ms / (2.0 * DelayMs));
        std::printf("  goal: operator step = one connection + 3 = %.1f round-trip times; measured %.1f\n",
                    connection.ms / (2.0 * DelayMs) + 3, operatorStep.ms / (2.0 * DelayMs));
    }
    return 0;
}
