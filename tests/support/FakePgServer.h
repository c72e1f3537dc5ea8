#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <mutex>
#include <thread>

namespace testsupport {

// Something on 127.0.0.1 that passes for a PostgreSQL server just long enough to ask for a
// password the way a hostile or mistyped server could: it refuses TLS ('N' to an SSL or GSS
// request), takes the startup packet, asks for the password in clear text or as an MD5
// digest, and records what comes back. A password that arrives is refused with the
// server's usual message (SQLSTATE 28P01), so that nobody gets further.
class FakePgServer {
public:
    enum class Ask { Cleartext, Md5 };

    struct Login {
        QString user;
        QString database;
        bool asked = false;        // the password request was sent
        bool passwordSent = false; // a PasswordMessage came back
        QByteArray password;       // its text: the password, or "md5" and a digest
    };

    explicit FakePgServer(Ask ask);
    ~FakePgServer();
    FakePgServer(const FakePgServer &) = delete;
    FakePgServer &operator=(const FakePgServer &) = delete;

    int port() const { return port_; }
    // Every client, in order, once its conversation has ended (with an empty user when it
    // went before its startup packet).
    QList<Login> logins() const;
    // Until no conversation is open any more, or the time passes (false then). A client
    // that was answered at all has been taken in, so once it has given up, its login is here.
    bool waitUntilIdle(int timeoutMs) const;

private:
    void run();

    Ask ask_;
    int listener_ = -1;
    int port_ = 0;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    mutable std::mutex mutex_;
    QList<Login> logins_;
    int open_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace testsupport
