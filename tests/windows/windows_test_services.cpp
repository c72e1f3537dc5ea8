// What the Windows test programs reach from under Wine, started on the Linux side: the
// private cluster with the program's roles and templates (a primary, with a streaming
// standby on 127.0.0.3), and the HTTPS rate feed (its
// certificate names `localhost`, which Schannel can match). Prints them as NAME=value lines
// for the Windows programs' environment (files as Windows paths on Wine's Z: drive), then
// "ready", and runs until its standard input ends; then (or on SIGTERM, SIGINT) the
// cluster is stopped and removed.
#include "tests/support/HttpsFeedServer.h"
#include "tests/support/PgCluster.h"
#include "tests/support/ZavDatabases.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <exception>

namespace {

QByteArray windowsPath(const QString &path)
{
    return "Z:" + QDir::toNativeSeparators(QDir(path).absolutePath()).replace(u'/', u'\\').toUtf8();
}

void print(const char *name, const QByteArray &value)
{
    std::printf("%s=%s\n", name, value.constData());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    try {
        // A primary with a streaming standby on 127.0.0.3, for the programs that name both.
        testsupport::PgCluster::servePrimary();
        auto &cluster = testsupport::PgCluster::instance();
        testsupport::ZavDatabases::makeRolesAndTemplates(cluster);
        cluster.startStandby();
        testsupport::HttpsFeedServer feed;
        feed.setBody(testsupport::HttpsFeedServer::sampleDocument());
        const QString feedPort = feed.hostPort().section(u':', -1);

        print("ZAV_TEST_PG_HOST", cluster.host().toUtf8());
        print("ZAV_TEST_PG_PORT", QByteArray::number(cluster.port()));
        print("ZAV_TEST_PG_CA_FILE", windowsPath(cluster.caFile()));
        print("ZAV_TEST_PG_SUPER_PASSWORD", cluster.superPassword().toUtf8());
        print("ZAV_TEST_PG_STANDBY_LOGS", windowsPath(cluster.logDirectory()));
        print("ZAV_TEST_FEED_HOST", "localhost:" + feedPort.toUtf8());
        print("ZAV_TEST_FEED_CA_FILE", windowsPath(feed.caFile()));
        std::printf("ready\n");
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "windows_test_services: %s\n", error.what());
        return 1;
    }
}
