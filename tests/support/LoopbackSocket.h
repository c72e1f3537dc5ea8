#pragma once

namespace testsupport {

// A TCP socket listening on a free port of 127.0.0.1, for the stand-in servers and relays
// the tests put in front of the program. Throws std::runtime_error naming `who`.
struct LoopbackListener {
    int socket = -1;
    int port = 0;
};
LoopbackListener listenOnLoopback(int backlog, const char *who);

// A pipe whose write end wakes a thread waiting in poll() on its read end (close-on-exec,
// and non-blocking when asked). Throws std::runtime_error naming `who`.
struct WakePipe {
    int read = -1;
    int write = -1;
};
WakePipe makeWakePipe(bool nonBlocking, const char *who);

} // namespace testsupport
