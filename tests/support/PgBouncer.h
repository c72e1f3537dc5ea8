#pragma once

#include "tests/support/PgCluster.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace testsupport {

// PgBouncer in front of the private cluster, as a firm would put it between its desktops
// and the server: Debian's pgbouncer on a free port of 127.0.0.1, in a folder of its own
// inside the cluster's, run as the postgres user when the tests run as root. It checks
// SCRAM passwords itself against a file made from the cluster's own secrets (so every
// login role of the cluster at start is known) and logs in to the server with them.
// Clients reach it over TLS, with a certificate for 127.0.0.1 made for the run; it
// reaches the server over TLS where the server offers it. Stopped when this object goes,
// and killed with the program that started it.
class PgBouncer {
public:
    struct Options {
        QString poolMode = QStringLiteral("transaction");
        int defaultPoolSize = 20;
        int maxClientConn = 100;
        // Further lines for the [pgbouncer] section, as "key = value".
        QStringList extraSettings;
    };

    explicit PgBouncer(PgCluster &cluster, const Options &options);
    ~PgBouncer();
    PgBouncer(const PgBouncer &) = delete;
    PgBouncer &operator=(const PgBouncer &) = delete;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return port_; }
    // The certificate clients verify the bouncer with (sslrootcert).
    QString certificateFile() const { return directory_ + QStringLiteral("/server.crt"); }
    qint64 processId() const;
    // What the bouncer has logged so far, for a failure's message.
    QString log() const;

private:
    void writeFiles(const Options &options);
    bool tryStart();

    PgCluster &cluster_;
    QString directory_;
    int port_ = 0;
    unsigned ownerUid_ = 0;
    unsigned ownerGid_ = 0;
    bool asPostgresUser_ = false;
    std::unique_ptr<QProcess> process_;
};

} // namespace testsupport
