// A program that ends while a thread of the data layer still delivers a cancel request, to
// show what that thread does with its TLS link once the exit has begun.
//
// Arguments: host port password sslmode channel_binding sslrootcert, the private cluster's.
// Its own relay stands in front of the cluster and holds the cancel request's link open
// without an answer, so the thread waits in the request past the exit's bound. The last
// clean-up at exit, after OpenSSL's own, then lets the request end, gives the thread time
// to go on, and tells by the link's socket whether the thread closed it: it prints
// "link left alone" and exits 0 when the socket is still open, and "link closed after the
// exit began" with status 3 when the thread closed it (or the program crashes doing so).
#include "db/DbError.h"
#include "db/LibPq.h"
#include "db/PgConnection.h"
#include "tests/support/FaultRelay.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

testsupport::FaultRelay *relay = nullptr;
int linkSocket = -1;

void lastAtExit()
{
    if (!relay)
        _exit(2);
    relay->settle(); // the cancel request's link ends: the thread goes on
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    if (::fcntl(linkSocket, F_GETFD) != -1) {
        std::puts("link left alone");
        std::fflush(stdout);
        _exit(0);
    }
    std::puts("link closed after the exit began");
    std::fflush(stdout);
    _exit(3);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 7) {
        std::fputs("usage: cancel_at_exit_probe host port password sslmode channel_binding sslrootcert\n", stderr);
        return 2;
    }
    // First of all, so that it runs last: after the wait for cancel threads and after
    // OpenSSL's clean-up, both registered later.
    std::atexit(lastAtExit);
    relay = new testsupport::FaultRelay(std::atoi(argv[2])); // left to the end of the process

    db::PgConnection con(QStringLiteral("con_ZAV"));
    con.setServer(QString::fromLocal8Bit(argv[1]));
    con.setPort(relay->port());
    con.setDatabase(QStringLiteral("zav_kez"));
    con.setUsername(QStringLiteral("zav"));
    con.setPassword(QString::fromLocal8Bit(argv[3]));
    con.setSecurity({QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]), QString::fromLocal8Bit(argv[6])});
    con.setReplyTimeout(1);
    try {
        con.Open();
    } catch (const db::DbError &error) {
        std::fprintf(stderr, "cannot connect: %s\n", error.what());
        _exit(2);
    }
    if (!db::pq().PQsslInUse(con.handle())) {
        std::fputs("the link does not use TLS\n", stderr);
        _exit(2);
    }
    linkSocket = db::pq().PQsocket(con.handle());

    // The connection is link 1; the cancel request's own link, the next, is never answered.
    relay->arm(testsupport::FaultRelay::Fault::Drop, 2, 0);
    try {
        con.exec("select pg_sleep(30)", {});
        std::fputs("the statement was not cancelled\n", stderr);
        _exit(2);
    } catch (const db::DbError &) {
    }
    if (con.isConnected() || db::waitForCancelRequests(std::chrono::milliseconds(300))) {
        std::fputs("no cancel request is under way\n", stderr);
        _exit(2);
    }
    return 0; // the exit waits two seconds for the thread, then goes on without it
}
