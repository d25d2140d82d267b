// The real program, started on a store seeded with one server (or on an
// empty one), under an Xvfb of its own with no window manager, driven through
// the X server with xdotool as a user would: open a page with the keyboard
// shortcut, answer the new-host question, log in, type, resize the window,
// reorder two pages, close one; add a server in the sheet from the connect
// control and connect to it; import a key file in the preferences window and
// log in with it; give an open page's server another theme; quit with a
// server sheet up; keep a server that asks and does not read in bounds;
// show a login banner without obeying it. Controls without a keyboard path
// are found on the screen by their outlines, ink or colour. What happened is
// read on the server side: files the remote shells wrote, their processes,
// their terminal sizes.
//
// Needs root (sshd's pseudo-terminals and the throwaway login user), Xvfb,
// xdotool, imagemagick's import and perl (the remote programs), and runs
// inside with-keyring.sh, whose throwaway HOME and XDG folders hold the
// program's store.

#include "StallingRelay.h"
#include "TestPeers.h"
#include "TestProcesses.h"

#include "Foundation/KeyedArchiver.h"
#include "Foundation/UserDefaults.h"
#include "Halvex/HalvexAuthMethodModel.h"
#include "Halvex/HalvexPrivateKeyContainer.h"
#include "app/OrvikController.h"
#include "app/OrvikPreferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Polls `done` every 100 ms until it holds or `limit` has passed.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// A child process with its output in a log file, stopped by its PID.
class Child {
public:
    ~Child() { stop(); }
    bool start(const std::vector<std::string>& args, const std::string& logPath,
               const std::vector<std::string>& env = {}) {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            int in = ::open("/dev/null", O_RDONLY);
            int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (in < 0 || out < 0) _exit(127);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            for (const auto& e : env)
                putenv(const_cast<char*>(e.c_str()));
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return true;
    }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return false;
        }
        return true;
    }
    // The exit code once it ended within `limit`, else nullopt.
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        if (!waitUntil([&] { return !running(); }, limit)) return std::nullopt;
        return exitCode_;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        if (!waitUntil([&] { return !running(); }, 5s)) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

// Xvfb on a display number of its own: Xvfb picks a free one itself
// (-displayfd) and names it once it accepts clients, so tests started at the
// same moment never race for a number.
class VirtualDisplay {
public:
    bool start(const std::string& logPath) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        const bool started = xvfb_.start(
            {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1440x900x24", "-nolisten", "tcp"},
            logPath);
        ::close(fds[1]);
        std::string number;
        // Bounded: a loaded machine may take seconds to start it.
        const auto end = Clock::now() + 30s;
        while (started && Clock::now() < end && number.find('\n') == std::string::npos) {
            pollfd ready{fds[0], POLLIN, 0};
            if (::poll(&ready, 1, 200) <= 0) continue;
            char buffer[16];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break; // Xvfb ended without naming a display
            number.append(buffer, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        number = trimmed(number);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            xvfb_.stop();
            return false;
        }
        name = ":" + number;
        return true;
    }
    std::string name;

private:
    Child xvfb_;
};

using peers::processesWhere;
using peers::processInfo;
using peers::ProcessInfo;

// The login shells of a user: the user's "sh" processes that sshd started
// (not the shells those start in turn).
std::set<pid_t> loginShellsOf(uid_t uid) {
    return processesWhere([uid](const ProcessInfo& info) {
        if (info.uid != uid || info.name != "sh") return false;
        auto parent = processInfo(info.parent);
        return parent && parent->name == "sshd";
    });
}

bool processExists(pid_t pid) {
    return pid > 0 && std::filesystem::exists("/proc/" + std::to_string(pid));
}

// The processes of a user: on the server, a login's sshd process and its shell.
std::set<pid_t> processesOf(uid_t uid) {
    return processesWhere([uid](const ProcessInfo& info) { return info.uid == uid; });
}

// The children of a process with that name.
std::set<pid_t> childrenNamed(pid_t parent, const std::string& name) {
    return processesWhere(
        [&](const ProcessInfo& info) { return info.parent == parent && info.name == name; });
}

// The server's processes of one login: the shell's sshd ancestors below the
// listening sshd.
std::set<pid_t> loginProcesses(pid_t shell, pid_t listener) {
    std::set<pid_t> out;
    for (auto info = processInfo(shell); info && info->parent > 1 && info->parent != listener;
         info = processInfo(info->parent))
        out.insert(info->parent);
    return out;
}

// The entries of a process's descriptor table, less the event descriptor of
// each of Qt's pooled threads, which come and go on their own.
int descriptorCount(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto entries = [](const std::string& folder, const std::function<bool(const std::string&)>& keep) {
        std::error_code error;
        int n = 0;
        for (auto it = std::filesystem::directory_iterator(folder, error);
             !error && it != std::filesystem::directory_iterator(); it.increment(error))
            n += keep(it->path().string());
        return n;
    };
    const auto pooled = [&] {
        return entries(proc + "/task", [](const std::string& task) {
            return trimmed(peers::readFile(task + "/comm")) == "Thread (pooled)";
        });
    };
    // Counted again while a pooled thread came or went meanwhile.
    for (int attempt = 0;; ++attempt) {
        const int before = pooled();
        const int all = entries(proc + "/fd", [](const std::string&) { return true; });
        if (pooled() == before || attempt == 10) return all - before;
    }
}

// A process's resident memory in KiB, or -1.
long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The TCP connections a process holds to `port` on the far side.
int connectionsTo(pid_t pid, uint16_t port) {
    std::set<std::string> sockets;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(it->path(), linkError);
        if (!linkError && target.rfind("socket:[", 0) == 0)
            sockets.insert(target.substr(8, target.size() - 9));
    }
    int n = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the header
        while (std::getline(in, line)) {
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            const auto colon = remote.rfind(':');
            if (colon == std::string::npos) continue;
            if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port && sockets.count(inode)) ++n;
        }
    }
    return n;
}

// A PPM screenshot as RGB rows.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    bool load(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int maxValue = 0;
        in >> magic >> width >> height >> maxValue;
        in.get();
        if (magic != "P6" || width <= 0 || height <= 0 || maxValue != 255) return false;
        rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
        in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
        return static_cast<bool>(in);
    }
    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

struct QRectLike {
    int x = 0, y = 0, width = 0, height = 0;
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};

int brightness(const unsigned char* p) {
    return p[0] + p[1] + p[2];
}

// Pixels of an area that stand out from its top-left pixel (the background).
long inkCount(const Image& image, const QRectLike& area) {
    if (image.width <= 0 || area.width <= 0 || area.height <= 0) return 0;
    const int x0 = std::max(0, area.x), y0 = std::max(0, area.y);
    const int x1 = std::min(image.width, area.x + area.width),
              y1 = std::min(image.height, area.y + area.height);
    if (x0 >= x1 || y0 >= y1) return 0;
    const int background = brightness(image.at(x0, y0));
    long count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            count += std::abs(brightness(image.at(x, y)) - background) > 90;
    return count;
}

// A frame line: darker than the light window background, lighter than text.
bool frameInk(const unsigned char* p) {
    return brightness(p) < 600;
}

// The framed controls (buttons' outlines) whose top edges lie wholly inside
// `area`, top to bottom and left to right: a dark run at least `minimum`
// wide that touches neither side of the area (a line across the window is no
// button), and a run below it at the same columns.
std::vector<QRectLike> framedControls(const Image& image, const QRectLike& area, int minimum = 24) {
    const int right = std::min(area.x + area.width, image.width);
    const int bottom = std::min(area.y + area.height, image.height);
    const auto runs = [&](int y) {
        std::vector<std::pair<int, int>> out;
        for (int x = std::max(area.x, 0); x < right; ++x) {
            if (!frameInk(image.at(x, y))) continue;
            const int start = x;
            while (x + 1 < right && frameInk(image.at(x + 1, y)))
                ++x;
            out.push_back({start, x});
        }
        return out;
    };
    std::vector<QRectLike> found;
    const auto inside = [&](int x, int y) {
        for (const auto& r : found)
            if (x >= r.x - 3 && x < r.x + r.width + 3 && y >= r.y && y < r.y + r.height) return true;
        return false;
    };
    for (int y = std::max(area.y, 0); y < bottom; ++y) {
        for (const auto& [start, end] : runs(y)) {
            if (end - start + 1 < minimum || start <= area.x || end >= right - 1 || inside(start, y))
                continue;
            // The bottom edge, give or take the rounded corners.
            bool closed = false;
            for (int below = y + 8; below < bottom && !closed; ++below)
                for (const auto& [s2, e2] : runs(below))
                    if (!closed && std::abs(s2 - start) <= 3 && std::abs(e2 - end) <= 3) {
                        found.push_back({start, y, end - start + 1, below - y + 1});
                        closed = true;
                    }
        }
    }
    return found;
}

std::optional<QRectLike> framedControl(const Image& image, const QRectLike& area) {
    auto found = framedControls(image, area);
    if (found.empty()) return std::nullopt;
    return found.front();
}

// The first row below `top` dark across nearly the whole width: the line
// under a window's toolbar.
int lineAcross(const Image& image, const QRectLike& window, int top) {
    for (int y = top; y < std::min(window.y + window.height, image.height); ++y) {
        int dark = 0;
        for (int x = window.x; x < std::min(window.x + window.width, image.width); ++x)
            dark += frameInk(image.at(x, y));
        if (dark > window.width * 9 / 10) return y;
    }
    return -1;
}

