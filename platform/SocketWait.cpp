/*
 * Waits on a list of sockets with the system's own call and turns the answer into a
 * SocketWaitResult. On Windows waitForSockets() checks the list, then gives it to selectWait()
 * when a connect is under way and to pollWait() otherwise; elsewhere one poll() loop covers both
 * cases. A Ready result holds one flag per socket in the caller's order, while TimedOut and Failed
 * leave that list empty. Error codes stay in the numbering of the system built for, which
 * socketErrorText() turns into text.
 */
#include "platform/SocketWait.h"

#include <chrono>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <poll.h>
#endif

namespace platform {

namespace {

SocketWaitResult failed(int error) { return {SocketWaitStatus::Failed, error, {}}; }

} // namespace

#ifdef _WIN32

namespace {

// select() for a list that holds a connect under way: a refused connect shows in the
// except set, which WSAPoll before Windows 10 2004 never reports (it waits on to the end).
SocketWaitResult selectWait(std::span<const SocketInterest> sockets, int timeoutMs)
{
    // Winsock's FD_SET silently drops a socket once a set is full, so a longer list would leave
    // some sockets unwatched.
    if (sockets.size() > FD_SETSIZE)
        return failed(WSAEINVAL);
    fd_set readSet;
    fd_set writeSet;
    fd_set exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    for (const SocketInterest &interest : sockets) {
        // Going through unsigned int keeps the widening to a 64-bit SOCKET from extending a sign.
        const SOCKET socket = static_cast<SOCKET>(static_cast<unsigned int>(interest.socket));
        if (interest.read)
            FD_SET(socket, &readSet);
        if (interest.write || interest.connecting)
            FD_SET(socket, &writeSet);
        // The except set reports a failed connect, and errors generally.
        FD_SET(socket, &exceptSet);
    }
    timeval limit{};
    if (timeoutMs >= 0) {
        // 2500 ms becomes 2 s and 500000 µs; 0 ms leaves both at zero, which makes select() look
        // once without waiting.
        limit.tv_sec = timeoutMs / 1000;
        limit.tv_usec = (timeoutMs % 1000) * 1000;
    }
    const int count = select(0, &readSet, &writeSet, &exceptSet, timeoutMs >= 0 ? &limit : nullptr);
    if (count == SOCKET_ERROR)
        return failed(WSAGetLastError());
    if (count == 0)
        return {SocketWaitStatus::TimedOut, 0, {}};
    SocketWaitResult result{SocketWaitStatus::Ready, 0, {}};
    for (const SocketInterest &interest : sockets) {
        const SOCKET socket = static_cast<SOCKET>(static_cast<unsigned int>(interest.socket));
        // select() has cut the sets down to the sockets that are ready, so membership in one of
        // them is the answer; a refused connect is found in exceptSet.
        result.ready.push_back(FD_ISSET(socket, &readSet) || FD_ISSET(socket, &writeSet) || FD_ISSET(socket, &exceptSet));
    }
    return result;
}

SocketWaitResult pollWait(std::span<const SocketInterest> sockets, int timeoutMs)
{
    std::vector<WSAPOLLFD> fds;
    fds.reserve(sockets.size());
    for (const SocketInterest &interest : sockets) {
        WSAPOLLFD fd{};
        fd.fd = static_cast<SOCKET>(static_cast<unsigned int>(interest.socket));
        fd.events = SHORT((interest.read ? POLLRDNORM : 0) | (interest.write ? POLLWRNORM : 0));
        fds.push_back(fd);
    }
    const int count = WSAPoll(fds.data(), ULONG(fds.size()), timeoutMs < 0 ? -1 : timeoutMs);
    if (count == SOCKET_ERROR)
        return failed(WSAGetLastError());
    // Checked before the count is used: one invalid socket fails the whole wait, even when others
    // are ready.
    for (const WSAPOLLFD &fd : fds) {
        if (fd.revents & POLLNVAL)
            return failed(WSAENOTSOCK);
    }
    if (count == 0)
        return {SocketWaitStatus::TimedOut, 0, {}};
    SocketWaitResult result{SocketWaitStatus::Ready, 0, {}};
    for (const WSAPOLLFD &fd : fds)
        result.ready.push_back(fd.revents != 0);
    return result;
}

} // namespace

SocketWaitResult waitForSockets(std::span<const SocketInterest> sockets, int timeoutMs)
{
    if (sockets.empty())
        return failed(WSAEINVAL);
    bool connecting = false;
    for (const SocketInterest &interest : sockets) {
        // A SOCKET is unsigned: libpq's "no socket" must be caught as the int it is.
        if (interest.socket < 0)
            return failed(WSAENOTSOCK);
        // A single connect under way sends the whole list through select(), and with it under the
        // FD_SETSIZE limit.
        connecting = connecting || interest.connecting;
    }
    return connecting ? selectWait(sockets, timeoutMs) : pollWait(sockets, timeoutMs);
}

std::string socketErrorText(int error)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, DWORD(error), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string message;
    if (length > 0 && text) {
        // The first conversion only measures, the second writes. Since the length is passed in, no
        // terminating null is counted or stored.
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr);
        message.resize(std::size_t(bytes));
        WideCharToMultiByte(CP_UTF8, 0, text, int(length), message.data(), bytes, nullptr, nullptr);
        // System messages end in a line break, which would spoil a text quoted inside a sentence.
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
            message.pop_back();
    }
    // FormatMessageW allocated the buffer, so it is released here; LocalFree accepts the null left
    // when no text was found.
    LocalFree(text);
    if (message.empty())
        message = "socket error " + std::to_string(error);
    return message;
}

#else

SocketWaitResult waitForSockets(std::span<const SocketInterest> sockets, int timeoutMs)
{
    if (sockets.empty())
        return failed(EINVAL);
    std::vector<pollfd> fds;
    fds.reserve(sockets.size());
    for (const SocketInterest &interest : sockets) {
        if (interest.socket < 0)
            return failed(EBADF);
        pollfd fd{};
        fd.fd = interest.socket;
        // A connect ends by the socket turning writable, or by an error reported anyway.
        fd.events = short((interest.read ? POLLIN : 0) | (interest.write || interest.connecting ? POLLOUT : 0));
        fds.push_back(fd);
    }
    using Clock = std::chrono::steady_clock;
    // Fixed once, before the loop, so that repeated signals cannot stretch the wait. Without a
    // limit it goes unused and remaining stays negative, which poll() takes as endless.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int remaining = timeoutMs;
    while (true) {
        const int count = ::poll(fds.data(), nfds_t(fds.size()), remaining);
        if (count < 0 && errno == EINTR) {
            // A signal cut the wait short: wait again for what is left of it.
            if (timeoutMs >= 0) {
                // Rounded up, so that 0.4 ms left waits 1 ms more instead of ending early. Once
                // the deadline has passed, remaining is 0 and poll() looks one last time without
                // waiting.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                remaining = left > 0 ? int(left) : 0;
            }
            continue;
        }
        if (count < 0)
            return failed(errno);
        for (const pollfd &fd : fds) {
            if (fd.revents & POLLNVAL)
                return failed(EBADF);
        }
        if (count == 0)
            return {SocketWaitStatus::TimedOut, 0, {}};
        SocketWaitResult result{SocketWaitStatus::Ready, 0, {}};
        for (const pollfd &fd : fds)
            result.ready.push_back(fd.revents != 0);
        return result;
    }
}

std::string socketErrorText(int error)
{
    return std::strerror(error);
}

#endif

} // namespace platform
