// Round trips and wall time of the server step and of the operator step over a link with
// added delay, beside one bare libpq connection and psql's connect-plus-query over the
// same link, first without TLS and then with it. A benchmark, not a test: it prints
// figures and checks nothing.
//
// bench_signon --wine <folder>: besides, the same two steps from the Windows build's
// signon_probe.exe in that folder, run under Wine through the same relay, beside the
// figures of this build (the caller provides the Wine prefix and WINEPATH to the DLLs).
#include "DelayProxy.h"
#include "tests/support/HttpsFeedServer.h"
#include "tests/support/SignOnWindow.h"
#include "ui/DataGrid.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <libpq-fe.h>
#include <optional>
#include <string>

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

// A send the client makes as it closes a connection, waited for by nobody, reaches the
// relay just after the step returns: the count is read a little later, so that it is there.
void settle()
{
    QThread::msleep(20);
}

template <typename F>
Figure measure(DelayProxy &proxy, F &&step)
{
    proxy.reset();
    QElapsedTimer timer;
    timer.start();
    step();
    const double ms = timer.nsecsElapsed() / 1e6;
    settle();
    return Figure{proxy.roundTrips(), ms};
}

// Shows the time in milliseconds and as a multiple of the added round trip: with 25 ms each way,
// 150 ms prints as 3.0. That multiple includes computing time, so it can exceed the count of
// turns.
void print(const char *what, const Figure &figure)
{
    std::printf("  %-44s %3d client turns  %7.1f ms  = %4.1f round-trip times\n", what, figure.roundTrips, figure.ms,
                figure.ms / (2.0 * DelayMs));
}

// The client turns of every run: "9", or "8 to 9" when the runs differ.
std::string turns(const std::vector<Figure> &figures)
{
    const auto [low, high] = std::minmax_element(figures.begin(), figures.end(), [](const Figure &a, const Figure &b) {
        return a.roundTrips < b.roundTrips;
    });
    if (low->roundTrips == high->roundTrips)
        return std::to_string(low->roundTrips);
    return std::to_string(low->roundTrips) + " to " + std::to_string(high->roundTrips);
}

// A path as Wine shows the Linux root: drive Z:.
QString windowsPath(const QString &path)
{
    return QStringLiteral("Z:") + QDir::toNativeSeparators(path).replace(u'/', u'\\');
}

