#include "HalvexCore/HalvexSessionCore.h"

#include "HalvexCore/HalvexCoreErrors.h"
#include "HalvexCore/HalvexForwardChannel.h"
#include "HalvexCore/HalvexHostKeyParser.h"
#include "HalvexCore/HalvexPrivateKeyParser.h"
#include "HalvexCore/HalvexShellChannel.h"

#include <libssh/server.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Keep-alive: TCP probes start after this long without traffic and repeat at
// the same pace; the profile's count of unanswered probes ends the connection.
// They reach only the first hop; the SSH requests (keepAlive) reach the
// server, at the same pace.
constexpr int kKeepAliveSeconds = 15;
std::atomic<long long> gKeepAliveMs{kKeepAliveSeconds * 1000LL};

// libssh reads at most 4 KiB from the socket per poll: a round of the loop
// takes up to this many reads while more is waiting, and a channel's bytes
// go to its delegate once this much has gathered, else at the round's end.
constexpr int kReadsPerRound = 64;
constexpr uint32_t kGathered = 128 * 1024;

Error makeError(long code, std::string text) {
    return Error(HalvexCoreErrorDomain, code, std::move(text));
}

std::string libsshError(ssh_session s) {
    const char* e = s ? ssh_get_error(s) : nullptr;
    return e && *e ? e : "unknown error";
}

std::vector<std::string> methodNames(int bits) {
    std::vector<std::string> names;
    if (bits & SSH_AUTH_METHOD_PUBLICKEY) names.emplace_back("publickey");
    if (bits & SSH_AUTH_METHOD_PASSWORD) names.emplace_back("password");
    if (bits & SSH_AUTH_METHOD_INTERACTIVE) names.emplace_back("keyboard-interactive");
    if (bits & SSH_AUTH_METHOD_HOSTBASED) names.emplace_back("hostbased");
    if (bits & SSH_AUTH_METHOD_GSSAPI_MIC) names.emplace_back("gssapi-with-mic");
    return names;
}

// Session threads are detached (a session may be let go from its own
// delegate's call), yet the process must not run OpenSSL's clean-up at exit
// while one is still on its way out: exit waits for them, a few seconds at
// most. Never destroyed, as threads may outlive static destruction.
struct LiveThreads {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};
LiveThreads& liveThreads() {
    static LiveThreads* threads = new LiveThreads;
    return *threads;
}

void waitForLiveThreads() {
    LiveThreads& t = liveThreads();
    std::unique_lock lock(t.mutex);
    t.ended.wait_for(lock, std::chrono::seconds(5), [&] { return t.count == 0; });
}

// Counts a thread from its start until it has let go of OpenSSL.
class LiveThread {
public:
    LiveThread() {
        static std::once_flag once;
        std::call_once(once, [] {
            // OpenSSL's own exit handler first, so that ours, registered
            // after it, runs before it.
            OPENSSL_init_crypto(0, nullptr);
            std::atexit(waitForLiveThreads);
        });
        std::lock_guard lock(liveThreads().mutex);
        ++liveThreads().count;
    }
    ~LiveThread() {
        OPENSSL_thread_stop();
        LiveThreads& t = liveThreads();
        std::lock_guard lock(t.mutex);
        if (--t.count == 0) t.ended.notify_all();
    }
    LiveThread(const LiveThread&) = delete;
    LiveThread& operator=(const LiveThread&) = delete;
};

void wipe(std::string& s) {
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
    s.clear();
}

} // namespace

HalvexSessionCore::HalvexSessionCore() {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HalvexSessionCore::~HalvexSessionCore() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void HalvexSessionCore::wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void HalvexSessionCore::requestDisconnect() {
    disconnectRequested_.store(true);
    wake();
}

void HalvexSessionCore::post(Command command) {
    {
        std::lock_guard lock(mutex);
        if (!ended_) {
            commands_.push_back(std::move(command));
            wake();
            return;
        }
    }
    // The attempt is over: the request fails, reported off the caller's stack.
    auto self = shared_from_this();
    std::thread([self, c = std::move(command)]() mutable {
        LiveThread live;
        self->reject(c, true);
        self.reset();
    }).detach();
}

void HalvexSessionCore::start() {
    auto self = shared_from_this();
    try {
        std::thread([self]() mutable {
            LiveThread live;
            self->run();
            self.reset(); // the session's last reference may go here, while counted
        }).detach();
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(mutex);
            ended_ = true;
        }
        withDelegate([&](HalvexSessionDelegate& d, HalvexSession& s) {
            d.didDisconnectWithError(s,
                                     makeError(HalvexCoreErrorConnect,
                                               std::string("Could not start the connection: ") + e.what()));
        });
    }
}

template <class F>
void HalvexSessionCore::withDelegate(F&& f) {
    std::shared_ptr<HalvexSession> session = owner.lock();
    std::shared_ptr<HalvexSessionDelegate> d;
    {
        std::lock_guard lock(mutex);
        d = delegate.lock();
    }
    if (session && d) f(*d, *session);
}

template <class F>
void HalvexSessionCore::withChannelDelegate(HalvexChannel& channel, F&& f) {
    if (auto d = channel.delegate()) f(*d);
}

void HalvexSessionCore::log(int level, const std::string& message) {
    const HalvexLogSink* sink = nullptr;
    switch (level) {
    case 0:
        sink = &cfg_.logDebug;
        break;
    case 1:
        sink = &cfg_.logInfo;
        break;
    case 2:
        sink = &cfg_.logWarn;
        break;
    case 3:
        sink = &cfg_.logError;
        break;
    default:
        sink = &cfg_.logFatal;
        break;
    }
    if (*sink) (*sink)(message);
}

void HalvexSessionCore::onLibsshLog(int priority, const char* function, const char* message, void* userdata) {
    auto* core = static_cast<HalvexSessionCore*>(userdata);
    if (!core || !message) return;
    if (core->naming_ && !core->naming_->localId) {
        constexpr std::string_view creating = "Creating a channel ";
        std::string_view text = message;
        if (size_t at = text.find(creating); at != std::string_view::npos) {
            unsigned long id = 0;
            if (std::sscanf(message + at + creating.size(), "%lu", &id) == 1)
                core->naming_->localId = static_cast<uint32_t>(id);
        }
    }
    std::string_view from = function ? function : "";
    if (core->keepAliveCall_.watching && from == "ssh_global_request") {
        std::string_view text = message;
        if (text.find("Sent a SSH_MSG_GLOBAL_REQUEST") != std::string_view::npos)
            core->keepAliveCall_.sent = true;
        else if (text.find("Global request ") != std::string_view::npos)
            core->keepAliveCall_.answered = true;
    }
    // Host keys are checked by the delegate, never against libssh's known-hosts
    // files: what libssh says about those files is noise here.
    if (from.rfind("ssh_known_hosts", 0) == 0 || from == "ssh_strict_fopen") return;
    // libssh: 1 warnings and rare events, 2 protocol progress, above that detail.
    bool warning = priority <= SSH_LOG_WARN;
    // A global request libssh does not know (sshd's host keys, keep-alives)
    // is answered as it should be; its "Invalid ..." is no warning.
    if (from == "ssh_packet_global_request") warning = false;
    // Once logged in, protocol progress is noise (a window line for every few
    // KB sent) in a log that lives as long as the page.
    if (!warning && core->authenticated_) return;
    core->log(warning ? 2 : 0, message);
}