// Columns with text or icon ink in `area`, grouped where less than `gap`
// blank columns part them: one group per labelled toolbar item.
std::vector<std::pair<int, int>> inkGroups(const Image& image, const QRectLike& area, int gap) {
    std::vector<std::pair<int, int>> groups;
    for (int x = std::max(area.x, 0); x < std::min(area.x + area.width, image.width); ++x) {
        bool inked = false;
        for (int y = std::max(area.y, 0); y < std::min(area.y + area.height, image.height) && !inked; ++y)
            inked = brightness(image.at(x, y)) < 300;
        if (!inked) continue;
        if (groups.empty() || x - groups.back().second > gap)
            groups.push_back({x, x});
        else
            groups.back().second = x;
    }
    return groups;
}

bool near(const unsigned char* p, const VyThemeColor& c, int tolerance = 10) {
    const auto channel = [](double v) { return static_cast<int>(v * 255.0 + 0.5); };
    return std::abs(p[0] - channel(c.red)) <= tolerance && std::abs(p[1] - channel(c.green)) <= tolerance &&
           std::abs(p[2] - channel(c.blue)) <= tolerance;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = std::getenv("ORVIK_PROGRAM") ? std::getenv("ORVIK_PROGRAM") : "";
        ASSERT_FALSE(program_.empty()) << "ORVIK_PROGRAM names the program to test";
        ASSERT_TRUE(std::getenv("ORVIK_KEYRING_READY")) << "runs inside with-keyring.sh";
        ASSERT_EQ(getuid(), 0u) << "sshd needs root for pseudo-terminals and password logins";
        artifacts_ = std::getenv("ORVIK_E2E_ARTIFACTS") ? std::getenv("ORVIK_E2E_ARTIFACTS") : work_.path;
        std::filesystem::create_directories(artifacts_);
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        logPrefix_ = artifacts_ + "/" + test;
        std::filesystem::remove(logPrefix_ + ".orvik.log");
        // Where the remote shells write: open to the login user.
        chmod(work_.path.c_str(), 0777);

        for (const char* tool : {"xdotool", "Xvfb", "import", "perl"})
            ASSERT_EQ(peers::runProgram({"sh", "-c", "command -v \"$0\"", tool}), 0) << tool << " is missing";
        ASSERT_TRUE(sshd_.start(sshdConfig())) << sshd_.log();
        ASSERT_TRUE(user_.ok);
        uid_ = getpwnam(user_.name.c_str())->pw_uid;
        ASSERT_TRUE(display_.start(logPrefix_ + ".xvfb.log")) << "Xvfb did not start";
        setenv("DISPLAY", display_.name.c_str(), 1);
    }

    // Lines added to the test sshd's configuration.
    virtual std::string sshdConfig() { return {}; }

    void TearDown() override {
        if (HasFailure()) screenshot(logPrefix_ + ".failure.png");
        orvik_.stop();
        // No shell of the login user outlives the program.
        if (uid_ != 0) {
            EXPECT_TRUE(waitUntil([&] { return loginShellsOf(uid_).empty(); }, 15s));
        }
    }

    // One stored server that logs in with a key from the program's key store.
    // `port`: where the page connects (a relay's), else the sshd's.
    void seedKeyServer(uint16_t port = 0) {
        Error error;
        auto keyId = HalvexPrivateKeyContainer::sharedPrivateKeyContainer().importAtPath(
            sshd_.dir.path + "/id_rsa", &error);
        ASSERT_TRUE(keyId) << error.localizedDescription;
        seedServer({HalvexAuthMethodModel::sharedPublickeyAutheMethod()}, *keyId, port);
    }
    // A new page on the stored key server (the first trusts the host): its
    // shell, which is not among `before`, or -1.
    pid_t openKeyPage(const std::set<pid_t>& before) {
        key(mainWindow_, "ctrl+shift+n");
        if (before.empty()) trustNewHost();
        return newShell(before);
    }

    // One stored server for the program's store, in its user defaults.
    void seedServer(std::vector<std::shared_ptr<HalvexAuthMethodModel>> methods,
                    std::optional<std::string> keyId = std::nullopt, uint16_t port = 0) {
        auto server = std::make_shared<OrvikController>();
        server->setName(std::string("e2e server"));
        server->setSsh_host("127.0.0.1");
        server->setSsh_port(port ? port : sshd_.port);
        server->ssh_user = user_.name;
        server->connection_timeout = 10;
        server->setAuth_methods(std::move(methods));
        server->private_key = keyId;
        auto defaults = UserDefaults::userDefaultsWithPath(UserDefaults::defaultPathForApplication("orvik"));
        OrvikPreferences(defaults).setShellProfiles({server});
    }

    // `asAUser`: without root's power to read and write past file modes.
    void startOrvik(bool asAUser = false) {
        std::vector<std::string> command{program_};
        if (asAUser)
            command.insert(command.begin(), {"setpriv", "--inh-caps=-dac_override,-dac_read_search",
                                             "--bounding-set=-dac_override,-dac_read_search"});
        ASSERT_TRUE(orvik_.start(command, logPrefix_ + ".orvik.log", orvikEnvironment()));
        mainWindow_ = findWindow("^Orvik$");
        ASSERT_FALSE(mainWindow_.empty()) << "the main window did not show";
    }

    std::vector<std::string> orvikEnvironment() const {
        return {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display_.name};
    }

    std::string xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        std::string out;
        peers::runProgram(args, {}, &out);
        return out;
    }
    // The first visible window whose name matches, waiting for it.
    std::string findWindow(const std::string& pattern, std::chrono::seconds limit = 20s) {
        std::string id;
        waitUntil(
            [&] {
                id = trimmed(xdotool({"search", "--onlyvisible", "--name", pattern}));
                if (auto eol = id.find('\n'); eol != std::string::npos) id = id.substr(0, eol);
                return !id.empty();
            },
            limit);
        return id;
    }
    // Gives the window the keyboard and waits until the X server says it has
    // it, so that what is typed next reaches that window however slowly the
    // machine hands focus over (a loaded machine may need several tries).
    void focus(const std::string& window) {
        const bool focused = waitUntil(
            [&] {
                xdotool({"windowfocus", "--sync", window});
                return trimmed(xdotool({"getwindowfocus"})) == window;
            },
            15s);
        if (!focused) ADD_FAILURE() << "window " << window << " did not take the keyboard";
    }
    void key(const std::string& window, const std::string& keys) {
        focus(window);
        xdotool({"key", "--clearmodifiers", keys});
    }
    // Types a command line into the main window's page.
    // Ctrl+U first: what a shell that was still starting kept of an
    // earlier try is thrown away.
    void typeLine(const std::string& text) {
        focus(mainWindow_);
        xdotool({"key", "ctrl+u"});
        xdotool({"type", "--delay", "15", text});
        xdotool({"key", "Return"});
    }
    void screenshot(const std::string& path) { peers::runProgram({"import", "-window", "root", path}); }
    // The screen as RGB rows.
    Image screen() {
        const std::string shot = artifacts_ + "/screen.ppm";
        peers::runProgram({"import", "-window", "root", "-depth", "8", "ppm:" + shot});
        Image image;
        image.load(shot);
        return image;
    }
    // Where a window stands on the screen and its size.
    QRectLike geometry(const std::string& window) {
        QRectLike r;
        std::istringstream shell(xdotool({"getwindowgeometry", "--shell", window}));
        for (std::string line; std::getline(shell, line);) {
            const auto value = [&] { return std::stoi(line.substr(line.find('=') + 1)); };
            if (line.rfind("X=", 0) == 0) r.x = value();
            if (line.rfind("Y=", 0) == 0) r.y = value();
            if (line.rfind("WIDTH=", 0) == 0) r.width = value();
            if (line.rfind("HEIGHT=", 0) == 0) r.height = value();
        }
        return r;
    }

    void click(int x, int y, int times = 1) {
        xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
        xdotool({"click", "--repeat", std::to_string(times), "--delay", "80", "1"});
    }
    // Waits for `find` to locate something on the screen (a window may not
    // have painted yet).
    std::optional<QRectLike> onScreen(const std::function<std::optional<QRectLike>(const Image&)>& find,
                                      std::chrono::seconds limit = 15s) {
        std::optional<QRectLike> found;
        waitUntil(
            [&] {
                const Image image = screen();
                if (image.width > 0) found = find(image);
                return found.has_value();
            },
            limit);
        return found;
    }
    // The connect control: the first button outline in the main window's
    // toolbar, which stands between the menu bar and the line under it.
    std::optional<QRectLike> connectControl() {
        return onScreen([&](const Image& image) -> std::optional<QRectLike> {
            const QRectLike window = geometry(mainWindow_);
            const int line = lineAcross(image, window, window.y + 1);
            if (line < 0) return std::nullopt;
            return framedControl(image, {window.x, window.y, std::min(window.width, 400), line - window.y});
        });
    }
    void clickConnectControl() {
        const auto control = connectControl();
        ASSERT_TRUE(control) << "no connect control in the toolbar";
        click(control->centreX(), control->centreY());
    }

    // Preferences… from the Shell menu: a click on the menu's title (the
    // first in the menu bar above the toolbar; a terminal page keeps Alt for
    // its shell), then the keyboard: Up wraps to Quit, then Preferences…
    // above it. Answers the preferences window.
    std::string openPreferences() {
        std::string window;
        for (int attempt = 0; attempt < 3 && window.empty(); ++attempt) {
            const auto control = connectControl();
            if (!control) continue;
            const QRectLike frame = geometry(mainWindow_);
            const auto titles = inkGroups(
                screen(), {frame.x, frame.y, std::min(frame.width, 400), control->y - 2 - frame.y}, 8);
            if (titles.empty()) continue;
            click((titles[0].first + titles[0].second) / 2, frame.y + (control->y - frame.y) / 3);
            std::this_thread::sleep_for(500ms);
            xdotool({"key", "Up", "Up", "Return"});
            window = findWindow("^(General|Servers|Private Keys|About)$", 10s);
            if (window.empty()) xdotool({"key", "Escape", "Escape"});
        }
        return window;
    }
    // Clicks the preferences toolbar's item `index` (General, Servers, Private
    // Keys, then About at the far end) and waits for its pane's title.
    void selectPreferencesPane(const std::string& window, int index, const std::string& title) {
        const auto item = onScreen([&](const Image& image) -> std::optional<QRectLike> {
            const QRectLike frame = geometry(window);
            const int line = lineAcross(image, frame, frame.y + 1);
            if (line < 0) return std::nullopt;
            const auto groups = inkGroups(image, {frame.x, frame.y, frame.width, line - frame.y}, 8);
            if (groups.size() != 4) return std::nullopt;
            const auto& [left, right] = groups[static_cast<std::size_t>(index)];
            return QRectLike{left, frame.y, right - left + 1, line - frame.y};
        });
        ASSERT_TRUE(item) << "no toolbar with four items in the preferences window";
        click(item->centreX(), item->centreY());
        ASSERT_TRUE(waitUntil(
            [&] {
                return trimmed(xdotool({"getwindowname", window})) == title;
            },
            10s))
            << "the " << title << " pane did not show";
    }
    // The button outlines in a band at the bottom of a window, left to right.
    std::vector<QRectLike> bottomButtons(const std::string& window) {
        std::vector<QRectLike> buttons;
        waitUntil(
            [&] {
                const QRectLike frame = geometry(window);
                buttons = framedControls(screen(), {frame.x, frame.y + frame.height - 50, frame.width, 50});
                std::sort(buttons.begin(), buttons.end(),
                          [](const QRectLike& a, const QRectLike& b) { return a.x < b.x; });
                return buttons.size() >= 2;
            },
            10s);
        return buttons;
    }

    // Fills a new server's sheet with the keyboard: it starts at the host;
    // Tab goes down the editor.
    void typeHostPortAndUser(const std::string& sheet) {
        focus(sheet);
        xdotool({"type", "--delay", "15", "127.0.0.1"});
        xdotool({"key", "Tab", "ctrl+a"});
        xdotool({"type", "--delay", "15", std::to_string(sshd_.port)});
        xdotool({"key", "Tab"});
        xdotool({"type", "--delay", "15", user_.name});
    }
    // A new server's sheet filled with the password method, "Save and
    // Connect", the new host trusted: the new shell, or -1.
    pid_t saveAndConnectWithPassword(const std::string& sheet) {
        typeHostPortAndUser(sheet);
        // The method pop-up, its help, the multi-factor switch, then the password.
        xdotool({"key", "Tab", "Tab", "Tab", "Tab"});
        xdotool({"type", "--delay", "15", user_.password});
        xdotool({"key", "Return"}); // "Save and Connect"
        if (!waitUntil([&] { return findWindow("^Server$", 0s).empty(); }, 10s)) {
            ADD_FAILURE() << "the sheet stayed";
            return -1;
        }
        trustNewHost();
        return newShell({});
    }
    // The program's store as it is on disk now: read from a copy of its own,
    // as this process keeps the files it read.
    std::shared_ptr<UserDefaults> storedDefaults() {
        const std::string copy = work_.path + "/defaults-" + std::to_string(++reads_) + ".json";
        std::filesystem::copy_file(UserDefaults::defaultPathForApplication("orvik"), copy);
        return UserDefaults::userDefaultsWithPath(copy);
    }
    std::vector<std::shared_ptr<OrvikController>> storedServers() {
        return OrvikPreferences(storedDefaults()).shellProfiles();
    }

    std::string file(const std::string& name) { return trimmed(peers::readFile(work_.path + "/" + name)); }
    // Types the command until `done` holds, waiting up to `limit` each time
    // (typing before the shell is ready is lost).
    bool typeUntil(const std::string& command, const std::function<bool()>& done, int tries = 3,
                   std::chrono::seconds limit = 8s) {
        for (int i = 0; i < tries; ++i) {
            typeLine(command);
            if (waitUntil(done, limit)) return true;
        }
        return false;
    }
    // Types the command until the file it writes appears.
    std::string runForFile(const std::string& command, const std::string& name, int tries = 3,
                           std::chrono::seconds limit = 8s) {
        std::filesystem::remove(work_.path + "/" + name);
        if (!typeUntil(
                command, [&] { return !file(name).empty(); }, tries, limit))
            return {};
        return file(name);
    }

    // Answers the new-host question with "Trust".
    void trustNewHost() {
        const std::string alert = findWindow("^Please verify the host key fingerprint");
        ASSERT_FALSE(alert.empty()) << "no new-host question";
        key(alert, "Tab");
        key(alert, "space");
        ASSERT_TRUE(waitUntil([&] { return findWindow("^Please verify the host key", 0s).empty(); }, 10s));
    }
    void typePassword() {
        const std::string prompt = findWindow("^Password Authentication$");
        ASSERT_FALSE(prompt.empty()) << "no password prompt";
        focus(prompt);
        xdotool({"type", "--delay", "15", user_.password});
        xdotool({"key", "Return"});
    }
    // The login user's shell that appears next.
    pid_t newShell(const std::set<pid_t>& before) {
        pid_t found = -1;
        waitUntil(
            [&] {
                for (pid_t pid : loginShellsOf(uid_))
                    if (!before.count(pid)) found = pid;
                return found > 0;
            },
            30s);
        return found;
    }
    // "rows cols" as the remote shell's terminal has it.
    std::pair<int, int> sttySize(const std::string& name) {
        std::istringstream in(runForFile("stty size > " + work_.path + "/" + name, name));
        int rows = 0, cols = 0;
        in >> rows >> cols;
        return {rows, cols};
    }

    // The sidebar's selected row in the main window: its top and bottom, in
    // window coordinates, found by its highlight colour.
    std::pair<int, int> selectedSidebarRow() {
        const std::string shot = artifacts_ + "/sidebar.ppm";
        peers::runProgram({"import", "-window", "root", "-depth", "8", "ppm:" + shot});
        Image image;
        if (!image.load(shot)) return {-1, -1};
        // Where the window stands on the screen.
        int left = 0, upper = 0;
        std::istringstream geometry(xdotool({"getwindowgeometry", "--shell", mainWindow_}));
        for (std::string line; std::getline(geometry, line);) {
            if (line.rfind("X=", 0) == 0) left = std::stoi(line.substr(2));
            if (line.rfind("Y=", 0) == 0) upper = std::stoi(line.substr(2));
        }
        const int x = left + 3; // left of the row's text
        int top = -1, bottom = -1;
        for (int y = upper; y < image.height; ++y) {
            const unsigned char* p = image.at(x, y);
            const bool highlight = p[2] > 120 && p[2] > p[0] + 40;
            if (highlight && top < 0) top = y;
            if (highlight) bottom = y;
            if (!highlight && top >= 0) break;
        }
        if (top < 0) return {-1, -1};
        return {top - upper, bottom - upper};
    }

    peers::SSHD sshd_;
    peers::TestUser user_;
    peers::TempDir work_;
    uid_t uid_ = 0;
    VirtualDisplay display_;
    Child orvik_;
    std::string program_, artifacts_, logPrefix_, mainWindow_;
    int reads_ = 0;
};

