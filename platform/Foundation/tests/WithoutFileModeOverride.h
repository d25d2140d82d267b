#pragma once
// Lets a test running as root see file modes as a user does.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

// While it lives, the calling thread lacks the capabilities that let root read
// and write past a file's mode (it keeps them in its permitted set and takes
// them back at the end), so a mode-000 file cannot be opened here, as for
// anyone else. Without those capabilities (not root) it changes nothing.
class WithoutFileModeOverride {
public:
    WithoutFileModeOverride() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, saved_, sizeof saved_);
        for (unsigned cap : {unsigned(CAP_DAC_OVERRIDE), unsigned(CAP_DAC_READ_SEARCH)})
            lowered[cap / 32].effective &= ~(1u << (cap % 32));
        changed_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutFileModeOverride() {
        if (changed_) ::syscall(SYS_capset, &header_, saved_);
    }
    WithoutFileModeOverride(const WithoutFileModeOverride&) = delete;
    WithoutFileModeOverride& operator=(const WithoutFileModeOverride&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool changed_ = false;
};

// While it lives, no file this process writes may grow past `bytes` (the
// write fails with EFBIG instead of raising SIGXFSZ): writes fail this way
// even for root, unlike folder modes.
class WithFileSizeLimit {
public:
    explicit WithFileSizeLimit(rlim_t bytes) : handler_(std::signal(SIGXFSZ, SIG_IGN)) {
        if (::getrlimit(RLIMIT_FSIZE, &old_) != 0) return;
        rlimit limited = old_;
        limited.rlim_cur = bytes;
        limited_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~WithFileSizeLimit() {
        if (limited_) ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, handler_);
    }
    WithFileSizeLimit(const WithFileSizeLimit&) = delete;
    WithFileSizeLimit& operator=(const WithFileSizeLimit&) = delete;
    bool limited() const { return limited_; }

private:
    void (*handler_)(int);
    rlimit old_{};
    bool limited_ = false;
};