int HalvexSessionCore::onWake(socket_t fd, int, void*) {
    uint64_t v;
    while (::read(fd, &v, sizeof v) > 0) {
    }
    return 0;
}

void HalvexSessionCore::run() {
    {
        std::lock_guard lock(mutex);
        cfg_ = config;
    }
    // libssh's log callback and level are per thread: this thread's are ours.
    ssh_set_log_userdata(this);
    ssh_set_log_callback(&HalvexSessionCore::onLibsshLog);
    ssh_set_log_level(cfg_.logDebug ? SSH_LOG_PROTOCOL : SSH_LOG_WARN);

    std::optional<Error> error = attempt();
    if (disconnectRequested_.load()) error.reset();
    if (error) log(0, "Connection ended: " + error->localizedDescription);
    teardown(error);
    withDelegate([&](HalvexSessionDelegate& d, HalvexSession& s) { d.didDisconnectWithError(s, error); });
    ssh_set_log_callback(nullptr);
    ssh_set_log_userdata(nullptr);
}

bool HalvexSessionCore::pollOnce(int timeoutMs) {
    int rc = ssh_event_dopoll(event_, timeoutMs);
    return rc != SSH_ERROR || errno == EINTR;
}

// One wait of the handshake: false when it must stop (error set, or a
// disconnect was asked for, error left empty).
bool HalvexSessionCore::waitStep(std::optional<Clock::time_point> deadline, std::optional<Error>& error,
                                 const char* what) {
    if (disconnectRequested_.load()) return false;
    int timeout = 1000;
    if (deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0) {
            error = makeError(HalvexCoreErrorConnect, std::string("Connection timed out ") + what);
            return false;
        }
        timeout = static_cast<int>(std::min<long long>(left, 1000));
    }
    pollOnce(timeout);
    if (disconnectRequested_.load()) return false;
    // libssh keeps answering "again" on a session whose socket has gone.
    if (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) {
        lastReason_ = closedReason();
        error = makeError(HalvexCoreErrorProtocol, "Connection to " + cfg_.host + " closed: " + lastReason_);
        return false;
    }
    return true;
}