TEST_F(EndToEnd, PasswordLoginTypingResizeReorderAndClose) {
    seedServer({HalvexAuthMethodModel::sharedPasswordAutheMethod()});
    startOrvik();
    const std::string dir = work_.path;

    // The first page: the shortcut, the new host, the password.
    key(mainWindow_, "ctrl+shift+n");
    trustNewHost();
    typePassword();
    const pid_t first = newShell({});
    ASSERT_GT(first, 0) << "no shell for the first page";
    EXPECT_EQ(runForFile("echo $$ > " + dir + "/first", "first"), std::to_string(first));
    EXPECT_EQ(runForFile("touch " + dir + "/made-by-orvik && id -un > " + dir + "/who", "who"), user_.name);
    struct stat made {};
    ASSERT_EQ(stat((dir + "/made-by-orvik").c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, uid_);

    // The remote terminal follows the window's size.
    const auto before = sttySize("size-before");
    ASSERT_GT(before.first, 5);
    ASSERT_GT(before.second, 20);
    xdotool({"windowsize", "--sync", mainWindow_, "860", "520"});
    std::pair<int, int> after;
    EXPECT_TRUE(waitUntil(
        [&] {
            after = sttySize("size-after");
            return after != before && after.first > 0;
        },
        20s));
    EXPECT_LT(after.first, before.first);
    EXPECT_LT(after.second, before.second);

    // A second page goes after the first and is selected.
    key(mainWindow_, "ctrl+shift+n");
    typePassword();
    const pid_t second = newShell({first});
    ASSERT_GT(second, 0) << "no shell for the second page";
    EXPECT_EQ(runForFile("echo $$ > " + dir + "/second", "second"), std::to_string(second));

    // Drag the selected row (the second page) above the first.
    auto [top, bottom] = selectedSidebarRow();
    ASSERT_GT(top, 0) << "no selected row in the sidebar";
    const int rowHeight = bottom - top + 1;
    ASSERT_GT(top, rowHeight / 2) << "the second page's row should be below the first";
    const std::string x = "40";
    xdotool({"mousemove", "--window", mainWindow_, x, std::to_string(top + rowHeight / 2)});
    xdotool({"mousedown", "1"});
    const int target = top - rowHeight + 6; // the upper part of row 0: the gap above it
    for (int y = top + rowHeight / 2 - 4; y >= target; y -= 6) {
        xdotool({"mousemove", "--window", mainWindow_, x, std::to_string(y)});
        std::this_thread::sleep_for(30ms);
    }
    // The drag follows the pointer a little behind it: rest on the target.
    for (int i = 0; i < 6; ++i) {
        xdotool({"mousemove", "--window", mainWindow_, x, std::to_string(target + i % 2)});
        std::this_thread::sleep_for(100ms);
    }
    xdotool({"mouseup", "1"});
    std::this_thread::sleep_for(500ms);

    // Row 1 is now the first page, row 0 the second.
    xdotool({"mousemove", "--window", mainWindow_, x, std::to_string(top + rowHeight / 2)});
    xdotool({"click", "1"});
    EXPECT_EQ(runForFile("echo $$ > " + dir + "/row1", "row1"), std::to_string(first));
    xdotool({"mousemove", "--window", mainWindow_, x, std::to_string(top - rowHeight / 2)});
    xdotool({"click", "1"});
    EXPECT_EQ(runForFile("echo $$ > " + dir + "/row0", "row0"), std::to_string(second));

    // Closing the selected page ends its session on the server, the login
    // with it, and the program's connection; the other page stays.
    const auto secondLogin = loginProcesses(second, sshd_.pid);
    ASSERT_FALSE(secondLogin.empty());
    EXPECT_EQ(connectionsTo(orvik_.pid(), sshd_.port), 2);
    key(mainWindow_, "ctrl+shift+w");
    EXPECT_TRUE(waitUntil([&] { return !processExists(second); }, 15s))
        << "the closed page's shell is still there";
    EXPECT_TRUE(
        waitUntil([&] { return std::none_of(secondLogin.begin(), secondLogin.end(), processExists); }, 15s))
        << "the server still holds the closed page's login";
    EXPECT_TRUE(waitUntil([&] { return connectionsTo(orvik_.pid(), sshd_.port) == 1; }, 15s))
        << "the program still holds the closed page's connection";
    EXPECT_TRUE(processExists(first));
    EXPECT_EQ(runForFile("echo $$ > " + dir + "/left", "left"), std::to_string(first));
}

TEST_F(EndToEnd, PublicKeyLogin) {
    seedKeyServer();
    startOrvik();

    key(mainWindow_, "ctrl+shift+n");
    trustNewHost();
    // No prompt: the key from the store logs in.
    const pid_t shell = newShell({});
    ASSERT_GT(shell, 0) << "no shell";
    EXPECT_TRUE(findWindow("Authentication$", 0s).empty());
    EXPECT_EQ(runForFile("echo $$ > " + work_.path + "/pid", "pid"), std::to_string(shell));
    key(mainWindow_, "ctrl+shift+w");
    EXPECT_TRUE(waitUntil([&] { return !processExists(shell); }, 15s));
}

// Keys as a Linux user presses them at a bash prompt reach the program:
// what cat -v on the server receives for Home, End, Ctrl+Left, Ctrl+Right and
// Alt+Home, typed through the X server.
TEST_F(EndToEnd, KeysAtThePromptReachTheProgram) {
    seedKeyServer();
    startOrvik();
    const pid_t shell = openKeyPage({});
    ASSERT_GT(shell, 0) << "no shell";
    const std::string name = "keys";
    ASSERT_TRUE(typeUntil("cat -v > " + work_.path + "/" + name, [&] {
        return !childrenNamed(shell, "cat").empty();
    })) << "cat did not start";
    focus(mainWindow_);
    xdotool({"key", "--clearmodifiers", "Home", "End", "ctrl+Left", "ctrl+Right", "alt+Home", "Return",
             "ctrl+d"});
    EXPECT_TRUE(waitUntil([&] { return childrenNamed(shell, "cat").empty(); }, 15s)) << "cat did not end";
    EXPECT_EQ(file(name), "^[[H^[[F^[[1;5D^[[1;5C^[[1;3H");
    key(mainWindow_, "ctrl+shift+w");
    EXPECT_TRUE(waitUntil([&] { return !processExists(shell); }, 15s));
}

// A fresh, empty store: the main window shows the launch view, whose button
// asks for a first server.
TEST_F(EndToEnd, LaunchViewOfAnEmptyStore) {
    startOrvik();
    ASSERT_TRUE(waitUntil([&] { return geometry(mainWindow_).width > 400; }, 10s));
    std::this_thread::sleep_for(1s);
    const QRectLike window = geometry(mainWindow_);
    const Image image = screen();
    ASSERT_GT(image.width, 0);
    // The page pane: right of the sidebar, below the menu bar and toolbar.
    const int left = window.x + 200, right = window.x + window.width - 10;
    const int top = window.y + 80, bottom = window.y + window.height - 10;
    const unsigned char* background = image.at(right - 5, bottom - 5);
    auto inked = [&](int y) {
        int count = 0;
        for (int x = left; x < right; ++x) {
            const unsigned char* p = image.at(x, y);
            if (std::abs(p[0] - background[0]) + std::abs(p[1] - background[1]) +
                    std::abs(p[2] - background[2]) >
                90)
                ++count;
        }
        return count > 0;
    };
    // Its three blocks, centred: the title, the line below it, the button.
    std::vector<std::pair<int, int>> blocks;
    for (int y = top; y < bottom; ++y) {
        if (!inked(y)) continue;
        if (blocks.empty() || y > blocks.back().second + 1)
            blocks.push_back({y, y});
        else
            blocks.back().second = y;
    }
    screenshot(logPrefix_ + ".launch.png");
    ASSERT_GE(blocks.size(), 3u) << "no launch view in the page pane";
    const auto& button = blocks.back();
    EXPECT_GT(button.first, window.y + window.height / 3);
    EXPECT_LT(button.second, window.y + window.height * 2 / 3 + 40);

    // Its button asks for a server.
    xdotool({"mousemove", std::to_string(left + (right - left) / 2),
             std::to_string((button.first + button.second) / 2)});
    xdotool({"click", "1"});
    const std::string sheet = findWindow("^Server$", 10s);
    ASSERT_FALSE(sheet.empty()) << "the launch view's button opened no server sheet";
    key(sheet, "Escape");
    EXPECT_TRUE(waitUntil([&] { return findWindow("^Server$", 0s).empty(); }, 10s));
}

// Closing the main window hides it; a second launch hands over to the
// running program, which shows the same window again, and ends. Quit ends
// the first.
TEST_F(EndToEnd, SecondLaunchShowsTheHiddenWindow) {
    startOrvik();
    key(mainWindow_, "ctrl+alt+shift+w");
    ASSERT_TRUE(waitUntil([&] { return findWindow("^Orvik$", 0s).empty(); }, 10s))
        << "the window did not close";
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(orvik_.running()) << "closing the window ended the program";

    Child second;
    ASSERT_TRUE(second.start({program_}, logPrefix_ + ".second.log", orvikEnvironment()));
    const auto exitCode = second.waitForExit(20s);
    ASSERT_TRUE(exitCode.has_value()) << "the second launch kept running";
    EXPECT_EQ(*exitCode, 0);
    // Shown again, by the first program (a hidden window gets a new X
    // window when it shows).
    const std::string back = findWindow("^Orvik$", 10s);
    ASSERT_FALSE(back.empty()) << "the main window did not come back";
    EXPECT_EQ(trimmed(xdotool({"getwindowpid", back})), std::to_string(orvik_.pid()));
    EXPECT_TRUE(orvik_.running());

    key(back, "ctrl+shift+q");
    const auto quit = orvik_.waitForExit(15s);
    ASSERT_TRUE(quit.has_value()) << "Quit did not end the program";
    EXPECT_EQ(*quit, 0);
}

TEST_F(EndToEnd, SaveAndConnectFromTheConnectControl) {
    // An empty store: the connect control offers "Add Server…".
    startOrvik();
    const std::string dir = work_.path;
    clickConnectControl();
    const std::string sheet = findWindow("^Server$");
    ASSERT_FALSE(sheet.empty()) << "no server sheet";

    // The password was kept: no prompt after the new host.
    const pid_t shell = saveAndConnectWithPassword(sheet);
    ASSERT_GT(shell, 0) << "no shell";
    EXPECT_TRUE(findWindow("Authentication$", 0s).empty());
    EXPECT_EQ(runForFile("touch " + dir + "/saved-and-connected && id -un > " + dir + "/who", "who"),
              user_.name);
    struct stat made {};
    ASSERT_EQ(stat((dir + "/saved-and-connected").c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, uid_);

    // Stored under its user and host.
    auto stored = storedServers();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->name(), user_.name + "@127.0.0.1");
    EXPECT_EQ(stored[0]->ssh_port, sshd_.port);
    key(mainWindow_, "ctrl+shift+w");
    EXPECT_TRUE(waitUntil([&] { return !processExists(shell); }, 15s));
}

// Quit with a server sheet up: the sheet ends as Cancel would end it and the
// program ends with 0. Nothing of the sheet stays in the store: neither a
// server from "Save and Connect" nor the row the Servers pane adds for a new
// server before its sheet opens.
TEST_F(EndToEnd, QuitWithASheetUpCancelsItAndEnds) {
    // An empty store: the connect control asks for a server in the sheet.
    startOrvik();
    clickConnectControl();
    std::string sheet = findWindow("^Server$");
    ASSERT_FALSE(sheet.empty()) << "no server sheet";
    key(sheet, "ctrl+shift+q");
    auto quit = orvik_.waitForExit(20s);
    ASSERT_TRUE(quit.has_value()) << "Quit did nothing with the sheet up";
    EXPECT_EQ(*quit, 0);
    EXPECT_TRUE(storedServers().empty());

    // One stored server; the Servers pane's "+" stores a new row and opens
    // its sheet.
    seedServer({HalvexAuthMethodModel::sharedPasswordAutheMethod()});
    startOrvik();
    const std::string preferences = openPreferences();
    ASSERT_FALSE(preferences.empty()) << "Preferences… did not open the preferences window";
    selectPreferencesPane(preferences, 1, "Servers");
    const auto buttons = bottomButtons(preferences);
    ASSERT_GE(buttons.size(), 5u) << "not the Servers pane's buttons";
    // "+" is the first button, or the left half of the first outline.
    const QRectLike& add = buttons.front();
    click(add.x + std::min(add.width / 4, 16), add.centreY());
    sheet = findWindow("^Server$");
    ASSERT_FALSE(sheet.empty()) << "\"+\" opened no sheet";
    ASSERT_TRUE(waitUntil([&] { return storedServers().size() == 2; }, 10s))
        << "the new row is stored while its sheet is up";
    key(sheet, "ctrl+shift+q");
    quit = orvik_.waitForExit(20s);
    ASSERT_TRUE(quit.has_value()) << "Quit did nothing with the Servers pane's sheet up";
    EXPECT_EQ(*quit, 0);
    const auto stored = storedServers();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->name(), "e2e server");
    for (const auto& server : stored)
        EXPECT_TRUE(server->ssh_host && !server->ssh_host->empty()) << "a server with no host stayed";
}

