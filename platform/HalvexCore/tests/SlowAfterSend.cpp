// A sender that loses the processor right after it writes, as on a busy
// machine: once armed with a server's port, each send() to that port returns
// only when the socket has something to read (the server's answer), within
// two seconds. libssh writes with send(); this definition stands in front of
// the C library's for the whole test binary, and passes straight through
// while unarmed.
#include "SlowAfterSend.h"

#include <arpa/inet.h>
#include <atomic>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {
std::atomic<int> gArmedPort{0};
}

extern "C" ssize_t send(int fd, const void* buffer, size_t length, int flags) {
    using Send = ssize_t (*)(int, const void*, size_t, int);
    static const auto next = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "send"));
    const ssize_t sent = next(fd, buffer, length, flags);
    const int port = gArmedPort.load();
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (sent > 0 && port != 0 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
        pollfd answer{fd, POLLIN, 0};
        ::poll(&answer, 1, 2000);
    }
    return sent;
}

SlowAfterSend::SlowAfterSend(uint16_t port) {
    gArmedPort.store(port);
}

SlowAfterSend::~SlowAfterSend() {
    gArmedPort.store(0);
}