std::optional<Error> HalvexSessionCore::attempt() {
    const Config& c = cfg_;
    std::optional<Clock::time_point> deadline;
    if (c.timeout > 0)
        deadline = Clock::now() +
                   std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(c.timeout));
    if (c.host.empty()) return makeError(HalvexCoreErrorConfiguration, "No host name is given");
    if (c.host.find('@') != std::string::npos)
        return makeError(HalvexCoreErrorConfiguration, "The host name “" + c.host + "” is not valid");

    session_ = ssh_new();
    if (!session_) return makeError(HalvexCoreErrorProtocol, "Could not create an SSH session");
    int no = 0, yes = 1;
    unsigned int port = c.port;
    int verbosity = c.logDebug ? SSH_LOG_PROTOCOL : SSH_LOG_WARN;
    // Only the settings given here count: no configuration files.
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(session_, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    if (ssh_options_set(session_, SSH_OPTIONS_HOST, c.host.c_str()) < 0)
        return makeError(HalvexCoreErrorConfiguration, "The host name “" + c.host + "” is not valid");
    if (!c.user.empty() && ssh_options_set(session_, SSH_OPTIONS_USER, c.user.c_str()) < 0)
        return makeError(HalvexCoreErrorConfiguration, "The user name “" + c.user + "” is not valid");
    ssh_options_set(session_, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session_, SSH_OPTIONS_NODELAY, &yes);
    ssh_options_set(session_, SSH_OPTIONS_COMPRESSION, c.compression ? "yes" : "no");
    auto list = [&](const std::string& value, std::initializer_list<ssh_options_e> opts,
                    const char* what) -> std::optional<Error> {
        if (value.empty()) return std::nullopt;
        for (auto o : opts)
            if (ssh_options_set(session_, o, value.c_str()) < 0)
                return makeError(HalvexCoreErrorConfiguration,
                                 std::string("The ") + what + " list “" + value +
                                     "” cannot be used: " + libsshError(session_));
        return std::nullopt;
    };
    if (auto e = list(c.ciphers, {SSH_OPTIONS_CIPHERS_C_S, SSH_OPTIONS_CIPHERS_S_C}, "cipher")) return e;
    if (auto e = list(c.hostKeyAlgorithms, {SSH_OPTIONS_HOSTKEYS}, "host key algorithm")) return e;
    if (auto e = list(c.keyExchangeAlgorithms, {SSH_OPTIONS_KEY_EXCHANGE}, "key exchange algorithm"))
        return e;

    // Our own socket (and proxy), then libssh over it.
    HalvexConnectRequest request;
    request.host = c.host;
    request.port = c.port;
    request.interfaceName = c.interfaceName;
    request.ipv4 = c.ipv4;
    request.ipv6 = c.ipv6;
    request.deadline = deadline;
    request.proxyEnabled = c.proxyEnabled;
    request.proxyType = c.proxyType;
    request.proxyHost = c.proxyHost;
    request.proxyPort = c.proxyPort;
    request.proxyAuth = c.proxyAuth;
    request.proxyUser = c.proxyUser;
    request.proxyPassword = c.proxyPassword;
    HalvexSocketConnector connector(
        wakeFd_, [this] { return disconnectRequested_.load(); },
        [this](int level, const std::string& m) { log(level, m); });
    Error connectError;
    if (!connector.connect(request, socket_, &connectError)) return connectError;
    if (struct stat st{}; fstat(socket_.fd, &st) == 0) {
        socketDevice_ = st.st_dev;
        socketInode_ = st.st_ino;
    }
    {
        std::lock_guard lock(mutex);
        hostIP = socket_.hostIP;
    }
    if (c.proxyEnabled)
        log(0, "Connected to the proxy " + c.proxyHost + " port " + std::to_string(c.proxyPort));
    if (c.serverAliveCountMax > 0) {
        int idle = kKeepAliveSeconds, count = static_cast<int>(std::min<long>(c.serverAliveCountMax, 1000));
        unsigned userTimeout = static_cast<unsigned>(kKeepAliveSeconds * 1000 * (count + 1));
        setsockopt(socket_.tcpFd, SOL_SOCKET, SO_KEEPALIVE, &yes, sizeof yes);
        setsockopt(socket_.tcpFd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        setsockopt(socket_.tcpFd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
        setsockopt(socket_.tcpFd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
        setsockopt(socket_.tcpFd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
    }
    socket_t fd = socket_.fd;
    ssh_options_set(session_, SSH_OPTIONS_FD, &fd);
    ssh_set_blocking(session_, 0);

    event_ = ssh_event_new();
    if (!event_ || ssh_event_add_fd(event_, wakeFd_, POLLIN, &HalvexSessionCore::onWake, this) != SSH_OK)
        return makeError(HalvexCoreErrorProtocol, "Could not set up the connection's event loop");

    std::optional<Error> error;
    fdGivenToLibssh_ = true;
    int rc = ssh_connect(session_);
    while (rc == SSH_AGAIN) {
        if (!sessionInEvent_) {
            ssh_event_add_session(event_, session_);
            sessionInEvent_ = true;
        }
        if (!waitStep(deadline, error, "during the SSH handshake")) {
            if (error && error->code == HalvexCoreErrorProtocol) return handshakeFailure(lastReason_);
            return error;
        }
        rc = ssh_connect(session_);
    }
    if (rc != SSH_OK) return handshakeFailure(closedReason());
    if (!sessionInEvent_) {
        ssh_event_add_session(event_, session_);
        sessionInEvent_ = true;
    }
    if (const char* banner = ssh_get_serverbanner(session_))
        log(1, std::string("Remote software version ") + banner);
    if (const char* cipher = ssh_get_cipher_out(session_)) log(1, std::string("Cipher ") + cipher);

    // The host key, offered before anything else is sent.
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session_, &key) != SSH_OK || !key)
        return makeError(HalvexCoreErrorProtocol, "The server sent no host key");
    Error keyError;
    auto parser = HalvexHostKeyParser::parserFromKey(key, &keyError);
    ssh_key_free(key);
    if (!parser) return makeError(HalvexCoreErrorProtocol, keyError.localizedDescription);
    bool accepted = true;
    withDelegate([&](HalvexSessionDelegate& d, HalvexSession& s) {
        accepted = d.shouldConnectWithHostKey(s, parser);
    });
    if (disconnectRequested_.load()) return std::nullopt;
    if (!accepted)
        return makeError(HalvexCoreErrorHostKeyRefused,
                         "Host key verification failed: the " + parser->typeName() + " host key " +
                             parser->fingerprint() + " of " + c.host + " was refused");
    withDelegate([&](HalvexSessionDelegate& d, HalvexSession& s) { d.didConnectToHost(s, c.host, c.port); });
    if (disconnectRequested_.load()) return std::nullopt;

    if (auto e = authenticate()) return e;
    if (disconnectRequested_.load()) return std::nullopt;
    authenticated_ = true;
    withDelegate([&](HalvexSessionDelegate& d, HalvexSession& s) { d.didAuthenticateUser(s, c.user); });
    return mainLoop();
}

// Why the session closed: the server's disconnect message, else libssh's
// error. (Asking libssh for the message replaces its error text, so the error
// is read first.)
std::string HalvexSessionCore::closedReason() {
    std::string why = libsshError(session_);
    if (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) {
        const char* message = ssh_get_disconnect_message(session_);
        if (message && *message) return message;
    }
    return why;
}

Error HalvexSessionCore::handshakeFailure(const std::string& reason) {
    // Algorithms that the server and the settings have no name in common for
    // will not match on a retry either; the server may say so first.
    for (const char* text : {"no match for method", "kex error", "Unable to negotiate", "no matching"})
        if (reason.find(text) != std::string::npos)
            return makeError(HalvexCoreErrorConfiguration, "SSH algorithm negotiation failed: " + reason);
    return makeError(HalvexCoreErrorProtocol, "SSH connection to " + cfg_.host + " failed: " + reason);
}

void HalvexSessionCore::reportBanner() {
    if (bannerReported_) return;
    char* banner = ssh_get_issue_banner(session_);
    if (!banner) return;
    bannerReported_ = true;
    std::string text = banner;
    ssh_string_free_char(banner);
    withDelegate([&](HalvexSessionDelegate& d, HalvexSession& s) { d.didReceiveIssueBanner(s, text); });
}

std::optional<Error> HalvexSessionCore::authenticate() {
    std::optional<Error> error;
    int rc = ssh_userauth_none(session_, nullptr);
    while (rc == SSH_AUTH_AGAIN) {
        if (!waitStep(std::nullopt, error, "")) return error;
        rc = ssh_userauth_none(session_, nullptr);
    }
    reportBanner();
    bool partial = false;
    while (true) {
        if (rc == SSH_AUTH_SUCCESS) return std::nullopt;
        if (rc == SSH_AUTH_ERROR)
            return makeError(HalvexCoreErrorProtocol, "Authentication broke off: " + libsshError(session_));
        std::vector<std::string> methods = methodNames(ssh_userauth_list(session_, nullptr));
        {
            std::lock_guard lock(mutex);
            authChoice = AuthChoice{};
        }
        std::optional<Error> chosenError;
        withDelegate([&](HalvexSessionDelegate& d, HalvexSession& s) {
            chosenError = d.authenticateWithAllowedMethods(s, methods, partial);
        });
        if (disconnectRequested_.load()) return std::nullopt;
        if (chosenError) return chosenError;
        AuthChoice choice;
        {
            std::lock_guard lock(mutex);
            choice = std::move(authChoice);
            authChoice = AuthChoice{};
        }
        if (choice.kind == AuthChoice::Kind::None)
            return makeError(HalvexCoreErrorAuthentication, "No authentication method was chosen");
        if (auto e = runAuthChoice(choice, rc)) return e;
        if (disconnectRequested_.load()) return std::nullopt;
        reportBanner();
        if (rc == SSH_AUTH_PARTIAL) {
            partial = true;
            continue;
        }
        if (rc == SSH_AUTH_DENIED) {
            const char* what = choice.kind == AuthChoice::Kind::Password      ? "password"
                               : choice.kind == AuthChoice::Kind::Interactive ? "keyboard-interactive"
                                                                              : "public key";
            return makeError(HalvexCoreErrorAuthentication,
                             std::string("Authentication failed: the server denied the ") + what +
                                 " login of “" + cfg_.user + "”");
        }
    }
}

std::optional<Error> HalvexSessionCore::runAuthChoice(AuthChoice& choice, int& rc) {
    std::optional<Error> error;
    auto repeat = [&](auto call) {
        rc = call();
        while (rc == SSH_AUTH_AGAIN) {
            if (!waitStep(std::nullopt, error, "")) return false;
            rc = call();
        }
        return true;
    };
    switch (choice.kind) {
    case AuthChoice::Kind::Password: {
        std::string password = choice.password ? choice.password() : std::string();
        if (disconnectRequested_.load()) return std::nullopt;
        bool ok = repeat([&] { return ssh_userauth_password(session_, nullptr, password.c_str()); });
        wipe(password);
        if (!ok) return error;
        break;
    }
    case AuthChoice::Kind::KeyText: {
        ssh_key key = nullptr;
        int irc = ssh_pki_import_privkey_base64(choice.keyText.c_str(), nullptr, nullptr, nullptr, &key);
        wipe(choice.keyText);
        if (irc != SSH_OK || !key)
            return makeError(HalvexCoreErrorConfiguration, "The private key could not be read");
        bool ok = repeat([&] { return ssh_userauth_publickey(session_, nullptr, key); });
        ssh_key_free(key);
        if (!ok) return error;
        break;
    }
    case AuthChoice::Kind::KeyParser: {
        if (!choice.keyParser || !choice.keyParser->key() || !ssh_key_is_private(choice.keyParser->key()))
            return makeError(HalvexCoreErrorConfiguration, "The private key could not be read");
        if (!repeat([&] { return ssh_userauth_publickey(session_, nullptr, choice.keyParser->key()); }))
            return error;
        break;
    }
    case AuthChoice::Kind::Interactive: {
        if (!repeat([&] { return ssh_userauth_kbdint(session_, nullptr, nullptr); })) return error;
        long index = 0;
        int rounds = 0;
        while (rc == SSH_AUTH_INFO) {
            if (++rounds > 64)
                return makeError(HalvexCoreErrorAuthentication, "Too many keyboard-interactive rounds");
            HalvexInteractiveRequest req;
            const char* name = ssh_userauth_kbdint_getname(session_);
            const char* instruction = ssh_userauth_kbdint_getinstruction(session_);
            req.name = name ? name : "";
            req.instruction = instruction ? instruction : "";
            int n = ssh_userauth_kbdint_getnprompts(session_);
            for (int i = 0; i < n; ++i) {
                char echo = 0;
                const char* p = ssh_userauth_kbdint_getprompt(session_, static_cast<unsigned>(i), &echo);
                req.prompts.push_back({p ? p : "", echo != 0});
            }
            // A round without prompts is answered at once; only rounds with
            // prompts reach the user and count as requests.
            if (n > 0) {
                req.index = index++;
                withDelegate([&](HalvexSessionDelegate& d, HalvexSession& s) {
                    d.keyboardInteractiveRequest(s, req);
                });
                std::vector<std::string> answers;
                if (choice.interactive)
                    answers = choice.interactive(req.index, req.name, req.instruction, req.prompts);
                if (disconnectRequested_.load()) return std::nullopt;
                for (int i = 0; i < n; ++i) {
                    std::string a =
                        static_cast<size_t>(i) < answers.size() ? answers[static_cast<size_t>(i)] : "";
                    ssh_userauth_kbdint_setanswer(session_, static_cast<unsigned>(i), a.c_str());
                    wipe(a);
                }
                for (auto& a : answers)
                    wipe(a);
            }
            if (!repeat([&] { return ssh_userauth_kbdint(session_, nullptr, nullptr); })) return error;
        }
        break;
    }
    case AuthChoice::Kind::None:
        break;
    }
    return std::nullopt;
}

void HalvexSessionCore::setKeepAliveInterval(std::chrono::milliseconds interval) {
    gKeepAliveMs.store(interval.count() > 0 ? interval.count() : kKeepAliveSeconds * 1000LL);
}

// A path that stalls while its first hop still acknowledges (a stuck proxy or
// NAT box) is never noticed by TCP: once nothing has come from the server for
// an interval, a request that wants an answer goes through the connection, and
// another each interval after; anything that comes in counts as the answer.
// What came in is libssh's count of the bytes it read, looked at each round;
// only once the interval is up is the socket asked whether bytes wait unread.
std::optional<Error> HalvexSessionCore::keepAlive() {
    if (cfg_.serverAliveCountMax <= 0) return std::nullopt;
    const auto now = Clock::now();
    const auto heard = [&] {
        bytesIn_ = received_.in_bytes;
        lastHeard_ = now;
        unanswered_ = 0;
        return std::nullopt;
    };
    if (received_.in_bytes != bytesIn_) return heard();
    const std::chrono::milliseconds interval(gKeepAliveMs.load());
    if (now < lastHeard_ + interval * (unanswered_ + 1)) return std::nullopt;
    pollfd waiting{ssh_get_fd(session_), POLLIN, 0};
    if (waiting.fd >= 0 && ::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN)) return heard();
    if (unanswered_ >= cfg_.serverAliveCountMax)
        return makeError(HalvexCoreErrorConnect,
                         "Connection to " + cfg_.host + " timed out: the server left " +
                             std::to_string(unanswered_) + " keep-alive requests unanswered");
    // While a forward request waits for its answer, or the last keep-alive
    // still does, no request goes out: the count goes on all the same.
    if (!forwardInFlight_) {
        if (keepAliveOwed_) callKeepAlive();
        if (!keepAliveOwed_) callKeepAlive();
    }
    ++unanswered_;
    log(0, "No data from the server for " + std::to_string(interval.count() * unanswered_ / 1000) +
               " s: keep-alive request " + std::to_string(unanswered_));
    return std::nullopt;
}

// libssh keeps one state for global requests and answers a call from it:
// from idle a call sends its request; while a request is out, or its answer
// has come, a call only takes that answer and sends nothing, so a call must
// never take another request's answer. ssh_send_keepalive tells neither what
// it did nor what it took, and the answer may come within the very call that
// sends: what libssh logs during the call says both. Keep-alives and forward
// requests therefore never share the state: each waits until the other's
// answer is taken.
void HalvexSessionCore::callKeepAlive() {
    const int level = ssh_get_log_level();
    if (level < SSH_LOG_PACKET) ssh_set_log_level(SSH_LOG_PACKET);
    keepAliveCall_ = KeepAliveCall{.watching = true};
    ssh_send_keepalive(session_);
    keepAliveCall_.watching = false;
    ssh_set_log_level(level);
    if (keepAliveCall_.sent) keepAliveOwed_ = true;
    if (keepAliveCall_.answered) keepAliveOwed_ = false;
}

std::optional<Error> HalvexSessionCore::mainLoop() {
    ssh_set_message_callback(session_, &HalvexSessionCore::onMessage, this);
    received_ = {};
    ssh_set_counters(session_, &received_, nullptr);
    bytesIn_ = 0;
    lastHeard_ = Clock::now();
    while (true) {
        std::deque<Command> batch;
        {
            std::lock_guard lock(mutex);
            batch.swap(commands_);
        }
        for (auto& command : batch)
            execute(command);
        if (disconnectRequested_.load()) return std::nullopt;
        serviceForwards();
        noteRefusal();
        acceptForwardChannels();
        for (size_t i = 0; i < channels_.size(); ++i) {
            serviceChannel(channels_[i]);
            noteRefusal();
        }
        // A shell that the server ended (not one we closed) ends the session:
        // nothing is left to show, and the server's session must not linger.
        // When the server told how its program ended, the end is for good;
        // a shell closed without that (a server going away) is a dropped
        // connection, which the controller retries like any other.
        // A shell the server refuses to open ends it the same way, for good:
        // the same server would refuse it again.
        bool shellEnded = false, shellDropped = false;
        std::optional<std::string> shellRefused;
        std::erase_if(channels_, [&](const std::shared_ptr<HalvexChannel>& ch) {
            const HalvexChannelIO& io = *ch->io_;
            if (io.phase != HalvexChannelIO::Phase::Closed) return false;
            if (io.kind == HalvexChannelIO::Kind::Shell && io.remoteEOF && !ch->closeRequested_.load())
                (io.exitReported ? shellEnded : shellDropped) = true;
            if (io.shellRefused && !shellRefused) shellRefused = io.shellRefused;
            return true;
        });
        if (shellRefused) return makeError(HalvexCoreErrorShellRefused, *shellRefused);
        if (shellEnded) return makeError(HalvexCoreErrorShellEnded, "The shell on the server has ended");
        if (shellDropped)
            return makeError(HalvexCoreErrorProtocol,
                             "The server closed the shell channel without telling how the shell ended");
        int status = ssh_get_status(session_);
        if (!ssh_is_connected(session_) || (status & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
            return makeError(HalvexCoreErrorProtocol,
                             "Connection to " + cfg_.host + " closed: " + closedReason());
        }
        if (auto timedOut = keepAlive()) return timedOut;
        pollOnce(static_cast<int>(std::min<long long>(1000, gKeepAliveMs.load())));
        noteRefusal();
        // While more is waiting, take it before the next round over the
        // channels.
        for (int i = 1; i < kReadsPerRound && ssh_event_dopoll(event_, 0) == SSH_OK; ++i)
            noteRefusal();
    }
}

void HalvexSessionCore::execute(Command& command) {
    auto& ch = command.channel;
    switch (command.type) {
    case Command::Type::Open:
        channels_.push_back(ch);
        break;
    case Command::Type::Close:
        if (ch->io_->phase != HalvexChannelIO::Phase::Closed) ch->io_->closing = true;
        break;
    case Command::Type::Resize:
        ch->io_->pendingResize = std::make_pair(command.columns, command.rows);
        break;
    case Command::Type::Deliver:
        // A new delegate or resumed reading: serviceChannel hands over what
        // was kept.
        break;
    case Command::Type::Forward:
    case Command::Type::CancelForward:
        forwards_.push_back(std::move(command));
        break;
    }
}

// A request that can no longer be carried out: channels close with an error
// (none when the client ended the session), forward requests fail.
void HalvexSessionCore::reject(Command& command, bool ended) {
    bool forward = command.type == Command::Type::Forward || command.type == Command::Type::CancelForward;
    std::optional<Error> why;
    if (!disconnectRequested_.load() || forward)
        why = makeError(forward ? HalvexCoreErrorForward : HalvexCoreErrorChannel,
                        ended ? "The session has ended"
                              : "The session ended before the request was carried out");
    if (forward) {
        if (command.completion) command.completion(false, 0, why);
        return;
    }
    if (command.type != Command::Type::Open) return;
    auto& ch = command.channel;
    ch->open_.store(false);
    ch->finished_.store(true);
    ch->dropQueuedWrites();
    if (ch->io_->phase == HalvexChannelIO::Phase::Closed) return;
    ch->io_->phase = HalvexChannelIO::Phase::Closed;
    withChannelDelegate(*ch, [&](HalvexChannelDelegate& d) { d.channelDidClose(*ch, why); });
}

void HalvexSessionCore::attachCallbacks(HalvexChannel* channel) {
    auto& io = *channel->io_;
    io.callbacks = {};
    io.callbacks.userdata = channel;
    io.callbacks.channel_data_function = &HalvexSessionCore::onChannelData;
    io.callbacks.channel_close_function = &HalvexSessionCore::onChannelClose;
    io.callbacks.channel_eof_function = &HalvexSessionCore::onChannelEOF;
    io.callbacks.channel_exit_status_function = [](ssh_session, ssh_channel, int, void* userdata) {
        static_cast<HalvexChannel*>(userdata)->io_->exitReported = true;
    };
    io.callbacks.channel_exit_signal_function = [](ssh_session, ssh_channel, const char*, int, const char*,
                                                   const char*, void* userdata) {
        static_cast<HalvexChannel*>(userdata)->io_->exitReported = true;
    };
    ssh_callbacks_init(&io.callbacks);
    ssh_add_channel_callbacks(io.channel, &io.callbacks);
}

// libssh hands over everything buffered for the stream (what was kept before
// included) and keeps what is not taken; only what is taken frees window.
// Packets are gathered there: the delegate gets what a round of reading
// brought in one call at the round's end (serviceChannel), or at once when
// a lot has come, rather than a call per packet.
int HalvexSessionCore::onChannelData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr,
                                     void* userdata) {
    auto* channel = static_cast<HalvexChannel*>(userdata);
    auto& held = channel->io_->held[isStderr ? 1 : 0];
    held = 0;
    if (channel->closeRequested_.load()) return static_cast<int>(len); // the owner has let go of it
    // Bytes that come with the open confirmation wait for channelDidOpen.
    bool open = channel->io_->phase == HalvexChannelIO::Phase::Open;
    auto d = channel->readingPaused_.load() || !open || len < kGathered ? nullptr : channel->delegate();
    if (!d) {
        held = len;
        return 0;
    }
    std::string_view bytes(static_cast<const char*>(data), len);
    if (isStderr)
        d->didReadStderrData(*channel, bytes);
    else
        d->didReadStdoutData(*channel, bytes);
    return static_cast<int>(len);
}

void HalvexSessionCore::onChannelClose(ssh_session, ssh_channel, void* userdata) {
    auto& io = *static_cast<HalvexChannel*>(userdata)->io_;
    io.remoteClosed = true;
    io.remoteEOF = true; // a close without EOF ends the data all the same
}

void HalvexSessionCore::onChannelEOF(ssh_session, ssh_channel, void* userdata) {
    static_cast<HalvexChannel*>(userdata)->io_->remoteEOF = true;
}

bool HalvexSessionCore::canDeliver(HalvexChannel& channel) {
    return channel.io_->phase == HalvexChannelIO::Phase::Open && !channel.closeRequested_.load() &&
           !channel.readingPaused_.load() && channel.delegate() != nullptr;
}

// Hands over the bytes kept in libssh's buffers, as far as the delegate lets
// (it may pause again while it reads).
void HalvexSessionCore::drainHeld(const std::shared_ptr<HalvexChannel>& ch) {
    auto& io = *ch->io_;
    if (readBuffer_.size() < kGathered) readBuffer_.resize(kGathered);
    for (int stream = 0; stream < 2; ++stream) {
        while (io.held[stream] > 0 && io.channel && canDeliver(*ch)) {
            uint32_t want = std::min<uint32_t>(io.held[stream], static_cast<uint32_t>(readBuffer_.size()));
            // The bytes are in the buffer already: this returns at once.
            int n = ssh_channel_read_nonblocking(io.channel, readBuffer_.data(), want, stream);
            if (n <= 0) {
                io.held[stream] = 0;
                break;
            }
            io.held[stream] -= std::min<uint32_t>(io.held[stream], static_cast<uint32_t>(n));
            std::string_view bytes(readBuffer_.data(), static_cast<size_t>(n));
            withChannelDelegate(*ch, [&](HalvexChannelDelegate& d) {
                if (stream)
                    d.didReadStderrData(*ch, bytes);
                else
                    d.didReadStdoutData(*ch, bytes);
            });
        }
    }
}

// The remote EOF reaches the delegate after the last bytes; its answer says
// whether the channel stays open for writing.
void HalvexSessionCore::reportEOF(const std::shared_ptr<HalvexChannel>& ch) {
    auto& io = *ch->io_;
    io.eofReported = true;
    if (ch->closeRequested_.load()) return;
    bool keep = false;
    withChannelDelegate(*ch, [&](HalvexChannelDelegate& d) { keep = d.channelDidReceiveEOF(*ch); });
    io.halfOpen = keep;
}

void HalvexSessionCore::markOpen(const std::shared_ptr<HalvexChannel>& ch) {
    ch->io_->phase = HalvexChannelIO::Phase::Open;
    if (!ch->closeRequested_.load()) ch->open_.store(true);
    withChannelDelegate(*ch, [&](HalvexChannelDelegate& d) { d.channelDidOpen(*ch); });
}

void HalvexSessionCore::failChannel(const std::shared_ptr<HalvexChannel>& ch,
                                    const std::optional<Error>& error) {
    auto& io = *ch->io_;
    if (io.phase == HalvexChannelIO::Phase::Closed) return;
    io.phase = HalvexChannelIO::Phase::Closed;
    ch->open_.store(false);
    ch->finished_.store(true);
    // What waits to be written is let go at once (a large paste to a channel
    // that has ended), not when the owner lets go of the channel.
    ch->dropQueuedWrites();
    std::string().swap(io.writeBuffer);
    io.writeOffset = 0;
    if (io.channel) {
        ssh_remove_channel_callbacks(io.channel, &io.callbacks);
        if (ssh_channel_is_open(io.channel)) ssh_channel_close(io.channel);
        ssh_channel_free(io.channel);
        io.channel = nullptr;
    }
    if (io.pendingResize && ch->delegate()) {
        auto size = *io.pendingResize;
        io.pendingResize.reset();
        if (auto* shell = dynamic_cast<HalvexShellChannel*>(ch.get()))
            if (auto d = std::dynamic_pointer_cast<HalvexShellChannelDelegate>(ch->delegate()))
                d->didChangePtySize(*shell, size.first, size.second,
                                    makeError(HalvexCoreErrorChannel, "The shell channel is closed"));
    }
    withChannelDelegate(*ch, [&](HalvexChannelDelegate& d) { d.channelDidClose(*ch, error); });
}

void HalvexSessionCore::takeQueuedResize(HalvexChannel& channel) {
    std::lock_guard lock(mutex);
    for (auto it = commands_.begin(); it != commands_.end();) {
        if (it->type == Command::Type::Resize && it->channel.get() == &channel) {
            channel.io_->pendingResize = std::make_pair(it->columns, it->rows);
            it = commands_.erase(it);
        } else {
            ++it;
        }
    }
}

void HalvexSessionCore::sendPendingResize(const std::shared_ptr<HalvexChannel>& ch) {
    auto& io = *ch->io_;
    if (!io.pendingResize) return;
    auto [cols, rows] = *io.pendingResize;
    io.pendingResize.reset();
    int rc = ssh_channel_change_pty_size(io.channel, static_cast<int>(cols), static_cast<int>(rows));
    std::optional<Error> error;
    if (rc != SSH_OK)
        error = makeError(HalvexCoreErrorChannel,
                          "Could not resize the pseudo-terminal: " + libsshError(session_));
    if (auto* shell = dynamic_cast<HalvexShellChannel*>(ch.get()))
        if (auto d = std::dynamic_pointer_cast<HalvexShellChannelDelegate>(ch->delegate()))
            d->didChangePtySize(*shell, cols, rows, error);
}

void HalvexSessionCore::serviceChannel(const std::shared_ptr<HalvexChannel>& ch) {
    auto& io = *ch->io_;
    using Phase = HalvexChannelIO::Phase;
    if (io.phase == Phase::Closed) return;
    // Closed before it opened. Once the open request is out the server may be
    // connecting already: the answer is awaited, so that an open channel is
    // closed on the server too rather than left there.
    if (io.closing && io.phase != Phase::Open && io.phase != Phase::Opening) {
        failChannel(ch, std::nullopt);
        return;
    }
    // `refused`: the server answered no, and the session itself is well.
    auto openFailure = [&](const std::string& what, std::optional<std::string> reason, bool refused) {
        std::string text = reason && !reason->empty() ? what + ": " + *reason : what;
        log(2, text);
        if (refused && io.kind == HalvexChannelIO::Kind::Shell) io.shellRefused = text;
        failChannel(ch, makeError(HalvexCoreErrorChannel, text));
    };
    // A pseudo-terminal or shell request that failed: refused when the server
    // answered no, which the failed call leaves as libssh's last error.
    auto failure = [&](const std::string& what) {
        openFailure(what, libsshError(session_), ssh_get_error_code(session_) == SSH_REQUEST_DENIED);
    };
    if (io.phase == Phase::Pending) {
        if (!authenticated_) return;
        io.channel = ssh_channel_new(session_);
        if (!io.channel) return openFailure("Could not create a channel", libsshError(session_), false);
        attachCallbacks(ch.get());
        io.phase = Phase::Opening;
    }
    if (io.phase == Phase::Opening) {
        int rc = requestOpen(io);
        if (rc == SSH_AGAIN) return;
        if (io.closing) return failChannel(ch, std::nullopt);
        if (rc != SSH_OK) {
            // The server's reason for this channel; a session that failed
            // has its own, which every channel shares.
            std::optional<std::string> reason = io.refusal;
            if (!reason && ssh_get_error_code(session_) == SSH_FATAL) reason = libsshError(session_);
            return openFailure(io.kind == HalvexChannelIO::Kind::Direct
                                   ? "Could not open a channel to " + io.host + " port " +
                                         std::to_string(io.port)
                                   : std::string("Could not open a session channel"),
                               reason, io.refusal.has_value());
        }
        if (io.kind == HalvexChannelIO::Kind::Shell)
            io.phase = Phase::PtyRequest;
        else
            markOpen(ch);
    }
    if (io.phase == Phase::PtyRequest) {
        int rc = ssh_channel_request_pty_size(io.channel, io.terminalType.c_str(),
                                              static_cast<int>(io.columns), static_cast<int>(io.rows));
        if (rc == SSH_AGAIN) return;
        if (rc != SSH_OK) return failure("The server refused a pseudo-terminal");
        io.phase = Phase::ShellRequest;
    }
    if (io.phase == Phase::ShellRequest) {
        int rc = ssh_channel_request_shell(io.channel);
        if (rc == SSH_AGAIN) return;
        if (rc != SSH_OK) return failure("The server refused a shell");
        markOpen(ch);
    }
    if (io.phase != Phase::Open) return;

    sendPendingResize(ch);

    // Bytes kept for a delegate that has come, or for reading that resumed.
    if ((io.held[0] || io.held[1]) && canDeliver(*ch)) drainHeld(ch);

    // Writes: what callers queued, as far as the server's window allows. The
    // two buffers trade places instead of growing, so their memory is reused.
    bool wrote = false;
    // Read before the queue is looked at: every byte written before sendEOF
    // is then in the queue, and the EOF cannot overtake it.
    bool eofWanted = ch->eofRequested_.load();
    {
        std::lock_guard lock(ch->mutex_);
        ch->writeWakePosted_ = false;
    }
    while (!io.remoteClosed && !io.eofSent) {
        if (io.writeOffset == io.writeBuffer.size()) {
            io.writeBuffer.clear();
            io.writeOffset = 0;
            {
                std::lock_guard lock(ch->mutex_);
                io.writeBuffer.swap(ch->pendingWrites_);
                ch->feedBacklog();
            }
            // A resize asked for before these bytes were queued may not have
            // left the command queue yet (the round took its commands before
            // it came): it goes out first, as asked.
            if (!io.writeBuffer.empty() && io.kind == HalvexChannelIO::Kind::Shell) {
                takeQueuedResize(*ch);
                sendPendingResize(ch);
                if (io.phase == HalvexChannelIO::Phase::Closed) return;
            }
        }
        if (io.writeBuffer.empty()) break;
        uint32_t window = ssh_channel_window_size(io.channel);
        if (window == 0) break;
        size_t n = std::min<size_t>({io.writeBuffer.size() - io.writeOffset, window, 1u << 20});
        int written =
            ssh_channel_write(io.channel, io.writeBuffer.data() + io.writeOffset, static_cast<uint32_t>(n));
        if (written < 0) {
            failChannel(ch, makeError(HalvexCoreErrorChannel,
                                      "Could not write to the channel: " + libsshError(session_)));
            return;
        }
        if (written == 0) break;
        io.writeOffset += static_cast<size_t>(written);
        ch->queued_.fetch_sub(static_cast<size_t>(written), std::memory_order_release);
        wrote = true;
    }
    bool drained = io.writeOffset == io.writeBuffer.size();
    if (drained) {
        std::lock_guard lock(ch->mutex_);
        drained = ch->pendingWrites_.empty();
    }
    if (wrote && drained && !ch->closeRequested_.load())
        withChannelDelegate(*ch, [&](HalvexChannelDelegate& d) { d.channelDidWriteData(*ch); });

    // EOF goes out after every byte written before it.
    if (drained && eofWanted && !io.eofSent && !io.remoteClosed && !io.closing) {
        if (ssh_channel_send_eof(io.channel) == SSH_ERROR) {
            failChannel(ch, makeError(HalvexCoreErrorChannel,
                                      "Could not send EOF on the channel: " + libsshError(session_)));
            return;
        }
        io.eofSent = true;
    }

    // The other side's end and close wait behind kept bytes, and for a
    // delegate still to come: a forwarded channel's owner sets it once its
    // bridge is made, and a probe that connects and closes at once has
    // ended by then. Only a channel no one holds any more (the session's
    // list aside) can get no delegate.
    bool awaited = !ch->delegate() && !ch->closeRequested_.load();
    bool orphaned = awaited && ch.use_count() == 1;
    bool kept = io.held[0] || io.held[1] || (awaited && !orphaned);
    if (io.remoteEOF && !io.eofReported && !kept) reportEOF(ch);
    if (io.remoteClosed) {
        // Kept bytes wait for their reader (a paused owner resumes, a late
        // delegate comes); with no one left to read them they go.
        if (!kept || ch->closeRequested_.load() || orphaned) failChannel(ch, std::nullopt);
        return;
    }
    // The other side has nothing more to send: once our queued bytes are out,
    // the channel closes, unless its delegate keeps it open for writing. A
    // shell's server may send its EOF before it tells how the shell ended
    // (sshd does when the terminal's output drains first), and tells it
    // before its close: a shell waits for the one or the other, so that its
    // end is never taken for a dropped connection.
    bool ended =
        io.eofReported && !io.halfOpen && (io.kind != HalvexChannelIO::Kind::Shell || io.exitReported);
    if (drained && (io.closing || ended)) failChannel(ch, std::nullopt);
}

// libssh names a channel only in its log ("Creating a channel N ...", as
// the open request goes out) and tells a refusal only in the session's last
// error ("Channel opening failure: channel N error (code) reason"), which the
// next error anywhere replaces. The number is read from the log while the
// request goes out, and each refusal is given to its channel as soon as it
// is seen, so that no channel reports another's reason or a stale one.
int HalvexSessionCore::requestOpen(HalvexChannelIO& io) {
    bool first = !io.openRequested;
    io.openRequested = true;
    int level = ssh_get_log_level();
    if (first) {
        naming_ = &io;
        if (level < SSH_LOG_PROTOCOL) ssh_set_log_level(SSH_LOG_PROTOCOL);
    }
    int rc = io.kind == HalvexChannelIO::Kind::Direct
                 ? ssh_channel_open_forward(io.channel, io.host.c_str(), io.port, "127.0.0.1", 0)
                 : ssh_channel_open_session(io.channel);
    if (first) {
        naming_ = nullptr;
        ssh_set_log_level(level);
    }
    noteRefusal();
    return rc;
}

void HalvexSessionCore::noteRefusal() {
    if (ssh_get_error_code(session_) != SSH_REQUEST_DENIED) return;
    const char* text = ssh_get_error(session_);
    unsigned long id = 0, code = 0;
    int used = 0;
    if (!text ||
        std::sscanf(text, "Channel opening failure: channel %lu error (%lu) %n", &id, &code, &used) != 2 ||
        used == 0)
        return;
    for (auto& ch : channels_) {
        auto& io = *ch->io_;
        if (io.phase == HalvexChannelIO::Phase::Opening && io.localId == id && !io.refusal)
            io.refusal = std::string(text + used);
    }
}

// Global requests run one at a time: libssh keeps the pending one's state and
// is called again with the same arguments until it answers. None starts while
// a keep-alive's answer is still to be taken.
//
// Port 0 is not passed on: libssh reads the server's chosen port from
// whatever packet came last, which is not always the answer. A free port of
// the dynamic range is asked for instead, and another after a refusal.
void HalvexSessionCore::serviceForwards() {
    constexpr int kPortAttempts = 16;
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> dynamicPorts(49152, 65535);
    while (!forwards_.empty()) {
        auto& f = forwards_.front();
        bool cancel = f.type == Command::Type::CancelForward;
        const char* address = f.listenHost ? f.listenHost->c_str() : nullptr;
        if (!cancel && f.listenPort == 0 && f.candidatePort == 0)
            f.candidatePort = static_cast<uint16_t>(dynamicPorts(random));
        uint16_t port = f.listenPort ? f.listenPort : f.candidatePort;
        if (keepAliveOwed_) callKeepAlive(); // its answer first, if it has come
        if (keepAliveOwed_) return;
        int rc = cancel ? ssh_channel_cancel_forward(session_, address, port)
                        : ssh_channel_listen_forward(session_, address, port, nullptr);
        if (rc == SSH_AGAIN) {
            forwardInFlight_ = true;
            return;
        }
        forwardInFlight_ = false;
        if (rc != SSH_OK && !cancel && f.listenPort == 0 && ++f.attempts < kPortAttempts &&
            ssh_get_error_code(session_) == SSH_REQUEST_DENIED && ssh_is_connected(session_)) {
            f.candidatePort = static_cast<uint16_t>(dynamicPorts(random));
            continue;
        }
        Command done = std::move(f);
        forwards_.pop_front();
        if (rc == SSH_OK) {
            if (done.completion) done.completion(true, port, std::nullopt);
            continue;
        }
        std::string where = (done.listenHost ? *done.listenHost : std::string("*")) + " port " +
                            std::to_string(done.listenPort);
        std::string what =
            cancel ? "The server did not stop listening on " : "The server refused to listen on ";
        if (done.completion)
            done.completion(false, 0,
                            makeError(HalvexCoreErrorForward, what + where + ": " + libsshError(session_)));
    }
}

// Connections the server forwards arrive as messages while libssh reads, in
// whatever call that is: each is accepted there and set up to keep what
// comes for it, and handed over from the loop, where the list of channels
// may change. Other messages get libssh's refusal.
int HalvexSessionCore::onMessage(ssh_session, ssh_message message, void* userdata) {
    auto* core = static_cast<HalvexSessionCore*>(userdata);
    if (ssh_message_type(message) != SSH_REQUEST_CHANNEL_OPEN ||
        ssh_message_subtype(message) != SSH_CHANNEL_FORWARDED_TCPIP)
        return 1;
    int port = ssh_message_channel_request_open_destination_port(message);
    ssh_channel channel = ssh_message_channel_request_open_reply_accept(message);
    if (!channel) return 0;
    std::shared_ptr<HalvexForwardChannel> forward(new HalvexForwardChannel(
        core->shared_from_this(), core->owner, std::weak_ptr<HalvexChannelDelegate>()));
    forward->io_->kind = HalvexChannelIO::Kind::Forward;
    forward->io_->channel = channel;
    forward->io_->phase = HalvexChannelIO::Phase::Open;
    forward->io_->port = static_cast<uint16_t>(port);
    core->attachCallbacks(forward.get());
    forward->open_.store(true);
    core->forwarded_.push_back(std::move(forward));
    return 0;
}

void HalvexSessionCore::acceptForwardChannels() {
    std::vector<std::shared_ptr<HalvexForwardChannel>> arrived;
    arrived.swap(forwarded_);
    for (auto& forward : arrived) {
        channels_.push_back(forward);
        withDelegate(
            [&](HalvexSessionDelegate& d, HalvexSession& s) { d.didOpenForwardChannel(s, forward); });
    }
}

// libssh closes the descriptor it was given when the connection breaks under
// it, and when it is freed without a disconnect, but not after ssh_disconnect:
// once libssh is done, whatever it left open is closed here. A descriptor it
// closed may have been reused already by another thread, so it is closed only
// while it is still this connection's socket.
void HalvexSessionCore::closeSocket() {
    if (socket_.fd < 0) return;
    struct stat st {};
    if (fstat(socket_.fd, &st) == 0 && st.st_dev == socketDevice_ && st.st_ino == socketInode_)
        ::close(socket_.fd);
    socket_.fd = -1;
}

void HalvexSessionCore::teardown(const std::optional<Error>& error) {
    std::deque<Command> left;
    {
        std::lock_guard lock(mutex);
        ended_ = true;
        left.swap(commands_);
    }
    std::optional<Error> channelError;
    if (error)
        channelError =
            makeError(HalvexCoreErrorChannel, "The connection ended: " + error->localizedDescription);
    for (auto& ch : channels_) {
        if (ch->io_->phase == HalvexChannelIO::Phase::Pending && !disconnectRequested_.load()) {
            failChannel(ch, makeError(HalvexCoreErrorChannel, "The session ended before the channel opened"));
        } else {
            failChannel(ch, channelError);
        }
    }
    channels_.clear();
    // Forwarded connections accepted but never handed over go with the
    // session. libssh's callbacks point into them, so libssh lets go of their
    // channels first (closing one may read packets that accept another).
    while (!forwarded_.empty()) {
        std::vector<std::shared_ptr<HalvexForwardChannel>> arrived;
        arrived.swap(forwarded_);
        for (auto& forward : arrived)
            failChannel(forward, channelError);
    }
    for (auto& f : forwards_)
        reject(f, false);
    forwards_.clear();
    for (auto& command : left) {
        if (command.type == Command::Type::Open || command.type == Command::Type::Forward ||
            command.type == Command::Type::CancelForward)
            reject(command, false);
    }
    if (session_) {
        if (event_ && sessionInEvent_) ssh_event_remove_session(event_, session_);
        if (fdGivenToLibssh_) ssh_disconnect(session_);
        ssh_free(session_);
        session_ = nullptr;
    }
    if (event_) {
        ssh_event_remove_fd(event_, wakeFd_);
        ssh_event_free(event_);
        event_ = nullptr;
    }
    closeSocket();
    socket_.relay.reset();
    {
        std::lock_guard lock(mutex);
        authChoice = AuthChoice{};
    }
}