// A key file imported through the Private Keys pane's open panel, given to a
// new server in its sheet, logs in with no prompt.
TEST_F(EndToEnd, ImportedKeyFromTheKeysPaneLogsIn) {
    const std::string keyFile = work_.path + "/e2e-login-key";
    std::filesystem::copy_file(sshd_.dir.path + "/id_rsa", keyFile);
    chmod(keyFile.c_str(), 0600);
    startOrvik();

    const std::string preferences = openPreferences();
    ASSERT_FALSE(preferences.empty()) << "Preferences… did not open the preferences window";
    selectPreferencesPane(preferences, 2, "Private Keys");
    const auto buttons = bottomButtons(preferences);
    ASSERT_GE(buttons.size(), 2u) << "no buttons under the keys table";
    click(buttons.front().centreX(), buttons.front().centreY()); // "Import..."
    const std::string panel = findWindow("^Import Private Key files$");
    ASSERT_FALSE(panel.empty()) << "no open panel";
    // The file name field has the focus.
    focus(panel);
    xdotool({"type", "--delay", "15", keyFile});
    xdotool({"key", "Return"});
    ASSERT_TRUE(waitUntil([&] { return findWindow("^Import Private Key files$", 0s).empty(); }, 10s))
        << "the open panel stayed";

    // In the key store, under the file's name.
    auto& keys = HalvexPrivateKeyContainer::sharedPrivateKeyContainer();
    std::string keyId;
    ASSERT_TRUE(waitUntil(
        [&] {
            keys.refreshCache();
            for (const auto& [id, key] : keys.privateKeys())
                if (key->key_name() == "e2e-login-key") keyId = id;
            return !keyId.empty();
        },
        10s))
        << "the key is not in the store";
    screenshot(logPrefix_ + ".keys.png");
    key(preferences, "ctrl+shift+w");
    ASSERT_TRUE(waitUntil([&] { return findWindow("^Private Keys$", 0s).empty(); }, 10s));

    // A new server with the public-key method and that key.
    clickConnectControl();
    const std::string sheet = findWindow("^Server$");
    ASSERT_FALSE(sheet.empty()) << "no server sheet";
    typeHostPortAndUser(sheet);
    // The method pop-up: Public-key stands above Password.
    xdotool({"key", "Tab", "Up"});
    // Its help, the multi-factor switch, then the key pop-up: the key below "None".
    xdotool({"key", "Tab", "Tab", "Tab", "Down"});
    xdotool({"key", "Return"}); // "Save and Connect"
    ASSERT_TRUE(waitUntil([&] { return findWindow("^Server$", 0s).empty(); }, 10s)) << "the sheet stayed";

    trustNewHost();
    const pid_t shell = newShell({});
    ASSERT_GT(shell, 0) << "no shell";
    EXPECT_TRUE(findWindow("Authentication$", 0s).empty()) << "the key did not log in alone";
    EXPECT_EQ(runForFile("touch " + work_.path + "/by-key && id -un > " + work_.path + "/who", "who"),
              user_.name);
    struct stat made {};
    ASSERT_EQ(stat((work_.path + "/by-key").c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, uid_);
    EXPECT_NE(sshd_.log().find("Accepted publickey for " + user_.name), std::string::npos);

    auto stored = storedServers();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->private_key, keyId);
    key(mainWindow_, "ctrl+shift+w");
    EXPECT_TRUE(waitUntil([&] { return !processExists(shell); }, 15s));
}

