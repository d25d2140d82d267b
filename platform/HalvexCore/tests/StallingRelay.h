#pragma once
// A TCP relay on loopback between a client and a server that the test can
// stall: it then stops forwarding either way while both connections stay
// open and the kernel keeps acknowledging what comes in, as a stuck proxy,
// bastion or NAT box does. One thread; the destructor stops it and closes
// every socket.

#include "TestPeers.h"

#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

namespace peers {

class StallingRelay {
public:
    explicit StallingRelay(uint16_t target) : target_(target) {
        listenFd_ = listenLoopback(port);
        [[maybe_unused]] int ok = ::pipe2(stop_, O_CLOEXEC);
        thread_ = std::thread([this] { run(); });
    }
    ~StallingRelay() {
        [[maybe_unused]] ssize_t n = ::write(stop_[1], "x", 1);
        thread_.join();
        for (auto& [client, server] : pairs_) {
            ::close(client);
            ::close(server);
        }
        ::close(listenFd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    StallingRelay(const StallingRelay&) = delete;
    StallingRelay& operator=(const StallingRelay&) = delete;

    void stall(bool stalled) {
        stalled_.store(stalled);
        [[maybe_unused]] ssize_t n = ::write(stop_[1], "w", 1);
    }
    // Resets every connection relayed now at both ends, as a middle box
    // that lost its state does.
    void resetAll() {
        resetting_.store(true);
        [[maybe_unused]] ssize_t n = ::write(stop_[1], "w", 1);
    }
    // Connections relayed so far, and those still open at both ends.
    int accepted() const { return accepted_.load(); }
    int open() const { return open_.load(); }

    uint16_t port = 0;

private:
    void run() {
        while (true) {
            std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
            const bool stalled = stalled_.load();
            for (auto& [client, server] : pairs_) {
                // Stalled, nothing is read: what comes in waits in the kernel.
                fds.push_back({client, static_cast<short>(stalled ? 0 : POLLIN), 0});
                fds.push_back({server, static_cast<short>(stalled ? 0 : POLLIN), 0});
            }
            if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) {
                char c = 0;
                if (::read(stop_[0], &c, 1) == 1 && c == 'x') return;
            }
            if (resetting_.exchange(false)) {
                for (auto& [client, server] : pairs_) {
                    for (int fd : {client, server}) {
                        linger abort{1, 0};
                        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                        ::close(fd);
                    }
                }
                pairs_.clear();
                open_.store(0);
                continue;
            }
            if (fds[1].revents & POLLIN) {
                int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
                int server = client >= 0 ? connectLoopback(target_) : -1;
                if (server >= 0) {
                    // A side that stops reading ends its pair instead of
                    // holding the relay's one thread (and its stop) for ever.
                    const timeval limit{5, 0};
                    for (int fd : {client, server})
                        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
                    pairs_.emplace_back(client, server);
                    ++accepted_;
                } else if (client >= 0) {
                    ::close(client);
                }
            }
            std::vector<std::size_t> ended;
            // Only the pairs polled: one accepted just now waits for the next round.
            for (std::size_t i = 0; i < (fds.size() - 2) / 2; ++i) {
                const auto [client, server] = pairs_[i];
                const short fromClient = fds[2 + 2 * i].revents, fromServer = fds[3 + 2 * i].revents;
                if ((fromClient && !pass(client, server)) || (fromServer && !pass(server, client)))
                    ended.push_back(i);
            }
            for (auto it = ended.rbegin(); it != ended.rend(); ++it) {
                ::close(pairs_[*it].first);
                ::close(pairs_[*it].second);
                pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(*it));
            }
            open_.store(static_cast<int>(pairs_.size()));
        }
    }
    // Copies what one side has; false once it has ended.
    static bool pass(int from, int to) {
        char buffer[16384];
        const ssize_t n = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
        for (ssize_t done = 0; n > 0 && done < n;) {
            const ssize_t sent = ::send(to, buffer + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
            if (sent < 0 && errno != EINTR) return false;
            if (sent > 0) done += sent;
        }
        return true;
    }

    uint16_t target_;
    int listenFd_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<bool> stalled_{false}, resetting_{false};
    std::atomic<int> accepted_{0}, open_{0};
    std::vector<std::pair<int, int>> pairs_; // relay thread only
    std::thread thread_;
};

} // namespace peers
