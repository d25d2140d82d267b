#pragma once
// The machine's processes as tests look for them in /proc: a server's
// session processes, a login user's shells.

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/types.h>

namespace peers {

// A process's name, parent and real user, from /proc.
struct ProcessInfo {
    std::string name;
    pid_t parent = -1;
    uid_t uid = static_cast<uid_t>(-1);
};

inline std::optional<ProcessInfo> processInfo(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return std::nullopt;
    ProcessInfo info;
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line.substr(line.find(':') + 1));
        if (line.rfind("Name:", 0) == 0) fields >> info.name;
        if (line.rfind("PPid:", 0) == 0) fields >> info.parent;
        if (line.rfind("Uid:", 0) == 0) fields >> info.uid;
    }
    return info;
}

// The processes whose status passes `keep`.
inline std::set<pid_t> processesWhere(const std::function<bool(const ProcessInfo&)>& keep) {
    std::set<pid_t> out;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (auto info = processInfo(pid); info && keep(*info)) out.insert(pid);
    }
    return out;
}

} // namespace peers