// From an empty store: the launch view's button adds a server whose shell
// opens; another theme picked for it in the Servers pane recolours the open
// page; closed, the window comes back with its page when Orvik is started
// again.
TEST_F(EndToEnd, ThemeFromTheServersPaneRecoloursTheOpenPage) {
    startOrvik();
    const auto launchButton = onScreen([&](const Image& image) -> std::optional<QRectLike> {
        const QRectLike window = geometry(mainWindow_);
        const int line = lineAcross(image, window, window.y + 1);
        if (line < 0) return std::nullopt;
        // The page pane, right of the sidebar.
        return framedControl(image,
                             {window.x + 200, line + 2, window.width - 210, window.height - line - 12});
    });
    ASSERT_TRUE(launchButton) << "no launch view";
    click(launchButton->centreX(), launchButton->centreY());
    const std::string sheet = findWindow("^Server$");
    ASSERT_FALSE(sheet.empty()) << "the launch view's button opened no sheet";
    const pid_t shell = saveAndConnectWithPassword(sheet);
    ASSERT_GT(shell, 0) << "no shell";
    EXPECT_EQ(runForFile("echo $$ > " + work_.path + "/pid", "pid"), std::to_string(shell));

    // The page shows the server's theme; another one, far from it, is picked.
    auto stored = storedServers();
    ASSERT_EQ(stored.size(), 1u);
    OrvikPreferences themes(storedDefaults());
    const auto before = themes.themeWithName(stored[0]->profile()->theme_name());
    ASSERT_TRUE(before);
    // Spots of the page along its right edge, away from the prompt: most of
    // them show the background whatever lines the shell printed.
    const auto pageShows = [&](const VyThemeColor& colour) {
        return waitUntil(
            [&] {
                const Image image = screen();
                const QRectLike window = geometry(mainWindow_);
                const int x = window.x + window.width - 12;
                if (image.width <= x || image.height < window.y + window.height) return false;
                int matching = 0;
                for (int i = 0; i < 5; ++i)
                    matching += near(image.at(x, window.y + window.height - 12 - i * 60), colour);
                return matching >= 4;
            },
            15s);
    };
    EXPECT_TRUE(pageShows(before->backgroundColor())) << "the page does not show its theme";
    const auto distance = [](const VyThemeColor& a, const VyThemeColor& b) {
        return std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
    };
    std::shared_ptr<VyTerminalThemeObject> chosen;
    for (const auto& item : OrvikPreferences::newThemeMenuItems()) {
        auto theme = themes.themeWithName(item->themeName());
        if (!theme) continue;
        // Unlike the page, the sheet's grey and white, and every other swatch.
        const VyThemeColor grey{0.93, 0.93, 0.93, 1}, white{1, 1, 1, 1};
        bool alike = distance(theme->backgroundColor(), before->backgroundColor()) < 0.6 ||
                     distance(theme->backgroundColor(), grey) < 0.6 ||
                     distance(theme->backgroundColor(), white) < 0.6;
        for (const auto& other : OrvikPreferences::newThemeMenuItems())
            if (auto o = themes.themeWithName(other->themeName());
                o && other->themeName() != item->themeName())
                alike = alike || distance(o->backgroundColor(), theme->backgroundColor()) < 0.1;
        if (!alike) {
            chosen = theme;
            break;
        }
    }
    ASSERT_TRUE(chosen) << "no theme far enough from the page's";

    // Preferences → Servers → Edit…
    const std::string preferences = openPreferences();
    ASSERT_FALSE(preferences.empty()) << "Preferences… did not open the preferences window";
    selectPreferencesPane(preferences, 1, "Servers");
    // The server's row: the first below the table's header.
    const auto table = onScreen([&](const Image& image) -> std::optional<QRectLike> {
        const QRectLike frame = geometry(preferences);
        const int line = lineAcross(image, frame, frame.y + 1);
        if (line < 0) return std::nullopt;
        return framedControl(image, {frame.x, line + 2, frame.width, frame.height - (line - frame.y) - 2});
    });
    ASSERT_TRUE(table) << "no servers table";
    const Image pane = screen();
    int headerLine = -1;
    for (int y = table->y + 4; y < table->y + 60 && headerLine < 0; ++y)
        if (frameInk(pane.at(table->x + 4, y))) headerLine = y;
    ASSERT_GT(headerLine, 0) << "no header in the servers table";
    click(table->x + 40, headerLine + 10);
    const auto buttons = bottomButtons(preferences);
    // "+", "−" (perhaps as one outline), "Duplicate", "Edit...", then "Import..." and "Export...".
    ASSERT_GE(buttons.size(), 5u) << "not the Servers pane's buttons";
    const QRectLike edit = buttons[buttons.size() - 3];
    click(edit.centreX(), edit.centreY());
    const std::string editor = findWindow("^Server$");
    ASSERT_FALSE(editor.empty()) << "Edit… opened no sheet";

    // The chosen theme's swatch, found by its colour in the sheet.
    const auto swatch = onScreen([&](const Image& image) -> std::optional<QRectLike> {
        const QRectLike frame = geometry(editor);
        for (int y = frame.y; y + 12 < std::min(frame.y + frame.height, image.height); ++y)
            for (int x = frame.x; x + 12 < std::min(frame.x + frame.width, image.width); ++x) {
                bool block = true;
                for (int dy = 0; dy < 12 && block; dy += 3)
                    for (int dx = 0; dx < 12 && block; dx += 3)
                        block = near(image.at(x + dx, y + dy), chosen->backgroundColor(), 4);
                if (block) return QRectLike{x, y, 12, 12};
            }
        return std::nullopt;
    });
    ASSERT_TRUE(swatch) << "no swatch of " << chosen->themeName();
    click(swatch->centreX(), swatch->centreY());
    key(editor, "Return"); // OK
    ASSERT_TRUE(waitUntil([&] { return findWindow("^Server$", 0s).empty(); }, 10s)) << "the sheet stayed";
    key(preferences, "ctrl+shift+w");
    ASSERT_TRUE(waitUntil([&] { return findWindow("^Servers$", 0s).empty(); }, 10s));

    EXPECT_TRUE(pageShows(chosen->backgroundColor())) << "the open page kept its colours";
    screenshot(logPrefix_ + ".recoloured.png");
    stored = storedServers();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->profile()->theme_name(), chosen->themeName());

    // Closed, then Orvik started again: the same window, its page and shell.
    key(mainWindow_, "ctrl+alt+shift+w");
    ASSERT_TRUE(waitUntil([&] { return findWindow("^Orvik$", 0s).empty(); }, 10s)) << "the window stayed";
    Child second;
    ASSERT_TRUE(second.start({program_}, logPrefix_ + ".second.log", orvikEnvironment()));
    const auto exitCode = second.waitForExit(20s);
    ASSERT_TRUE(exitCode.has_value()) << "the second launch kept running";
    EXPECT_EQ(*exitCode, 0);
    mainWindow_ = findWindow("^Orvik$", 10s);
    ASSERT_FALSE(mainWindow_.empty()) << "the main window did not come back";
    EXPECT_EQ(trimmed(xdotool({"getwindowpid", mainWindow_})), std::to_string(orvik_.pid()));
    EXPECT_TRUE(pageShows(chosen->backgroundColor()));
    EXPECT_EQ(runForFile("echo $$ > " + work_.path + "/again", "again"), std::to_string(shell));
    screenshot(logPrefix_ + ".back.png");
    key(mainWindow_, "ctrl+shift+q");
    EXPECT_TRUE(orvik_.waitForExit(15s).has_value()) << "Quit did not end the program";
}

