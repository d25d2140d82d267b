// Connection logs: the lines a connecting page echoes into its terminal, and
// the log view of the log popover.

#include "MainWindowTestSupport.h"
#include "SessionControllerTestSupport.h"
#include "ShellServer.h"

#include "HalvexCore/HalvexCoreErrors.h"
#include "Wendle/Views/WendlePopover.h"
#include "Wendle/Views/WendleWidgets.h"
#include "app/ConnectToServerControl.h"
#include "app/OrvikLogViewController.h"

#include "Rellum/RellumContext.h"
#include "Rellum/View/RellumTextView.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <future>
#include <sstream>

using namespace app_test;

namespace {

std::vector<std::string> screenLines(OrvikTerminal& terminal) {
    std::vector<std::string> lines;
    std::istringstream in(terminal.stringOfContent());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool hasLine(OrvikTerminal& terminal, const std::string& start) {
    for (const auto& line : screenLines(terminal))
        if (line.rfind(start, 0) == 0) return true;
    return false;
}

bool shows(OrvikTerminal& terminal, const std::string& text) {
    return terminal.stringOfContent().find(text) != std::string::npos;
}

// A window with one page connecting to `server` by password, its new host
// trusted; the shared alert presenter goes back once the window has gone.
struct ShellPage {
    ShellPage(ShellServer& server, const std::string& name) {
        auto stored = storedServer(name);
        stored->setSsh_host("127.0.0.1");
        stored->setSsh_port(server.port);
        stored->connection_timeout = 10;
        presenter->answer({HalvexAlertPresenter::SecondButton});
        HalvexAlertPresenter::setSharedPresenter(presenter);
        auto prompter = std::make_shared<controller_test::ScriptedPrompter>();
        prompter->answer = [password = server.password](const HalvexSecretPromptRequest&) {
            return controller_test::ScriptedPrompter::ok({password}, false);
        };
        window = std::make_unique<WindowHarness>(std::vector<std::shared_ptr<OrvikController>>{stored});
        window->transport = nullptr;
        window->prompter = prompter;
        window->connect(0);
        terminal = window->terminals()[0];
        controller = terminal->shellController();
    }
    ~ShellPage() {
        terminal.reset();
        controller.reset();
        window.reset();
        HalvexAlertPresenter::setSharedPresenter(nullptr);
    }
    bool ready() {
        return pumpUntil([&] { return controller->isInteractive() && shows(*terminal, "ready"); });
    }

    std::shared_ptr<controller_test::ScriptedAlertPresenter> presenter =
        std::make_shared<controller_test::ScriptedAlertPresenter>();
    std::unique_ptr<WindowHarness> window;
    std::shared_ptr<OrvikTerminal> terminal;
    std::shared_ptr<OrvikController> controller;
};

TEST(ConnectionLogEcho, ShownWhileConnectingStoppedByTheShellBackWhileRetrying) {
    ShellServer server;
    {
        ShellPage page(server, "shell");
        WindowHarness& h = *page.window;
        auto terminal = page.terminal;
        auto controller = page.controller;
        ASSERT_TRUE(page.ready()) << terminal->stringOfContent();
        // Every line from the first, each at the left margin with its prefix.
        const std::string port = std::to_string(server.port);
        EXPECT_TRUE(pumpUntil([&] { return hasLine(*terminal, ">   "); }));
        std::vector<std::string> echoed;
        for (const auto& line : screenLines(*terminal))
            if (line.find(">   ") != std::string::npos) {
                EXPECT_EQ(line.rfind(">   ", 0), 0u) << line;
                echoed.push_back(line);
            }
        ASSERT_FALSE(echoed.empty());
        EXPECT_NE(echoed.front().find("Connecting to 127.0.0.1 port " + port), std::string::npos)
            << echoed.front();
        EXPECT_TRUE(hasLine(*terminal, ">   ") && shows(*terminal, "Authenticated to 127.0.0.1"));

        // Once the shell is open, log lines stay in the log.
        controller->logInfo("written after the shell opened");
        server.send("still here\r\n");
        ASSERT_TRUE(pumpUntil([&] { return shows(*terminal, "still here"); }));
        EXPECT_FALSE(shows(*terminal, "written after the shell opened"));

        // While retrying they show again.
        server.dropConnection();
        ASSERT_TRUE(pumpUntil([&] { return controller->statusCode() == HalvexSessionStatusWaitingToRetry; }));
        EXPECT_TRUE(pumpUntil([&] {
            return hasLine(*terminal, ">   ") && shows(*terminal, "retry after 3 seconds");
        })) << terminal->stringOfContent();
        h.w().closeTerminalAtIndex(0);
        EXPECT_TRUE(pumpUntil([&] { return controller->statusCode() == HalvexSessionStatusIdle; }));
    }
}

// What the terminal's state says now (render queue).
template <class F>
auto onRender(OrvikTerminal& terminal, F read) {
    decltype(read(*terminal.context())) value{};
    terminal.renderQueue().sync([&] { value = read(*terminal.context()); });
    return value;
}

// The modes a program leaves that would change what the user's keys and
// clicks send, or where text goes.
std::string leftModes(OrvikTerminal& terminal) {
    return onRender(terminal, [](RellumContext& c) {
        std::string out;
        const auto add = [&](bool on, const char* name) {
            if (on) out += std::string(out.empty() ? "" : " ") + name;
        };
        add(c.alternateScreenMode(), "alternate-screen");
        add(c.mouseReportType() != 0, "mouse");
        add(c.mouseReportProtocol() != 0, "mouse-protocol");
        add(c.focusReportMode(), "focus");
        add(c.bracketedPasteMode(), "bracketed-paste");
        add(c.applicationCursorKeyMode(), "cursor-keys");
        add(c.applicationKeypadMode(), "keypad");
        add(c.originMode(), "origin");
        add(!c.isCursorVisible(), "hidden-cursor");
        add(c.verticalPageMargin().location != 0 ||
                c.verticalPageMargin().length != uint64_t(c.pageSize().height),
            "scroll-region");
        add(c.textStyleMask() != 0, "attributes");
        add(c.lineDrawingMode(), "line-drawing");
        add(c.reverseVideoMode(), "reverse-video");
        return out;
    });
}

TEST(ConnectionLogEcho, AReconnectedShellStartsOnACleanTerminalAndTheLinesOnLinesOfTheirOwn) {
    ShellServer server("ready\r\n");
    ShellPage page(server, "shell");
    {
        WindowHarness& h = *page.window;
        const auto& terminal = page.terminal;
        const auto& controller = page.controller;
        ASSERT_TRUE(page.ready());
        server.send("me$ top\r\n");
        ASSERT_TRUE(pumpUntil([&] { return shows(*terminal, "me$ top"); }));

        // A full-screen program sets every mode, and the connection drops
        // in the middle of a sequence.
        server.send("\x1b[?1049h\x1b[?1h\x1b=\x1b[?1000h\x1b[?1006h\x1b[?1004h\x1b[?2004h\x1b[?25l"
                    "\x1b[5;10r\x1b[?6h\x1b[1;7m\x1b[?5h\x1b[Htop screen\x1b[20;30Hmid-line\x1b(0\x1b[?10");
        ASSERT_TRUE(pumpUntil([&] { return shows(*terminal, "mid-line"); }));
        ASSERT_EQ(leftModes(*terminal),
                  "alternate-screen mouse mouse-protocol focus bracketed-paste cursor-keys "
                  "keypad origin hidden-cursor scroll-region attributes line-drawing "
                  "reverse-video");
        server.dropConnection();
        ASSERT_TRUE(pumpUntil([&] {
            return controller->statusCode() == HalvexSessionStatusWaitingToRetry &&
                   shows(*terminal, "retry after 3 seconds");
        })) << terminal->stringOfContent();
        EXPECT_EQ(leftModes(*terminal), "");
        // On the main screen, below what the shell had written there, each at the margin.
        const auto lines = screenLines(*terminal);
        const auto top = std::find(lines.begin(), lines.end(), "me$ top");
        ASSERT_NE(top, lines.end()) << terminal->stringOfContent();
        ASSERT_NE(top + 1, lines.end());
        EXPECT_EQ(top[1].rfind(">   ", 0), 0u) << terminal->stringOfContent();
        for (const char* text : {"Disconnected from server", "Connection failed, retry after 3 seconds"}) {
            const auto line = std::find_if(
                top, lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
            ASSERT_NE(line, lines.end()) << text;
            EXPECT_EQ(line->rfind(">   ", 0), 0u) << *line;
        }
        EXPECT_FALSE(shows(*terminal, "top screen"));

        // The new shell: Up is the cursor key's own sequence and a click sends nothing.
        h.main.clock->advance(std::chrono::seconds(3));
        ASSERT_TRUE(pumpUntil([&] { return controller->isInteractive() && server.seen().shells == 2; }));
        EXPECT_EQ(leftModes(*terminal), "");
        auto* view = RellumQtScreenController::of(*terminal)->textView();
        const std::string before = server.seen().input;
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(30, 30));
        QTest::keyClick(view, Qt::Key_Up);
        ASSERT_TRUE(pumpUntil([&] { return server.seen().input.size() > before.size(); }));
        pumpEvents();
        EXPECT_EQ(server.seen().input.substr(before.size()), "\x1b[A");
        h.w().closeTerminalAtIndex(0);
        EXPECT_TRUE(pumpUntil([&] { return controller->statusCode() == HalvexSessionStatusIdle; }));
    }
}

// Server text in the log (a banner that would turn on the alternate screen,
// set the title and ask for mouse reports) is echoed into the page and shown
// in the log view with its controls visible, never acted on.
TEST(ConnectionLogEcho, ServerTextIsShownNotInterpreted) {
    // The quiet transport: the page stays connecting.
    WindowHarness h({storedServer("hostile")});
    h.connect(0);
    auto terminal = h.terminals()[0];
    auto controller = terminal->shellController();
    controller->logInfo("before the banner");
    controller->logInfo("Issue banner:\n\x1b[?1049h\x1b]0;pwned\a\x1b[?1h\x1b[?1000hwelcome\x9b"
                        "2J");
    ASSERT_TRUE(pumpUntil([&] { return shows(*terminal, "welcome"); })) << terminal->stringOfContent();
    EXPECT_TRUE(shows(*terminal, "^[[?1049h^[]0;pwned^G^[[?1h^[[?1000hwelcome"))
        << terminal->stringOfContent();
    // Still the primary screen, with the earlier line, and no new title.
    EXPECT_TRUE(shows(*terminal, "before the banner"));
    EXPECT_NE(terminal->displayTitle(), "pwned");
    const auto lines = controller->logger().logsAttributeString();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().message.find('\x1b'), std::string::npos);
    h.w().closeTerminalAtIndex(0);
    EXPECT_TRUE(pumpUntil([&] { return controller->statusCode() == HalvexSessionStatusIdle; }));
}

// A server that asks and does not read: once its channel is full, replies
// to its requests are dropped, and the log tells so once.
TEST(ConnectionLogEcho, RepliesToAServerThatDoesNotReadAreDroppedAndLoggedOnce) {
    ShellServer server;
    server.echo = false;
    ShellPage page(server, "asks");
    WindowHarness& h = *page.window;
    auto terminal = page.terminal;
    auto controller = page.controller;
    ASSERT_TRUE(page.ready());
    server.reading.store(false);
    const auto dropLines = [&] {
        int count = 0;
        for (const auto& line : controller->logger().logsAttributeString())
            count += line.message.find("replies to its terminal requests are dropped") != std::string::npos;
        return count;
    };
    // 2.4 MB of device-attribute requests: 5.6 MB of replies.
    std::string requests;
    for (int i = 0; i < 800000; ++i)
        requests += "\x1b[c";
    server.send(requests);
    ASSERT_TRUE(pumpUntil([&] { return dropLines() > 0; }, 30000)) << "no drop was logged";
    const uint64_t dropped = controller->shellChannel()->droppedReplies();
    EXPECT_LE(controller->shellChannel()->queuedBytes(), HalvexChannel::kQueueBound);
    server.send(requests + "done\r\n");
    ASSERT_TRUE(pumpUntil([&] { return shows(*terminal, "done"); }, 30000));
    EXPECT_GT(controller->shellChannel()->droppedReplies(), dropped);
    EXPECT_EQ(dropLines(), 1);
    h.w().closeTerminalAtIndex(0);
    EXPECT_TRUE(pumpUntil([&] { return controller->statusCode() == HalvexSessionStatusIdle; }));
}

// The shell's program ends: the session ends with it, no retry, the page
// says so and stays.
TEST(ConnectionLogEcho, AShellThatEndsEndsTheSessionAndThePageSaysSo) {
    ShellServer server;
    ShellPage page(server, "shell");
    WindowHarness& h = *page.window;
    auto terminal = page.terminal;
    auto controller = page.controller;
    ASSERT_TRUE(page.ready());
    server.send("logout\r\n");
    server.exitShell(0);
    ASSERT_TRUE(pumpUntil([&] { return controller->statusCode() == HalvexSessionStatusIdle; }));
    ASSERT_TRUE(controller->lastError());
    EXPECT_EQ(controller->lastError()->code, HalvexCoreErrorShellEnded);
    EXPECT_TRUE(pumpUntil([&] { return !server.seen().connected; }, 5000)) << "the connection stays";
    EXPECT_TRUE(pumpUntil([&] { return shows(*terminal, "Disconnected from server"); }))
        << terminal->stringOfContent();
    EXPECT_NE(controller->logger().logsString().find("Disconnected from server"), std::string::npos);
    pumpEvents();
    EXPECT_EQ(controller->statusCode(), HalvexSessionStatusIdle) << "a retry was scheduled";
    EXPECT_EQ(h.terminals().size(), 1u) << "the page stays";
    EXPECT_TRUE(controller->canTurnOn());
    h.w().closeTerminalAtIndex(0);
}

// The server ends the shell's output and only later tells how the shell
// ended, then closes it (sshd does so when the terminal's output drains
// before the program is reaped): the shell has ended all the same.
TEST(ConnectionLogEcho, AShellWhoseEndIsToldAfterItsOutputEndedEndsTheSession) {
    ShellServer server;
    ShellPage page(server, "shell");
    auto controller = page.controller;
    ASSERT_TRUE(page.ready());
    server.send("logout\r\n");
    server.endOutput();
    pumpUntil([] { return false; }, 500); // the EOF is read in a round of its own
    server.exitShell(0);
    ASSERT_TRUE(pumpUntil([&] { return controller->statusCode() == HalvexSessionStatusIdle; }))
        << "the session stays";
    ASSERT_TRUE(controller->lastError());
    EXPECT_EQ(controller->lastError()->code, HalvexCoreErrorShellEnded);
    EXPECT_TRUE(pumpUntil([&] { return !server.seen().connected; }, 5000)) << "the connection stays";
    pumpEvents();
    EXPECT_EQ(controller->statusCode(), HalvexSessionStatusIdle) << "a retry was scheduled";
    EXPECT_EQ(server.seen().connections, 1);
    page.window->w().closeTerminalAtIndex(0);
}

// A server that answers no to a step towards the shell (the session
// channel, the pseudo-terminal, the shell): the page says why and the session
// ends for good, not left logged in with nothing on the page, nor retried.
TEST(ConnectionLogEcho, AShellTheServerRefusesEndsTheSessionAndThePageSaysWhy) {
    using Refuse = ShellServer::Refuse;
    struct Case {
        Refuse refuse;
        const char* reason;
    };
    for (const Case& c : {Case{Refuse::SessionChannel, "Could not open a session channel"},
                          Case{Refuse::PseudoTerminal, "The server refused a pseudo-terminal"},
                          Case{Refuse::Shell, "The server refused a shell"}}) {
        SCOPED_TRACE(c.reason);
        ShellServer server;
        server.refuse = c.refuse;
        ShellPage page(server, "refusing");
        auto terminal = page.terminal;
        auto controller = page.controller;
        ASSERT_TRUE(pumpUntil([&] { return controller->statusCode() == HalvexSessionStatusIdle; }))
            << "status " << controller->statusCode() << "\n"
            << controller->logger().logsString();
        ASSERT_TRUE(controller->lastError());
        EXPECT_EQ(controller->lastError()->code, HalvexCoreErrorShellRefused);
        EXPECT_NE(controller->lastError()->localizedDescription.find(c.reason), std::string::npos)
            << controller->lastError()->localizedDescription;
        EXPECT_FALSE(controller->isInteractive());
        EXPECT_TRUE(pumpUntil([&] {
            return shows(*terminal, c.reason) && shows(*terminal, "Disconnected from server");
        })) << terminal->stringOfContent();
        EXPECT_TRUE(pumpUntil([&] { return !server.seen().connected; }, 5000)) << "the connection stays";
        page.window->main.clock->advance(HalvexSessionController::RetryDelay);
        pumpEvents();
        EXPECT_EQ(controller->statusCode(), HalvexSessionStatusIdle) << "a retry was scheduled";
        EXPECT_EQ(server.seen().connections, 1);
        EXPECT_EQ(server.seen().shells, 0);
        EXPECT_EQ(page.window->terminals().size(), 1u) << "the page stays";
        page.window->w().closeTerminalAtIndex(0);
    }
}

// A shell channel that the server closes without telling how the shell
// ended, the connection left up, is a dropped connection: the session ends
// with an error that is retried, and the page logs in to a new shell. Its
// last output, which comes with the close, is shown first.
TEST(ConnectionLogEcho, AShellClosedWithoutAnExitStatusIsRetried) {
    for (bool separately : {false, true}) {
        SCOPED_TRACE(separately ? "EOF in a round of its own" : "output, EOF and close together");
        ShellServer server;
        ShellPage page(server, "shell");
        auto terminal = page.terminal;
        auto controller = page.controller;
        ASSERT_TRUE(page.ready());
        server.send("last words\r\n");
        if (separately) {
            server.endOutput();
            pumpUntil([] { return false; }, 500);
        }
        server.closeShell();
        ASSERT_TRUE(pumpUntil([&] { return controller->statusCode() == HalvexSessionStatusWaitingToRetry; }))
            << "status " << controller->statusCode();
        ASSERT_TRUE(controller->lastError());
        EXPECT_EQ(controller->lastError()->code, HalvexCoreErrorProtocol);
        EXPECT_TRUE(pumpUntil([&] { return shows(*terminal, "last words"); })) << terminal->stringOfContent();
        page.window->main.clock->advance(std::chrono::seconds(3));
        ASSERT_TRUE(pumpUntil([&] { return server.seen().shells == 2 && controller->isInteractive(); }))
            << "no new shell";
        EXPECT_EQ(server.seen().connections, 2);
        page.window->w().closeTerminalAtIndex(0);
        EXPECT_TRUE(pumpUntil([&] { return controller->statusCode() == HalvexSessionStatusIdle; }));
    }
}

TEST(ConnectionLogEcho, EveryLineEchoedBeforeTheShellsFirstOutputStandsAboveIt) {
    auto presenter = std::make_shared<controller_test::ScriptedAlertPresenter>();
    HalvexAlertPresenter::setSharedPresenter(presenter);
    std::string password;
    auto prompter = std::make_shared<controller_test::ScriptedPrompter>();
    prompter->answer = [&](const HalvexSecretPromptRequest&) {
        return controller_test::ScriptedPrompter::ok({password}, false);
    };
    {
        WindowHarness h;
        h.transport = nullptr;
        h.prompter = prompter;
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(round);
            // The server writes its greeting as it starts the shell, in the
            // packets that answer the shell request.
            ShellServer server("greeting at once\r\n");
            password = server.password;
            auto stored = storedServer("shell");
            stored->setSsh_host("127.0.0.1");
            stored->setSsh_port(server.port);
            stored->connection_timeout = 10;
            h.prefs->setShellProfiles({stored});
            presenter->answer({HalvexAlertPresenter::SecondButton}); // the new host is trusted
            h.connect(0);
            auto terminal = h.terminals()[0];
            auto controller = terminal->shellController();
            ASSERT_TRUE(pumpUntil([&] { return shows(*terminal, "greeting at once"); }))
                << terminal->stringOfContent();
            const auto lines = screenLines(*terminal);
            size_t greeting = 0;
            while (greeting < lines.size() && lines[greeting].find("greeting at once") == std::string::npos)
                ++greeting;
            // The log is on the page above the greeting, and nothing echoed follows it.
            ASSERT_LT(greeting, lines.size());
            EXPECT_GT(greeting, 0u);
            for (size_t i = greeting; i < lines.size(); ++i)
                EXPECT_EQ(lines[i].find(">   "), std::string::npos) << "line " << i << ": " << lines[i];
            h.w().closeTerminalAtIndex(0);
            ASSERT_TRUE(pumpUntil([&] { return controller->statusCode() == HalvexSessionStatusIdle; }));
        }
    }
    HalvexAlertPresenter::setSharedPresenter(nullptr);
}

