#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

// A TCP relay on 127.0.0.1 that holds every chunk for a fixed delay in each direction, as
// a slow link would, and counts round trips: a client send that follows data from the
// server (or opens the connection) starts one. Benchmarks only.
class DelayProxy {
public:
    DelayProxy(int targetPort, int delayMs);
    ~DelayProxy();

    int port() const { return port_; }
    // Round trips and connections since the last reset.
    int roundTrips() const { return roundTrips_.load(); }
    int connections() const { return connections_.load(); }
    void reset();

private:
    void run();

    int targetPort_;
    int delayMs_;
    int listener_ = -1;
    int port_ = 0;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<int> roundTrips_{0};
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