// A store that cannot be read is left as it is, byte for byte, and the user
// is told in the window. Root reads past file modes, so the program runs
// without the capabilities that let it (setpriv), as a user's program would.
TEST_F(EndToEnd, UnreadableStoresAreLeftAsTheyAreAndTold) {
    seedServer({HalvexAuthMethodModel::sharedPasswordAutheMethod()});
    const std::string defaults = UserDefaults::defaultPathForApplication("orvik");
    const std::string stored = peers::readFile(defaults);
    ASSERT_NE(stored.find("e2e server"), std::string::npos);
    const std::string keyPath =
        HalvexPrivateKeyContainer::sharedPrivateKeyContainer().pathForKeyName("id_locked_out");
    std::filesystem::copy_file(sshd_.dir.path + "/id_rsa", keyPath);
    const std::string keyBytes = peers::readFile(keyPath);
    ASSERT_EQ(chmod(defaults.c_str(), 0), 0);
    ASSERT_EQ(chmod(keyPath.c_str(), 0), 0);

    startOrvik(true);
    // One alert after the other, over the window; what is on disk is checked
    // whatever they show.
    const std::string preferencesAlert = findWindow("^The preferences could not be read$");
    EXPECT_FALSE(preferencesAlert.empty()) << "the unreadable preferences were not told";
    if (!preferencesAlert.empty()) {
        screenshot(logPrefix_ + ".unreadable.png");
        key(preferencesAlert, "Return");
    }
    const std::string keysAlert = findWindow("^Some private keys could not be read$");
    EXPECT_FALSE(keysAlert.empty()) << "the unreadable key was not told";
    if (!keysAlert.empty()) key(keysAlert, "Return");
    EXPECT_TRUE(waitUntil([&] { return findWindow("could not be read$", 0s).empty(); }, 10s));

    key(mainWindow_, "ctrl+shift+q");
    const auto quit = orvik_.waitForExit(15s);
    ASSERT_TRUE(quit.has_value()) << "Quit did not end the program";
    EXPECT_EQ(*quit, 0);

    struct stat st {};
    ASSERT_EQ(stat(defaults.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0u);
    EXPECT_EQ(peers::readFile(defaults), stored) << "the unreadable preferences were written over";
    EXPECT_EQ(peers::readFile(keyPath), keyBytes);
    std::vector<std::string> beside;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(defaults).parent_path()))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"defaults.json"});
}

// Quit while every page's shell floods it with output: the output stops, the
// sessions close, and the program ends normally.
TEST_F(EndToEnd, QuitWhilePagesReceiveOutput) {
    seedKeyServer();
    startOrvik();
    std::set<pid_t> shells;
    for (int page = 0; page < 10; ++page) {
        const pid_t shell = openKeyPage(shells);
        ASSERT_GT(shell, 0) << "no shell for page " << page;
        shells.insert(shell);
        ASSERT_TRUE(typeUntil("yes", [&] { return !childrenNamed(shell, "yes").empty(); }))
            << "page " << page << " does not run yes";
    }
    key(mainWindow_, "ctrl+shift+q");
    const auto status = orvik_.waitForExit(60s);
    ASSERT_TRUE(status.has_value()) << "Quit did not end the program";
    EXPECT_EQ(*status, 0) << "the program did not end normally";
    EXPECT_TRUE(waitUntil([&] { return processesOf(uid_).empty(); }, 30s))
        << "sessions of the login user outlive the program";
}

// Twenty pages that each printed a few megabytes, all closed: nothing of them
// stays, neither on the server (no session of the login user) nor in the
// program (no connection, the descriptors it had before them, and its memory
// within 50 MB of where it started).
TEST_F(EndToEnd, ClosedPagesGiveBackSessionsDescriptorsAndMemory) {
    seedKeyServer();
    startOrvik();
    const pid_t program = orvik_.pid();
    const long resident = residentKiB(program);
    ASSERT_GT(resident, 0);
    // A first page, opened and closed, trusts the host and loads what the
    // program keeps once loaded (the icons of its alert).
    const pid_t first = openKeyPage({});
    ASSERT_GT(first, 0) << "no shell for the first page";
    key(mainWindow_, "ctrl+shift+w");
    ASSERT_TRUE(
        waitUntil([&] { return processesOf(uid_).empty() && connectionsTo(program, sshd_.port) == 0; }, 30s))
        << "the first page's session stays";
    const int descriptors = descriptorCount(program);

    constexpr int kPages = 20;
    std::set<pid_t> shells = {first};
    for (int page = 0; page < kPages; ++page) {
        const pid_t shell = openKeyPage(shells);
        ASSERT_GT(shell, 0) << "no shell for page " << page;
        shells.insert(shell);
        const std::string done = "printed-" + std::to_string(page);
        EXPECT_EQ(runForFile("seq 1 500000; echo $$ > " + work_.path + "/" + done, done, 3, 30s),
                  std::to_string(shell))
            << "page " << page << " did not print";
    }
    EXPECT_EQ(connectionsTo(program, sshd_.port), kPages);
    const long full = residentKiB(program);
    for (int page = 0; page < kPages; ++page) {
        const std::size_t open = loginShellsOf(uid_).size();
        key(mainWindow_, "ctrl+shift+w");
        ASSERT_TRUE(waitUntil([&] { return loginShellsOf(uid_).size() < open; }, 15s))
            << "closing page " << page << " left its shell";
    }
    EXPECT_TRUE(waitUntil([&] { return processesOf(uid_).empty(); }, 30s))
        << "sessions of the login user remain on the server";
    EXPECT_TRUE(waitUntil([&] { return connectionsTo(program, sshd_.port) == 0; }, 30s))
        << connectionsTo(program, sshd_.port) << " connections to the server remain";
    EXPECT_TRUE(waitUntil([&] { return descriptorCount(program) == descriptors; }, 30s))
        << descriptorCount(program) << " descriptors, " << descriptors << " before the pages";
    EXPECT_TRUE(waitUntil([&] { return residentKiB(program) < resident + 50 * 1024; }, 30s))
        << "resident " << residentKiB(program) / 1024 << " MB, " << resident / 1024 << " MB at the start, "
        << full / 1024 << " MB with the pages open";
}

