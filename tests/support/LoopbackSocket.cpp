/*
 * Opens the listening sockets and wake-up pipes for the test servers, all close-on-exec so that
 * programs the tests start do not inherit them.
 */
#include "tests/support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

LoopbackListener listenOnLoopback(int backlog, const char *who)
{
    LoopbackListener listener;
    listener.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The braces leave the port 0, for which bind() picks a free one; getsockname() below reads
    // back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener.socket, backlog) != 0)
        throw std::runtime_error(std::string(who) + " cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener.socket, reinterpret_cast<sockaddr *>(&address), &length);
    // Socket addresses hold the port in network byte order.
    listener.port = ntohs(address.sin_port);
    return listener;
}

WakePipe makeWakePipe(bool nonBlocking, const char *who)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0)) != 0)
        throw std::runtime_error(std::string(who) + " cannot make its wake-up pipe");
    return {ends[0], ends[1]};
}

} // namespace testsupport