// The Windows build's probe under Wine, one step at a time (see signon_probe.cpp).
class WindowsProbe {
public:
    WindowsProbe(const QString &program, const QStringList &arguments, const QString &passFile)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Wine hands on no QT_* variable: the WINEQT_ names arrive as QT_ ones.
        environment.insert(QStringLiteral("WINEQT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("WINEQT_QPA_FONTDIR"), windowsPath(QStringLiteral("/usr/share/fonts/truetype/dejavu")));
        environment.insert(QStringLiteral("WINEQT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
        environment.insert(QStringLiteral("PGPASSFILE"), windowsPath(passFile));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("/usr/lib/wine/wine64"), QStringList{program} + arguments);
        const QByteArray line = readLine();
        ready_ = line == "ready";
        if (!ready_ && !line.isEmpty())
            failure_ = QStringLiteral("it printed \"%1\" instead of \"ready\"").arg(QString::fromLocal8Bit(line));
    }
    ~WindowsProbe()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(30000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool ready() const { return ready_; }
    // Why the probe did not start or a step gave no figure (its error output is on ours).
    QString failure() const { return failure_; }

    // One step, "server" or "operator": the relay's client turns and the probe's own time.
    std::optional<Figure> step(DelayProxy &proxy, const QByteArray &command)
    {
        proxy.reset();
        process_.write(command + '\n');
        if (!process_.waitForBytesWritten(30000)) {
            failure_ = QStringLiteral("it did not take the command \"%1\"").arg(QString::fromLatin1(command));
            return std::nullopt;
        }
        const QByteArray line = readLine();
        const QList<QByteArray> fields = line.split(' ');
        bool timed = false;
        const double ms = fields.value(1).toDouble(&timed);
        if (fields.size() != 2 || fields[0] != command || !timed || ms <= 0) {
            if (!line.isEmpty())
                failure_ = QStringLiteral("it answered \"%1\" to \"%2\"")
                               .arg(QString::fromLocal8Bit(line), QString::fromLatin1(command));
            return std::nullopt;
        }
        settle();
        return Figure{proxy.roundTrips(), ms};
    }

private:
    // A line of the probe's output; empty when it ended or said nothing for two minutes
    // (the reason then in failure_).
    QByteArray readLine()
    {
        const QDeadlineTimer deadline(120000);
        while (!process_.canReadLine()) {
            if (process_.state() == QProcess::NotRunning) {
                failure_ = process_.error() == QProcess::FailedToStart
                               ? QStringLiteral("it did not start: ") + process_.errorString()
                           : process_.exitStatus() == QProcess::CrashExit
                               ? QStringLiteral("it crashed")
                               : QStringLiteral("it ended with status %1").arg(process_.exitCode());
                return {};
            }
            if (deadline.hasExpired()) {
                failure_ = QStringLiteral("it printed nothing for 120 s");
                return {};
            }
            process_.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        }
        return process_.readLine().trimmed();
    }

    QProcess process_;
    bool ready_ = false;
    QString failure_;
};

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("no_proxy", "*");
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QString windowsProbe;
    if (arguments.size() == 3 && arguments[1] == u"--wine") {
        windowsProbe = arguments[2] + QStringLiteral("/signon_probe.exe");
        if (!QFile::exists(windowsProbe)) {
            std::fprintf(stderr, "no %s\n", qPrintable(windowsProbe));
            return 2;
        }
    }

    // Plain logins are let in too, for the run without TLS.
    PgCluster::acceptPlainConnections();
    PgCluster &cluster = ZavDatabases::prepare();
    ZavDatabases::freshManagement();
    ZavDatabases::addCompany(QStringLiteral("firma_a"), QStringLiteral("Alfa SA"), QStringLiteral("o"));
    ZavDatabases::freshCompany(QStringLiteral("firma_a"));
    ZavDatabases::addOperator(QStringLiteral("firma_a"), QStringLiteral("ana"), QStringLiteral("p"), {QStringLiteral("Vorm")});
    DelayProxy proxy(cluster.port(), DelayMs);
    const QString proxyPort = QString::number(proxy.port());

    // The Service account's password for any port, so that it is found through the relay.
    const QString passFile = cluster.directory() + QStringLiteral("/pgpass-bench");
    {
        QFile file(passFile);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("*:*:*:zav:%1\n").arg(ZavDatabases::serviceAccountPassword()).toUtf8());
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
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
                const QByteArray port = proxyPort.toUtf8();
                const char *keys[] = {"host", "port", "dbname", "user", "sslmode", "channel_binding", nullptr};
                const char *values[] = {"127.0.0.1",      port.constData(),           "zav_kez", "zav",
                                        sslMode.constData(), channelBinding.constData(), nullptr};
                PGconn *conn = PQconnectdbParams(keys, values, 0);
                if (PQstatus(conn) != CONNECTION_OK)
                    std::fprintf(stderr, "reference connection failed: %s", PQerrorMessage(conn));
                PQfinish(conn);
            }));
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
                process.waitForFinished(-1);
            }));
        }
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
        w.operatorStep(QStringLiteral("ana"), QStringLiteral("p")); // fetches the rate document once
        const int fetches = feed.requests();
        std::vector<Figure> signOn;
        for (int run = 0; run < Runs; ++run)
            signOn.push_back(measure(proxy, [&] { w.operatorStep(QStringLiteral("ana"), QStringLiteral("p")); }));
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
        std::printf("  goal: server step = one connection + 1 = %.1f round-trip times; measured %.1f\n",
                    connection.ms / (2.0 * DelayMs) + 1, serverStep.ms / (2.0 * DelayMs));
        std::printf("  goal: operator step = one connection + 3 = %.1f round-trip times; measured %.1f\n",
                    connection.ms / (2.0 * DelayMs) + 3, operatorStep.ms / (2.0 * DelayMs));
        if (windowsProbe.isEmpty())
            continue;

        // The Windows build's window under Wine, through the same relay; with TLS as the
        // program is deployed: the server's certificate checked against the run's authority.
        const QString caFile = tls ? windowsPath(cluster.caFile()) : QStringLiteral("-");
        const QString windowsSslMode = tls ? QStringLiteral("verify-full") : QStringLiteral("disable");
        std::printf("  the Windows build under Wine%s:\n", tls ? " (sslmode=verify-full against the cluster's CA)" : "");
        WindowsProbe probe(windowsProbe,
                           {QStringLiteral("127.0.0.1"), proxyPort, windowsSslMode, QString::fromLatin1(channelBinding), caFile,
                            QStringLiteral("localhost:") + feed.hostPort().section(u':', -1), windowsPath(feed.caFile())},
                           passFile);
        if (!probe.ready()) {
            std::fprintf(stderr, "the Windows probe did not start: %s\n", qPrintable(probe.failure()));
            return 1;
        }
        std::vector<Figure> windowsServer;
        std::vector<Figure> windowsOperator;
        bool completed = true;
        for (int run = 0; run < Runs && completed; ++run) {
            const std::optional<Figure> figure = probe.step(proxy, "server");
            completed = figure.has_value();
            if (completed)
                windowsServer.push_back(*figure);
        }
        completed = completed && probe.step(proxy, "operator").has_value(); // fetches the rate document once
        const int windowsFetches = feed.requests();
        for (int run = 0; run < Runs && completed; ++run) {
            const std::optional<Figure> figure = probe.step(proxy, "operator");
            completed = figure.has_value();
            if (completed)
                windowsOperator.push_back(*figure);
        }
        if (!completed || feed.requests() != windowsFetches) {
            std::fprintf(stderr, "the Windows sign-on did not complete as expected%s (%d rate fetches)%s%s\n",
                         tls ? " over TLS" : "", feed.requests() - windowsFetches, completed ? "" : ": ",
                         completed ? "" : qPrintable(probe.failure()));
            return 1;
        }
        const Figure windowsServerStep = medianOf(windowsServer);
        const Figure windowsOperatorStep = medianOf(windowsOperator);
        print("server step (two connections at once + list)", windowsServerStep);
        print("operator step (document held)", windowsOperatorStep);
        std::printf("  Windows / Linux, server step:   client turns %s / %s, time ratio %.2f\n",
                    turns(windowsServer).c_str(), turns(server).c_str(), windowsServerStep.ms / serverStep.ms);
        std::printf("  Windows / Linux, operator step: client turns %s / %s, time ratio %.2f\n",
                    turns(windowsOperator).c_str(), turns(signOn).c_str(), windowsOperatorStep.ms / operatorStep.ms);
        std::printf("  goal: the same client turns as the Linux build\n");
    }
    return 0;
}