// A remote program that writes 40 MB of device-attribute requests and reads
// nothing for 15 s: the replies waiting for it stay bounded (the program's
// memory grows by less than 50 MB), the window keeps drawing what the
// program draws meanwhile, and a line typed meanwhile reaches the program
// whole and in order within 2 s of its reading again.
TEST_F(EndToEnd, ServerThatDoesNotReadItsRepliesKeepsMemoryBoundedAndTypingIntact) {
    const std::string dir = work_.path;
    peers::writeFile(dir + "/flood.pl", R"PERL(
use strict; use warnings; use Time::HiRes qw(time sleep);
my $dir = shift;
sub mark { my ($name, $text) = @_; open(my $f, '>', "$dir/$name.part") or die; print $f $text; close $f;
           rename("$dir/$name.part", "$dir/$name"); }
system("stty raw -echo");
$| = 1;
my $start = time;
mark("flooding", "");
my $chunk = "\e[c" x 100000;
for (my $sent = 0; $sent < 40_000_000; $sent += length $chunk) { print $chunk; }
mark("flooded", sprintf("%.3f", time - $start));
# Reads nothing for 15 s (and at least 4 s after the requests), drawing a
# block of changing height meanwhile.
my $until = $start + 15; $until = time + 4 if $until < time + 4;
for (my $tick = 0; time < $until; ++$tick) {
    print "\e[H\e[2J", ("#" x 60 . "\r\n") x (1 + 7 * ($tick % 2));
    sleep 0.25;
}
my $reading = time;
mark("reading", "");
# What is not a reply, in the order read; a reply cut by a read waits
# for its end.
my ($user, $tail, $line) = ('', '', undef);
while (!defined $line && time - $reading < 20) {
    my $rin = ''; vec($rin, fileno(STDIN), 1) = 1;
    next unless select(my $ready = $rin, undef, undef, 0.2);
    my $n = sysread(STDIN, my $buf, 1 << 16);
    last unless $n;
    my $data = $tail . $buf;
    $tail = $data =~ /(\e(?:\[(?:\?(?:1(?:;2?)?)?)?)?)\z/ ? $1 : '';
    $data = substr($data, 0, length($data) - length($tail));
    $data =~ s/\e\[\?1;2c//g;
    $user .= $data;
    $line = $user if $user =~ /\r/;
}
system("stty sane");
mark("typed", sprintf("%.3f\n%s", time - $reading, $line // ''));
)PERL",
                     0644);
    seedKeyServer();
    startOrvik();
    const pid_t program = orvik_.pid();
    const pid_t shell = openKeyPage({});
    ASSERT_GT(shell, 0) << "no shell";
    ASSERT_EQ(runForFile("echo $$ > " + dir + "/pid", "pid"), std::to_string(shell));
    const long before = residentKiB(program);
    ASSERT_GT(before, 0);

    long most = before;
    const auto sample = [&] {
        most = std::max(most, residentKiB(program));
        return false;
    };
    ASSERT_TRUE(typeUntil("perl " + dir + "/flood.pl " + dir, [&] {
        return std::filesystem::exists(dir + "/flooding");
    })) << "the program did not start";
    ASSERT_TRUE(waitUntil([&] { return sample() || std::filesystem::exists(dir + "/flooded"); }, 60s))
        << "the requests were not all taken";
    // Typed while the program reads nothing: the channel is full of replies.
    const std::string line = "typed meanwhile 0123456789 the quick brown fox";
    focus(mainWindow_);
    xdotool({"type", "--delay", "15", line});
    xdotool({"key", "Return"});
    // The window still draws: the block the program draws changes height.
    const QRectLike window = geometry(mainWindow_);
    const QRectLike page{window.x + window.width / 3, window.y + window.height / 8, window.width * 2 / 3 - 10,
                         window.height * 5 / 8};
    std::set<long> inks;
    for (int shot = 0; shot < 12 && !std::filesystem::exists(dir + "/reading"); ++shot) {
        inks.insert(inkCount(screen(), page) / 500);
        if (shot == 2) screenshot(logPrefix_ + ".drawing.png");
        sample();
        std::this_thread::sleep_for(150ms);
    }
    EXPECT_GE(inks.size(), 2u) << "the window did not change while the program drew";
    ASSERT_TRUE(waitUntil([&] { return sample() || std::filesystem::exists(dir + "/typed"); }, 60s))
        << "the program did not finish reading";
    sample();
    std::istringstream typed(peers::readFile(dir + "/typed"));
    double seconds = 0;
    typed >> seconds;
    typed.get();
    std::string arrived((std::istreambuf_iterator<char>(typed)), std::istreambuf_iterator<char>());
    EXPECT_EQ(arrived, line + "\r") << "the typed line did not arrive whole and in order";
    EXPECT_LE(seconds, 2.0) << "the typed line waited " << seconds << " s behind the replies";
    EXPECT_LT(most - before, 50 * 1024)
        << "resident " << before / 1024 << " MB before, " << most / 1024 << " MB at most";
    std::cout << "[ figures  ] resident " << before / 1024 << " MB before, " << most / 1024
              << " MB at most; the typed line arrived " << seconds << " s after reading began\n";

    // Again, and the page closed while its channel is full: it ends at once.
    for (const char* mark : {"flooding", "flooded", "reading", "typed"})
        std::filesystem::remove(dir + "/" + mark);
    ASSERT_TRUE(typeUntil("perl " + dir + "/flood.pl " + dir,
                          [&] { return std::filesystem::exists(dir + "/flooding"); }));
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(dir + "/flooded"); }, 60s));
    key(mainWindow_, "ctrl+shift+w");
    EXPECT_TRUE(
        waitUntil([&] { return !processExists(shell) && connectionsTo(program, sshd_.port) == 0; }, 10s))
        << "closing the page did not end its session";
    EXPECT_FALSE(std::filesystem::exists(dir + "/reading"));
}

// An sshd whose login banner turns on application cursor keys and mouse
// reports: the banner is shown, not obeyed, so Up still reaches the shell as
// ESC [ A and a click sends nothing.
class EndToEndWithBanner : public EndToEnd {
protected:
    std::string sshdConfig() override {
        const std::string path = work_.path + "/banner";
        peers::writeFile(path, "Welcome\x1b[?1h\x1b=\x1b[?1000h\x1b[?1006h to the host\n", 0644);
        return "Banner " + path + "\n";
    }
};

TEST_F(EndToEndWithBanner, BannerModesAreNotObeyed) {
    const std::string dir = work_.path;
    peers::writeFile(dir + "/keys.pl", R"PERL(
use strict; use warnings; use Time::HiRes qw(time);
my $dir = shift;
system("stty raw -echo");
open(my $f, '>', "$dir/listening"); close $f;
my $in = '';
my $end = time + 30;
while ($in !~ /q/ && time < $end) {
    my $rin = ''; vec($rin, fileno(STDIN), 1) = 1;
    next unless select(my $ready = $rin, undef, undef, 0.2);
    my $n = sysread(STDIN, my $buf, 4096);
    last unless $n;
    $in .= $buf;
}
system("stty sane");
open($f, '>', "$dir/keys.part"); print $f unpack("H*", $in); close $f;
rename("$dir/keys.part", "$dir/keys.hex");
)PERL",
                     0644);
    seedKeyServer();
    startOrvik();
    const pid_t shell = openKeyPage({});
    ASSERT_GT(shell, 0) << "no shell";
    ASSERT_TRUE(typeUntil("perl " + dir + "/keys.pl " + dir, [&] {
        return std::filesystem::exists(dir + "/listening");
    })) << "the program did not start";
    const QRectLike window = geometry(mainWindow_);
    click(window.x + window.width * 2 / 3, window.y + window.height / 2);
    focus(mainWindow_);
    xdotool({"key", "Up"});
    xdotool({"key", "q"});
    ASSERT_TRUE(waitUntil([&] { return !file("keys.hex").empty(); }, 20s)) << "the program read no q";
    // ESC [ A, then q: no ESC O A, no mouse report.
    EXPECT_EQ(file("keys.hex"), "1b5b4171");
    screenshot(logPrefix_ + ".banner.png");
}

} // namespace

// A dropped connection is retried; `exit` in a page then ends the server's
// session and the connection at once (no retry keeps them), and the connect
// control connects again.
TEST_F(EndToEnd, ExitEndsTheSessionAndTheConnectControlConnectsAgain) {
    seedKeyServer();
    startOrvik();
    const pid_t program = orvik_.pid();
    const pid_t first = openKeyPage({});
    ASSERT_GT(first, 0) << "no shell";
    // A connection that drops (the login's sshd processes killed: no exit
    // status comes) is retried as before: the page logs in again.
    for (pid_t server : loginProcesses(first, sshd_.pid))
        kill(server, SIGKILL);
    const pid_t shell = newShell({first});
    ASSERT_GT(shell, 0) << "the dropped connection was not retried";
    ASSERT_TRUE(waitUntil([&] { return connectionsTo(program, sshd_.port) == 1; }, 10s));
    // (Typed again while the shell, still starting, lets it go by.)
    ASSERT_TRUE(typeUntil(
        "exit", [&] { return !processExists(shell); }, 3, 5s))
        << "the shell did not exit";
    const auto exited = Clock::now();
    EXPECT_TRUE(waitUntil([&] { return processesOf(uid_).empty(); }, 10s))
        << "the login user's session outlives its shell";
    const auto sessionGone = Clock::now() - exited;
    EXPECT_TRUE(waitUntil([&] { return connectionsTo(program, sshd_.port) == 0; }, 10s))
        << "the connection stays open";
    std::printf("session gone %.2f s after the shell exited\n",
                std::chrono::duration<double>(sessionGone).count());
    // Nothing reconnects on its own.
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(connectionsTo(program, sshd_.port), 0) << "the page reconnected after exit";
    EXPECT_TRUE(loginShellsOf(uid_).empty());

    clickConnectControl();
    const pid_t again = newShell({shell});
    ASSERT_GT(again, 0) << "the connect control did not connect again";
    EXPECT_EQ(runForFile("echo $$ > " + work_.path + "/again", "again"), std::to_string(again));
}