TEST(ConnectionLogEcho, LinesWrittenOnAnotherThreadNeverWaitForTheMainThread) {
    WindowHarness h({storedServer("alpha"), storedServer("beta")});
    h.connect(0);
    h.connect(1);
    auto alpha = h.terminals()[0], beta = h.terminals()[1];
    pumpEvents();
    // The main thread runs no events while the lines are written: writing
    // must not wait for it, however many lines come.
    auto written = std::async(std::launch::async, [&] {
        for (int i = 0; i < 200; ++i)
            alpha->shellController()->logInfo("background line " + std::to_string(i));
        alpha->shellController()->logInfo("multi\nline");
    });
    ASSERT_EQ(written.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(pumpUntil([&] { return shows(*alpha, "background line 199"); }));
    EXPECT_TRUE(pumpUntil([&] { return hasLine(*alpha, "line"); }))
        << "a message's second line starts at the margin";
    EXPECT_FALSE(shows(*beta, "background line"));
}

// A controller with a log of its own for the log view.
std::shared_ptr<HalvexSessionController> loggedController(int lines) {
    auto controller = std::make_shared<OrvikController>();
    for (int i = 0; i < lines; ++i)
        controller->logInfo("line " + std::to_string(i));
    return controller;
}

TEST(ConnectionLogView, ShowsTheLogSoFarThenFollowsIt) {
    QtMain main;
    auto controller = loggedController(300);
    const size_t before = controller->logsAttributedString().size();
    OrvikLogViewController view(controller);
    view.resize(500, 300);
    view.show();
    pumpEvents();
    QPlainTextEdit* text = view.logTextView();
    EXPECT_EQ(view.shownLineCount(), before);
    EXPECT_EQ(text->document()->lastBlock().text().toStdString(),
              controller->logsAttributedString().back().string());
    EXPECT_TRUE(wendle_isAtBottom(text));

    // A line of another log changes nothing.
    loggedController(1);
    pumpEvents();
    EXPECT_EQ(view.shownLineCount(), before);

    // At the bottom, the view follows.
    controller->logError("went wrong");
    pumpEvents();
    EXPECT_EQ(view.shownLineCount(), before + 1);
    EXPECT_EQ(text->document()->lastBlock().text().toStdString(),
              controller->logsAttributedString().back().string());
    EXPECT_TRUE(wendle_isAtBottom(text));
    const auto red = VyMMLoggerColorForLevel(VyMMLogLevelError);
    ASSERT_TRUE(red);
    const QColor shown = text->document()->lastBlock().begin().fragment().charFormat().foreground().color();
    EXPECT_EQ(shown, QColor(red->red, red->green, red->blue));

    // Scrolled up, the reader stays where they are.
    text->verticalScrollBar()->setValue(0);
    controller->logInfo("while reading");
    pumpEvents();
    EXPECT_EQ(view.shownLineCount(), before + 2);
    EXPECT_EQ(text->verticalScrollBar()->value(), 0);
    EXPECT_FALSE(wendle_isAtBottom(text));

    // Lines written on another thread arrive in order, each once.
    std::thread([&] {
        for (int i = 0; i < 50; ++i)
            controller->logInfo("from afar " + std::to_string(i));
    }).join();
    pumpEvents();
    EXPECT_EQ(view.shownLineCount(), before + 52);
    EXPECT_EQ(text->document()->lastBlock().text().toStdString(),
              controller->logsAttributedString().back().string());
    // A line the view already shows is not shown again.
    const int blocks = text->document()->blockCount();
    NotificationCenter::defaultCenter().postNotification(VyMMLoggerNewLogNotifacation,
                                                         controller->logsAttributedString()[3],
                                                         {{VyMMLoggerLogIdKey, controller->logId()}});
    pumpEvents();
    EXPECT_EQ(view.shownLineCount(), before + 52);
    EXPECT_EQ(text->document()->blockCount(), blocks);
}

TEST(ConnectionLogView, KeepsWhatTheLogKeepsItsHeaderAndItsLastLines) {
    QtMain main;
    auto controller = loggedController(0);
    OrvikLogViewController view(controller);
    view.resize(500, 300);
    view.show();
    pumpEvents();
    // The view's text against the kept log's, told by the first line that differs.
    const auto showsTheLog = [&](const OrvikLogViewController& shown) -> testing::AssertionResult {
        std::string text = controller->logger().logsString();
        text.pop_back(); // the last line's "\n"
        // A paragraph separator in a message starts a new line of the view.
        const QStringList want = QString::fromStdString(text)
                                     .replace(QChar::ParagraphSeparator, QLatin1Char('\n'))
                                     .split(QLatin1Char('\n'));
        const QStringList have = shown.logTextView()->toPlainText().split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < std::min(want.size(), have.size()); ++i)
            if (want[i] != have[i])
                return testing::AssertionFailure()
                       << "line " << i << ": \"" << have[i].toStdString() << "\" where the log has \""
                       << want[i].toStdString() << '"';
        if (want.size() != have.size())
            return testing::AssertionFailure() << have.size() << " lines where the log has " << want.size();
        return testing::AssertionSuccess();
    };
    ASSERT_TRUE(showsTheLog(view));
    const std::string header = controller->logsAttributedString().front().string();
    ASSERT_EQ(header.rfind("#Version:", 0), 0u);

    // Messages of several text lines (a banner; a host may end its lines
    // with paragraph separators too) take several blocks each:
    // the view must still keep the header, and no more lines than the log.
    std::string banner = "banner";
    for (int i = 0; i < 20; ++i)
        banner += (i % 5 ? "\n" : "\u2029") + ("banner line " + std::to_string(i));
    controller->logInfo(banner);
    for (std::size_t i = 0; i < VyMMLogger::kKeptLines - 10; ++i)
        controller->logInfo("line " + std::to_string(i));
    controller->logWarn(banner);
    for (int i = 0; i < 40; ++i)
        controller->logInfo("late " + std::to_string(i));
    pumpEvents();
    const QString shown = view.logTextView()->toPlainText();
    EXPECT_TRUE(shown.startsWith(QString::fromStdString(header)));
    EXPECT_EQ(shown.count(QStringLiteral("banner line 0")), 1);
    EXPECT_TRUE(showsTheLog(view));

    // A view opened now shows the same.
    OrvikLogViewController later(controller);
    EXPECT_TRUE(showsTheLog(later));
}

