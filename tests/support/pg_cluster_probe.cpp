// Starts a private cluster, prints its folder and port, then either exits at once or waits
// to be killed, so that a test can check that the cluster is gone afterwards.
#include "tests/support/PgCluster.h"

#include <QCoreApplication>
#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    auto &cluster = testsupport::PgCluster::instance();
    std::printf("%s\n%d\n", cluster.directory().toLocal8Bit().constData(), cluster.port());
    std::fflush(stdout);
    if (application.arguments().contains(QStringLiteral("--wait"))) {
        for (;;)
            ::pause();
    }
    return 0;
}