// A name server that never answers, for the program alone: Quit while a page
// is resolving its host, and closing such a page, end at once.
TEST_F(EndToEnd, QuitAndCloseWhileAHostNameIsBeingResolvedEndAtOnce) {
    peers::SilentNameServer nameServer(work_.path);
    ASSERT_TRUE(nameServer.ok);
    auto queries = [&] { return nameServer.queries(); };
    auto server = std::make_shared<OrvikController>();
    server->setName(std::string("unanswered"));
    server->setSsh_host("orvik-unanswered.example");
    server->setSsh_port(22);
    server->ssh_user = user_.name;
    server->connection_timeout = 60;
    OrvikPreferences(UserDefaults::userDefaultsWithPath(UserDefaults::defaultPathForApplication("orvik")))
        .setShellProfiles({server});
    ASSERT_TRUE(orvik_.start(nameServer.wrap({program_}), logPrefix_ + ".orvik.log", orvikEnvironment()));
    mainWindow_ = findWindow("^Orvik$");
    ASSERT_FALSE(mainWindow_.empty()) << "the main window did not show";

    // A page closed while its host is resolving goes; the program goes on.
    key(mainWindow_, "ctrl+shift+n");
    ASSERT_TRUE(waitUntil([&] { return queries() > 0; }, 15s)) << "no lookup reached the name server";
    key(mainWindow_, "ctrl+shift+w");
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(orvik_.running()) << "closing the page ended the program";
    ASSERT_EQ(trimmed(xdotool({"search", "--onlyvisible", "--name", "^Orvik$"})), mainWindow_);

    // Quit while another page resolves.
    queries();
    key(mainWindow_, "ctrl+shift+n");
    ASSERT_TRUE(waitUntil([&] { return queries() > 0; }, 15s)) << "no lookup reached the name server";
    const auto asked = Clock::now();
    key(mainWindow_, "ctrl+shift+q");
    const auto status = orvik_.waitForExit(30s);
    const double took = std::chrono::duration<double>(Clock::now() - asked).count();
    ASSERT_TRUE(status.has_value()) << "Quit did not end the program";
    EXPECT_EQ(*status, 0);
    std::printf("Quit while resolving ended in %.2f s\n", took);
    EXPECT_LT(took, 5.0) << "Quit waited for the name server";
}

// A store that cannot be written: the config folder is not writable for the
// program (mode 0500, run without root's override). "Save and Connect" still
// connects; the user is told over the window what was not saved and why, once
// for the servers and once for the known hosts; the file stays as it was.
TEST_F(EndToEnd, SaveThatFailsIsToldOverTheWindow) {
    const std::string defaults = UserDefaults::defaultPathForApplication("orvik");
    const std::string folder = std::filesystem::path(defaults).parent_path();
    std::filesystem::create_directories(folder);
    {
        std::ofstream out(defaults);
        out << "{\n  \"default_font_name\": \"DejaVu Sans Mono\",\n  \"default_text_size\": 14\n}\n";
    }
    const std::string stored = peers::readFile(defaults);
    ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
    startOrvik(true);

    clickConnectControl();
    const std::string sheet = findWindow("^Server$");
    ASSERT_FALSE(sheet.empty()) << "no server sheet";
    const pid_t shell = saveAndConnectWithPassword(sheet);
    ASSERT_GT(shell, 0) << "the page did not connect";

    std::vector<std::string> told;
    for (const char* what : {"servers", "known hosts"}) {
        const std::string alert = findWindow(std::string("^The ") + what + " could not be saved$");
        EXPECT_FALSE(alert.empty()) << "the " << what << " that were not saved were not told";
        if (alert.empty()) continue;
        told.push_back(what);
        screenshot(logPrefix_ + ".unsaved-" + std::to_string(told.size()) + ".png");
        key(alert, "Return");
        EXPECT_TRUE(waitUntil([&] { return findWindow("^The .* could not be saved$", 0s) != alert; }, 10s));
    }
    EXPECT_EQ(told.size(), 2u);
    // The page works on.
    EXPECT_EQ(runForFile("id -un > " + work_.path + "/who", "who"), user_.name);
    // A second page on the same server stores nothing new and tells nothing more.
    key(mainWindow_, "ctrl+shift+n");
    EXPECT_GT(newShell({shell}), 0);
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(findWindow("could not be saved$", 0s).empty()) << "told again";

    key(mainWindow_, "ctrl+shift+q");
    EXPECT_TRUE(orvik_.waitForExit(15s).has_value());
    chmod(folder.c_str(), 0700);
    EXPECT_EQ(peers::readFile(defaults), stored) << "what was stored did not stay whole";
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"defaults.json"});
}

// A connection that drops while a full-screen program has set its modes: the
// page reconnects on its own, and the new shell gets plain keys and no mouse
// reports. Checked on the server side: a click then Up reach the new shell as
// ESC [ A alone.
TEST_F(EndToEnd, ReconnectAfterADropStartsTheNewShellOnACleanTerminal) {
    peers::StallingRelay relay(sshd_.port);
    seedKeyServer(relay.port);
    startOrvik();
    const pid_t shell = openKeyPage({});
    ASSERT_GT(shell, 0) << "no shell";
    const std::string dir = work_.path;
    // What a full-screen program leaves on: the alternate screen, application
    // cursor keys and keypad, mouse and focus reports, bracketed paste, a
    // hidden cursor and a scroll region.
    ASSERT_FALSE(runForFile("printf '\\033[?1049h\\033[?1h\\033=\\033[?1000h\\033[?1006h\\033[?1004h"
                            "\\033[?2004h\\033[?25l\\033[5;10r\\033[Hprogram screen'; touch " +
                                dir + "/modes; echo on > " + dir + "/set; sleep 600",
                            "set")
                     .empty());
    screenshot(logPrefix_ + ".modes.png");
    relay.resetAll();
    EXPECT_TRUE(waitUntil([&] { return !processExists(shell); }, 30s)) << "the old shell stayed";
    const pid_t next = newShell({shell});
    ASSERT_GT(next, 0) << "the page did not reconnect";
    EXPECT_GE(relay.accepted(), 2);
    screenshot(logPrefix_ + ".reconnected.png");

    // Raw input: the next three bytes the new shell is sent, whatever they are.
    std::filesystem::remove(dir + "/keys");
    ASSERT_TRUE(typeUntil("stty raw -echo; touch " + dir + "/raw; head -c 3 > " + dir + "/keys; stty sane",
                          [&] { return std::filesystem::exists(dir + "/raw"); }));
    const QRectLike window = geometry(mainWindow_);
    click(window.x + window.width * 3 / 4, window.y + window.height / 2);
    key(mainWindow_, "Up");
    xdotool({"type", "xyz"});
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::filesystem::exists(dir + "/keys") && std::filesystem::file_size(dir + "/keys") == 3;
        },
        15s));
    EXPECT_EQ(peers::readFile(dir + "/keys"), "\x1b[A")
        << "a click or Up sent what the old program's modes asked";
    key(mainWindow_, "ctrl+shift+w");
    EXPECT_TRUE(waitUntil([&] { return !processExists(next); }, 15s));
}

// A path that stalls while both TCP connections stay up (a stuck proxy or NAT
// box): the page notices within about a minute through keep-alive requests
// (15 s apart, 3 unanswered), says so in its log lines and retries.
TEST_F(EndToEnd, AStalledPathIsNoticedWithinAMinuteAndRetried) {
    peers::StallingRelay relay(sshd_.port);
    seedKeyServer(relay.port);
    startOrvik();
    const pid_t shell = openKeyPage({});
    ASSERT_GT(shell, 0) << "no shell";
    ASSERT_EQ(connectionsTo(orvik_.pid(), relay.port), 1);

    relay.stall(true);
    const auto stalled = std::chrono::steady_clock::now();
    // Kept stalled until the page lets its connection go.
    const bool noticed =
        waitUntil([&] { return connectionsTo(orvik_.pid(), relay.port) == 0 || relay.accepted() > 1; }, 150s);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stalled)
            .count() /
        1000.0;
    ASSERT_TRUE(noticed) << "the stall was not noticed in 150 s";
    std::cout << "[ figures  ] a stalled path was noticed after " << seconds << " s" << std::endl;
    EXPECT_GE(relay.open(), 1) << "the relay kept both connections open all along";
    EXPECT_GE(seconds, 40.0);
    EXPECT_LE(seconds, 80.0);
    std::this_thread::sleep_for(1s);
    screenshot(logPrefix_ + ".stall-noticed.png");
    // It retries (the retry waits 3 s): a new connection through the relay.
    EXPECT_TRUE(waitUntil([&] { return relay.accepted() > 1; }, 20s)) << "no retry";
    relay.stall(false);
    EXPECT_GT(newShell({shell}), 0) << "the retry did not log in once the path moved again";
    screenshot(logPrefix_ + ".stall-retried.png");
}