TEST(ConnectionLogView, ThePopoverShowsTheFocusedPagesLogAndDropsTheViewItReplaces) {
    WindowHarness h({storedServer("alpha"), storedServer("beta")});
    h.w().showTerminalLogs(); // no page: nothing
    EXPECT_FALSE(h.w().terminalLogsPopover()->isVisible());
    h.connect(0);
    h.connect(1);
    h.focusRow(0);
    auto* anchor = h.w().connectToServerControl();
    h.w().showTerminalLogs(anchor);
    ASSERT_TRUE(pumpUntil([&] { return h.w().terminalLogsPopover()->isVisible(); }));
    QPointer<OrvikLogViewController> first =
        qobject_cast<OrvikLogViewController*>(h.w().terminalLogsPopover()->contentWidget());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->sessionController(), h.terminals()[0]->shellController());
    EXPECT_GT(first->shownLineCount(), 4u);

    // A line queued for the view, which is replaced before it arrives.
    std::thread([&] { h.terminals()[0]->shellController()->logInfo("late line"); }).join();
    h.focusRow(1);
    h.w().showTerminalLogs(anchor);
    EXPECT_TRUE(first.isNull());
    pumpEvents();
    auto* second = qobject_cast<OrvikLogViewController*>(h.w().terminalLogsPopover()->contentWidget());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->sessionController(), h.terminals()[1]->shellController());
    EXPECT_EQ(second->logTextView()->toPlainText().indexOf("late line"), -1);
}

} // namespace
