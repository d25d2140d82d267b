// Apart from the rest: the kernel's own header of TCP_INFO clashes with
// <netinet/tcp.h>, and only it names the byte counts.
#include "HalvexCore/HalvexSocketConnector.h"

#include <cstddef>
#include <linux/tcp.h>
#include <sys/socket.h>

namespace {
// IPPROTO_TCP, whose header clashes with this one too.
constexpr int kTCPLevel = 6;
} // namespace

std::optional<std::uint64_t> halvexBytesReceived(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (fd < 0 || ::getsockopt(fd, kTCPLevel, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return std::nullopt;
    return info.tcpi_bytes_received;
}
