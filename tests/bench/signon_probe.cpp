// The Windows half of bench_signon --wine, run under Wine: the program's windows on the
// offscreen platform, signing on to the server and feed named in its arguments. It takes
// one step at a time as its standard input asks ("server" or "operator", one a line) and
// answers each with the step's wall time ("server 123.456", in ms), so that the caller can
// read the relay's counts between steps; "failed" and the notices (on standard error) end
// it when a step did not go through. The fixtures are bench_signon's own: the login "o",
// the operator "ana" with the password "p"; the Service account's password comes from
// libpq's password file (PGPASSFILE), as for the program itself.
//
// signon_probe <host> <port> <sslmode> <channel_binding> <CA file or -> <feed host:port> <feed CA file>
#include "tests/support/SignOnWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>

using testsupport::SignOnWindow;
using testsupport::ZavDatabases;

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 8) {
        std::fprintf(stderr, "usage: signon_probe <host> <port> <sslmode> <channel_binding> <CA file or -> "
                             "<feed host:port> <feed CA file>\n");
        return 2;
    }
    const QString port = arguments[2];
    config::DeploymentSettings settings;
    settings.serverPresets = {arguments[1], QStringLiteral("db2.invalid"), QStringLiteral("db3.invalid")};
    settings.sslMode = arguments[3];
    settings.channelBinding = arguments[4];
    if (arguments[5] != u"-")
        settings.sslRootCert = arguments[5];
    settings.feedHost = arguments[6];
    settings.feedCaFile = arguments[7];

    SignOnWindow w(settings);
    std::printf("ready\n");
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        const QByteArray command = QByteArray(line).trimmed();
        QElapsedTimer timer;
        timer.start();
        if (command == "server")
            w.serverStep(QStringLiteral("o"), ZavDatabases::serverUserPassword(), port);
        else if (command == "operator")
            w.operatorStep(QStringLiteral("ana"), QStringLiteral("p"));
        else
            break;
        const double ms = timer.nsecsElapsed() / 1e6;
        if (!w.notices.notices.isEmpty() || (command == "operator" && w.activePage() != u"Aplicatii")) {
            std::fprintf(stderr, "signon_probe: the %s step did not complete: page %s, notices:\n", command.constData(),
                         qPrintable(w.activePage()));
            for (const auto &notice : w.notices.notices)
                std::fprintf(stderr, "  %s\n", qPrintable(notice.text));
            std::printf("failed\n");
            std::fflush(stdout);
            return 1;
        }
        std::printf("%s %.3f\n", command.constData(), ms);
        std::fflush(stdout);
    }
    return 0;
}
