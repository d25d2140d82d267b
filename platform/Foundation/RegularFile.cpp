#include "Foundation/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxSize, int* error,
                                           bool followLinks, const char** failedStep) {
    std::string data;
    int fd = -1;
    auto fail = [&](int err, const char* step) -> std::optional<std::string> {
        if (fd >= 0) ::close(fd);
        // The file may hold a secret (a key): no copy of it stays behind.
        explicit_bzero(data.data(), data.size());
        if (error) *error = err;
        if (failedStep) *failedStep = step;
        return std::nullopt;
    };
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) return fail(errno, "open");
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(errno, "open");
    if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "open");
    if (static_cast<std::size_t>(st.st_size) > maxSize) return fail(EFBIG, "open");
    // Read straight into the result, one byte more than the size, so that a
    // file that grew shows.
    const std::size_t cap = maxSize < SIZE_MAX ? maxSize + 1 : maxSize;
    data.resize(std::min(static_cast<std::size_t>(st.st_size) + 1, cap));
    std::size_t used = 0;
    for (;;) {
        if (used == data.size()) {
            if (used > maxSize || used == cap) return fail(EFBIG, "read");
            std::string larger(std::min(std::max<std::size_t>(data.size() * 2, 4096), cap), '\0');
            std::memcpy(larger.data(), data.data(), used);
            explicit_bzero(data.data(), data.size());
            data.swap(larger);
        }
        ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n > 0) {
            used += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0) {
            return fail(errno, "read");
        } else {
            break;
        }
    }
    if (used > maxSize) return fail(EFBIG, "read");
    ::close(fd);
    data.resize(used);
    return data;
}
