// Port forwardings through sshd on loopback against OpenSSH's own client on
// the same sshd with the same cipher, in the same run, with curl as the
// client of both and an origin HTTP server in this program: a local
// forwarding against `ssh -L`, a remote one against `ssh -R` and the dynamic
// endpoint (curl --socks5-hostname) against `ssh -D`, each with a large body
// down and one up. Our forwardings run in a child process of their own (this
// program again, with --serve), so that each side's CPU time is its process's
// alone, read from /proc before and after every transfer. The figures are
// curl's throughput (bytes over its total time) and the forwarding process's
// CPU seconds per GiB carried; each is the median of several rounds, each
// measurement of ours paired with OpenSSH's right before or after it.

#include "Halvex/HalvexPortForwarding.h"
#include "HalvexCore/HalvexForwardChannel.h"
#include "SessionRecorder.h"
#include "TestServers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

using namespace std::chrono_literals;

namespace {

constexpr const char* kCipher = "aes128-gcm@openssh.com";
constexpr uint64_t kBytes = uint64_t(256) << 20;
constexpr int kDefaultRounds = 9;

// CPU seconds (user and system) a process has used so far, or -1.
double cpuSeconds(pid_t pid) {
    std::string stat = peers::readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 13 && in >> field; ++i) {
    }
    if (!(in >> utime >> stime)) return -1;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

struct Measure {
    double mibps = 0;
    double cpuPerGiB = 0;
};

// One transfer of kBytes with curl, measuring the forwarding process `pid`.
std::optional<Measure> transfer(std::vector<std::string> args, pid_t pid) {
    args.insert(args.begin(), {"curl", "-sS", "--fail", "--max-time", "300", "-o", "/dev/null", "-w",
                               "%{size_download} %{size_upload} %{time_total}"});
    std::string out;
    double before = cpuSeconds(pid);
    if (peers::runProgram(args, {}, &out) != 0) return std::nullopt;
    double after = cpuSeconds(pid);
    std::istringstream in(out);
    double down = 0, up = 0, seconds = 0;
    in >> down >> up >> seconds;
    double bytes = std::max(down, up);
    if (bytes < double(kBytes) || seconds <= 0 || before < 0 || after < 0) return std::nullopt;
    return Measure{bytes / double(1 << 20) / seconds, (after - before) / (bytes / double(1 << 30))};
}

struct Ports {
    uint16_t local = 0, remote = 0, socks = 0;
};

// The curl arguments of each measurement through a set of forwarding ports.
std::vector<std::vector<std::string>> ways(const Ports& p, uint16_t originPort, const std::string& upload) {
    std::string bytes = "/bytes/" + std::to_string(kBytes);
    std::string local = "http://127.0.0.1:" + std::to_string(p.local);
    std::string remote = "http://127.0.0.1:" + std::to_string(p.remote);
    std::string socks = "127.0.0.1:" + std::to_string(p.socks);
    std::string byName = "http://localhost:" + std::to_string(originPort);
    return {
        {local + bytes},
        {"-T", upload, local + "/sink"},
        {remote + bytes},
        {"-T", upload, remote + "/sink"},
        {"--socks5-hostname", socks, byName + bytes},
        {"--socks5-hostname", socks, "-T", upload, byName + "/sink"},
    };
}

const char* const kNames[] = {
    "local forwarding, body down (ssh -L)",  "local forwarding, body up (ssh -L)",
    "remote forwarding, body down (ssh -R)", "remote forwarding, body up (ssh -R)",
    "dynamic, body down (ssh -D)",           "dynamic, body up (ssh -D)",
};
constexpr int kWays = 6;

// --- the child: one login with the three forwardings, until its input ends

class RemoteRoute : public SessionRecorder {
public:
    std::shared_ptr<HalvexPortForwarding> remote = HalvexPortForwarding::make();
    void didOpenForwardChannel(HalvexSession& s,
                               const std::shared_ptr<HalvexForwardChannel>& channel) override {
        SessionRecorder::didOpenForwardChannel(s, channel);
        remote->acceptNewForwardChannel(channel);
    }
};

class Established : public HalvexPortForwardingDelegate, public peers::Recorder {
public:
    void portForwardingDidEstablish(HalvexPortForwarding&) override {
        change([&] { ++established; });
    }
    void establishFailedWithError(HalvexPortForwarding&, const Error& e) override {
        std::fprintf(stderr, "a forwarding failed: %s\n", e.localizedDescription.c_str());
        change([&] { ++failed; });
    }
    int established = 0, failed = 0;
};

int serve(uint16_t sshdPort, const std::string& keyPath, uint16_t originPort, const Ports& ports) {
    auto login = std::make_shared<RemoteRoute>();
    login->chooser = SessionRecorder::keyFile(keyPath);
    auto session = HalvexSession::make(login);
    session->setCiphers(kCipher);
    session->connectToHost("127.0.0.1", sshdPort, "root", 10);
    if (!login->waitAuthenticated(20s)) return 1;
    auto local = HalvexPortForwarding::make();
    auto dynamic = HalvexPortForwarding::make();
    auto& remote = login->remote;
    auto established = std::make_shared<Established>();
    local->setType(0);
    local->port = ports.local;
    local->host = "127.0.0.1";
    local->hostport = originPort;
    remote->setType(1);
    remote->port = ports.remote;
    remote->host = "127.0.0.1";
    remote->hostport = originPort;
    dynamic->setType(2);
    dynamic->port = ports.socks;
    for (auto* f : {&local, &remote, &dynamic}) {
        (*f)->setDelegate(established);
        if ((*f)->establishWithSession(session)) return 1;
    }
    if (!established->waitFor([&] { return established->established + established->failed == 3; }) ||
        established->failed)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    local->destroy();
    remote->destroy();
    dynamic->destroy();
    session->disconnect();
    login->waitDisconnect(20s);
    return 0;
}

// The child as seen from here: started with --serve, ready once it says so,
// ended by closing its input.
class Ours {
public:
    Ours(peers::SSHD& sshd, uint16_t originPort, const Ports& ports) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> args = {"/proc/self/exe",
                                         "--serve",
                                         std::to_string(sshd.port),
                                         sshd.dir.path + "/id_ed25519",
                                         std::to_string(originPort),
                                         std::to_string(ports.local),
                                         std::to_string(ports.remote),
                                         std::to_string(ports.socks)};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        if (rc != 0) {
            pid_ = -1;
            ::close(out[0]);
            return;
        }
        std::string said;
        char buf[64];
        ssize_t n;
        while (said.find('\n') == std::string::npos && (n = ::read(out[0], buf, sizeof buf)) > 0)
            said.append(buf, static_cast<size_t>(n));
        ::close(out[0]);
        ok_ = said == "ready\n";
    }
    ~Ours() {
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    Ours(const Ours&) = delete;
    Ours& operator=(const Ours&) = delete;
    bool ok() const { return ok_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool ok_ = false;
};

Ports freePorts() {
    return {peers::freePort(), peers::freePort(), peers::freePort()};
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 8 && std::strcmp(argv[1], "--serve") == 0) {
        auto port = [&](int i) { return static_cast<uint16_t>(std::stoul(argv[i])); };
        return serve(port(2), argv[3], port(4), {port(5), port(6), port(7)});
    }
    int rounds = kDefaultRounds;
    std::string only; // measure only the ways whose name contains this
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--only") == 0) {
            only = argv[i + 1];
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--only TEXT]\n", argv[0]);
            return 2;
        }
    }
    peers::SSHD sshd;
    if (!sshd.start()) {
        std::fprintf(stderr, "sshd did not start (run as root with openssh-server installed)\n");
        return 1;
    }
    peers::HTTPOrigin origin;
    peers::TempDir scratch;
    std::string upload = scratch.path + "/upload";
    {
        std::string body;
        body.reserve(kBytes);
        for (uint64_t off = 0; off < kBytes; off += 1 << 20)
            body += peers::patternView(off, 1 << 20);
        peers::writeFile(upload, body);
    }
    std::vector<Measure> mine[kWays], theirs[kWays];
    for (int round = 0; round < rounds; ++round) {
        Ports a, b;
        std::optional<Ours> ours;
        std::optional<peers::OpenSSHClient> ssh;
        // A port that another program takes meanwhile fails a start: it is
        // tried again with others.
        bool started = false;
        for (int attempt = 0; attempt < 3 && !started; ++attempt) {
            ssh.reset();
            ours.reset();
            a = freePorts();
            b = freePorts();
            ours.emplace(sshd, origin.port, a);
            std::string target = ":127.0.0.1:" + std::to_string(origin.port);
            ssh.emplace(sshd, kCipher,
                        std::vector<std::string>{"-L", std::to_string(b.local) + target, "-R",
                                                 std::to_string(b.remote) + target, "-D",
                                                 std::to_string(b.socks)});
            // ssh -R is granted after the local listener opens: both are
            // waited for.
            int local = ssh->connectWhenListening(b.local);
            int remote = local >= 0 ? ssh->connectWhenListening(b.remote) : -1;
            started = ours->ok() && local >= 0 && remote >= 0;
            if (!started)
                std::fprintf(stderr, "round %d: the forwardings did not start (ours %s, OpenSSH %s)\n",
                             round + 1, ours->ok() ? "ok" : "failed", remote >= 0 ? "ok" : "failed");
            for (int fd : {local, remote})
                if (fd >= 0) ::close(fd);
        }
        if (!started) return 1;
        auto x = ways(a, origin.port, upload), y = ways(b, origin.port, upload);
        for (int i = 0; i < kWays; ++i) {
            if (std::string(kNames[i]).find(only) == std::string::npos) continue;
            // Who goes first changes every round, so that a drift in the load
            // favours neither.
            std::optional<Measure> m, t;
            if (round % 2) {
                t = transfer(y[i], ssh->pid());
                m = transfer(x[i], ours->pid());
            } else {
                m = transfer(x[i], ours->pid());
                t = transfer(y[i], ssh->pid());
            }
            if (!m || !t) {
                std::fprintf(stderr, "round %d, %s failed (ours %s, OpenSSH %s)\n", round + 1, kNames[i],
                             m ? "ok" : "failed", t ? "ok" : "failed");
                return 1;
            }
            std::printf("round %d, %s: HalvexPortForwarding %.1f MiB/s %.2f CPU s/GiB, OpenSSH %.1f MiB/s "
                        "%.2f CPU s/GiB\n",
                        round + 1, kNames[i], m->mibps, m->cpuPerGiB, t->mibps, t->cpuPerGiB);
            std::fflush(stdout);
            mine[i].push_back(*m);
            theirs[i].push_back(*t);
        }
    }
    std::printf(
        "port forwarding through sshd, %s, %llu MiB per transfer, curl as the client, median of %d:\n",
        kCipher, static_cast<unsigned long long>(kBytes >> 20), rounds);
    auto median = [](const std::vector<Measure>& v, double Measure::*field) {
        std::vector<double> values;
        for (auto& m : v)
            values.push_back(m.*field);
        return peers::median(values);
    };
    for (int i = 0; i < kWays; ++i) {
        if (mine[i].empty()) continue;
        double m = median(mine[i], &Measure::mibps), t = median(theirs[i], &Measure::mibps);
        double mc = median(mine[i], &Measure::cpuPerGiB), tc = median(theirs[i], &Measure::cpuPerGiB);
        std::printf("  %s: HalvexPortForwarding %.1f MiB/s, OpenSSH %.1f MiB/s, ratio %.2f (target >= 0.90); "
                    "CPU s/GiB HalvexPortForwarding %.2f, OpenSSH %.2f, ratio %.2f (target <= 1.50)\n",
                    kNames[i], m, t, m / t, mc, tc, tc > 0 ? mc / tc : 0.0);
    }
    return 0;
}
