// Real Qt key, mouse, wheel, focus, paste and drop events sent to the
// terminal view, checked by the bytes the terminal's delegate receives.

#include "ViewHarness.h"

#include <QAction>
#include <QClipboard>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace view_test;

namespace {

// The expected replies below are built from these standard ECMA-48 / VT prefixes, so each
// expectation reads as a prefix plus its final bytes.
const std::string ESC = "\x1b";
const std::string CSI = "\x1b[";
const std::string SS3 = "\x1bO";

// Google Test builds a fresh fixture, and so a fresh ViewHarness, for every test, so modes set
// with h.feed never carry from one test into another; within a test they pile up in the order they
// are fed.
class TerminalViewInput : public ::testing::Test {
protected:
    ViewHarness h;

    // Sends one press and release of a Qt key code to the view, then returns what take() hands
    // back, so each expectation compares only the bytes that follow that one key.
    std::string key(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(h.view(), Qt::Key(qtKey), modifiers);
        return h.delegate->take();
    }
    // The char overload of QTest::keyClick fills in the event's text as well as its key code,
    // which the typed-text and Control-letter checks rely on.
    std::string keyText(char c, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(h.view(), c, modifiers);
        return h.delegate->take();
    }
    // Builds the mouse event by hand so the caller picks both the button that changed and the
    // buttons still held: the pressed button for a press or drag, NoButton after a release.
    void sendMouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held,
                   Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QMouseEvent event(type, at, h.view()->mapToGlobal(at), button, held, modifiers);
        QApplication::sendEvent(h.view(), &event);
    }
    // A press and then a release at the same point with no motion between, so a click-reporting
    // mode yields exactly one press report followed by one release report.
    std::string click(QPointF at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        sendMouse(QEvent::MouseButtonPress, at, button, button, modifiers);
        sendMouse(QEvent::MouseButtonRelease, at, button, Qt::NoButton, modifiers);
        return h.delegate->take();
    }
    // Prints "line 0" to "line N-1" and answers the top line of the view then,
    // at the bottom of the scrollback.
    uint64_t feedLines(int count) {
        // Each line ends in CR LF so every one starts at column 0; more lines than the view shows
        // push older ones into the scrollback, which is why callers can assert a top line above
        // zero.
        std::string lines;
        for (int i = 0; i < count; ++i)
            lines += "line " + std::to_string(i) + "\r\n";
        h.feed(lines);
        return h.view()->topLine();
    }
    // angleY is in Qt's eighths of a degree, so 120 is one notch up and negative values go down;
    // pixelDelta stays empty so only the angle counts, and the event is not inverted.
    std::string wheel(QPointF at, int angleY, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWheelEvent event(at, h.view()->mapToGlobal(at), QPoint(), QPoint(0, angleY), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(h.view(), &event);
        return h.delegate->take();
    }
};

// Plain keys map to their characters or fixed control bytes; Alt with Backspace is prefixed with
// ESC, and Alt with Left or Right becomes ESC b and ESC f rather than a modified cursor sequence.
TEST_F(TerminalViewInput, TypedTextAndKeyBindingCommands) {
    EXPECT_EQ(keyText('a'), "a");
    EXPECT_EQ(keyText('A', Qt::ShiftModifier), "A");
    EXPECT_EQ(key(Qt::Key_Return), "\r");
    // The keypad's Enter gives the same CR as Return.
    EXPECT_EQ(key(Qt::Key_Enter, Qt::KeypadModifier), "\r");
    EXPECT_EQ(key(Qt::Key_Backspace), "\x7f");
    EXPECT_EQ(key(Qt::Key_Escape), ESC);
    EXPECT_EQ(key(Qt::Key_Backspace, Qt::AltModifier), ESC + "\x7f");
    EXPECT_EQ(key(Qt::Key_Left, Qt::AltModifier), ESC + "b");
    EXPECT_EQ(key(Qt::Key_Right, Qt::AltModifier), ESC + "f");
}

TEST_F(TerminalViewInput, TabNeverMovesTheFocusAway) {
    // The line edit is parented to the harness window, which owns and deletes it; it gives Qt
    // another widget that Tab could move the focus to.
    auto* other = new QLineEdit(h.window.get());
    h.window->layout()->addWidget(other);
    other->show();
    h.view()->setFocus();
    pumpEvents();
    ASSERT_TRUE(h.view()->hasFocus());
    EXPECT_EQ(key(Qt::Key_Tab), "\t");
    EXPECT_TRUE(h.view()->hasFocus());
    // Qt reports Shift+Tab as Key_Backtab; it must reach the host as CSI Z and leave the focus
    // where it was.
    EXPECT_EQ(key(Qt::Key_Backtab, Qt::ShiftModifier), CSI + "Z");
    EXPECT_TRUE(h.view()->hasFocus());
}

TEST_F(TerminalViewInput, CursorKeysFollowTheHostsCursorMode) {
    EXPECT_EQ(key(Qt::Key_Up), CSI + "A");
    EXPECT_EQ(key(Qt::Key_Left), CSI + "D");
    // CSI ?1h switches the host's cursor keys to application mode, after which unmodified arrows
    // use SS3 instead of CSI.
    h.feed("\x1b[?1h");
    EXPECT_EQ(key(Qt::Key_Up), SS3 + "A");
    EXPECT_EQ(key(Qt::Key_Right), SS3 + "C");
    // Shift with a cursor key selects text and sends nothing.
    EXPECT_EQ(key(Qt::Key_Left, Qt::ShiftModifier), "");
}

TEST_F(TerminalViewInput, FunctionAndEditingKeys) {
    // F1 to F4 use SS3 letters and F5 onward use CSI number ~ forms, F5 being 15 and F12 being 24.
    EXPECT_EQ(key(Qt::Key_F1), SS3 + "P");
    EXPECT_EQ(key(Qt::Key_F5), CSI + "15~");
    // Modifiers become a parameter worth 1 plus Shift 1, Alt 2, Control 4: Shift gives 2, so F5
    // becomes 15;2~, and Alt gives 3, which moves F1 from its SS3 form to CSI 1;3P.
    EXPECT_EQ(key(Qt::Key_F5, Qt::ShiftModifier), CSI + "15;2~");
    EXPECT_EQ(key(Qt::Key_F1, Qt::AltModifier), CSI + "1;3P");
    EXPECT_EQ(key(Qt::Key_F12), CSI + "24~");
    EXPECT_EQ(key(Qt::Key_Delete), CSI + "3~");
    EXPECT_EQ(key(Qt::Key_Delete, Qt::ControlModifier), CSI + "3;5~");
    EXPECT_EQ(key(Qt::Key_Insert), CSI + "2~");
}

TEST_F(TerminalViewInput, ControlAndAltChords) {
    // Control with a letter sends the letter's C0 control code: a is 0x01, c is 0x03, and w,
    // later, is 0x17.
    EXPECT_EQ(keyText('a', Qt::ControlModifier), "\x01");
    EXPECT_EQ(keyText('c', Qt::ControlModifier), "\x03");
    // Control+Space gives a single NUL; the expected string is built with a length so the NUL is
    // not read as the end of a C string.
    EXPECT_EQ(key(Qt::Key_Space, Qt::ControlModifier), std::string(1, '\0'));
    EXPECT_EQ(keyText('x', Qt::AltModifier), ESC + "x");
}

// Two window actions, on Ctrl+W and on Ctrl+Shift+W, add different amounts to triggered, so its
// value tells which of them fired.
TEST_F(TerminalViewInput, ControlChordsReachTheTerminalBeforeApplicationShortcuts) {
    int triggered = 0;
    auto* action = new QAction(h.window.get());
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, [&] { ++triggered; });
    h.window->addAction(action);
    auto* appShortcut = new QAction(h.window.get());
    appShortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));
    QObject::connect(appShortcut, &QAction::triggered, [&] { triggered += 10; });
    h.window->addAction(appShortcut);

    // Ctrl+W must arrive as 0x17 and leave triggered at 0, so the view takes plain Control chords
    // before Qt's shortcut map sees them.
    EXPECT_EQ(keyText('w', Qt::ControlModifier), "\x17");
    EXPECT_EQ(triggered, 0);
    // Ctrl+Shift chords stay the application's.
    QTest::keyClick(h.view(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(triggered, 10);
    EXPECT_EQ(h.delegate->take(), "");
}

TEST_F(TerminalViewInput, KeypadInApplicationKeypadMode) {
    EXPECT_EQ(key(Qt::Key_5, Qt::KeypadModifier), "5");
    // ESC = turns on application keypad mode; before it the keypad's 5 was plain text, after it
    // the 5 sends SS3 u and the plus SS3 k.
    h.feed("\x1b=");
    EXPECT_EQ(key(Qt::Key_5, Qt::KeypadModifier), SS3 + "u");
    EXPECT_EQ(key(Qt::Key_Plus, Qt::KeypadModifier), SS3 + "k");
}

// The keypad's 5 with NumLock off is X's KP_Begin, which Qt's xcb back end
// reports as Clear on the keypad.
TEST_F(TerminalViewInput, KeypadBeginIsACursorKey) {
    const auto begin = [&](Qt::KeyboardModifiers modifiers) {
        // Sent as a raw QKeyEvent so that it carries the keypad flag and the native codes that the
        // comment above describes.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Clear, modifiers | Qt::KeypadModifier, 84, 0xff9d, 0);
        QApplication::sendEvent(h.view(), &press);
        return h.delegate->take();
    };
    // Unmodified it gives CSI E; with modifiers it follows the same rule as the other keys behind
    // a leading 1, Control being 5 and Shift 2.
    EXPECT_EQ(begin(Qt::NoModifier), CSI + "E");
    EXPECT_EQ(begin(Qt::ControlModifier), CSI + "1;5E");
    EXPECT_EQ(begin(Qt::ShiftModifier), CSI + "1;2E");
    // Application keypad mode leaves it alone, as the cursor keys.
    h.feed("\x1b=");
    EXPECT_EQ(begin(Qt::NoModifier), CSI + "E");
    // Only the cursor-key mode CSI ?1h changes it, to SS3 E, just as it does for the arrows.
    h.feed("\x1b[?1h");
    EXPECT_EQ(begin(Qt::NoModifier), SS3 + "E");
    // A Clear key that is not the keypad's sends nothing.
    EXPECT_EQ(key(Qt::Key_Clear), "");
}

TEST_F(TerminalViewInput, HomeEndAndPageKeysGoToTheProgramOnBothScreens) {
    // Sixty lines make a scrollback, so the test can show that these keys go to the host while
    // topLine stays at the bottom.
    const uint64_t bottom = feedLines(60);
    ASSERT_GT(bottom, 0u);
    // At a shell prompt: the keys reach the host and the view stays where it is.
    EXPECT_EQ(key(Qt::Key_Home), CSI + "H");
    EXPECT_EQ(key(Qt::Key_End), CSI + "F");
    EXPECT_EQ(key(Qt::Key_PageUp), CSI + "5~");
    EXPECT_EQ(key(Qt::Key_PageDown), CSI + "6~");
    // The keypad's, NumLock off.
    EXPECT_EQ(key(Qt::Key_Home, Qt::KeypadModifier), CSI + "H");
    EXPECT_EQ(key(Qt::Key_PageUp, Qt::KeypadModifier), CSI + "5~");
    EXPECT_EQ(h.view()->topLine(), bottom);
    // In cursor-key application mode Home and End switch to SS3 H and SS3 F, the keypad's
    // included.
    h.feed("\x1b[?1h");
    EXPECT_EQ(key(Qt::Key_Home), SS3 + "H");
    EXPECT_EQ(key(Qt::Key_End, Qt::KeypadModifier), SS3 + "F");

    // CSI ?1l restores normal cursor keys and CSI ?1049h enters the alternate screen, where the
    // same keys keep going to the host.
    h.feed("\x1b[?1l\x1b[?1049h");
    EXPECT_EQ(key(Qt::Key_Home), CSI + "H");
    EXPECT_EQ(key(Qt::Key_End), CSI + "F");
    EXPECT_EQ(key(Qt::Key_PageUp), CSI + "5~");
    EXPECT_EQ(key(Qt::Key_PageDown, Qt::KeypadModifier), CSI + "6~");
}

TEST_F(TerminalViewInput, ShiftWithPageKeysHomeAndEndScrollsThePrimaryScreensView) {
    const uint64_t bottom = feedLines(60);
    // pageLines is how far Shift+PageUp moves; the assertion makes sure the scrollback is deeper
    // than one page, so the move can be checked exactly.
    const int64_t page = h.view()->pageLines();
    ASSERT_GT(bottom, uint64_t(page));
    // Without a selection they only page, and make none.
    EXPECT_EQ(key(Qt::Key_PageUp, Qt::ShiftModifier), "");
    // With no selection, Shift+PageUp moves topLine up by exactly one page and Shift+PageDown
    // brings it back to the bottom, with no bytes sent.
    EXPECT_EQ(h.view()->topLine(), bottom - uint64_t(page));
    EXPECT_EQ(key(Qt::Key_PageDown, Qt::ShiftModifier), "");
    EXPECT_EQ(h.view()->topLine(), bottom);
    EXPECT_EQ(h.view()->selectedRange().length, 0u);

    // With one, its moving end goes the same page of lines, in its column.
    const std::u16string text = h.terminal->primaryTextStorage()->string();
    const uint64_t line50 = text.find(u"line 50");
    ASSERT_NE(line50, std::u16string::npos);
    h.view()->setSelectedRange({line50, 4});
    EXPECT_EQ(key(Qt::Key_PageUp, Qt::ShiftModifier), "");
    EXPECT_EQ(h.view()->topLine(), bottom - uint64_t(page));
    std::string above(" ");
    above.append(std::to_string(50 - page)).append("\nline ").append(std::to_string(51 - page));
    EXPECT_EQ(h.view()->selectedText().substr(0, above.size()), above);
    // The range now ends at line50, the old anchor, which shows that only the moving end went up a
    // page.
    EXPECT_EQ(h.view()->selectedRange().end(), line50);
    // Shift+PageDown moves that end back down a page in the same column, so the selection is
    // "line" again.
    EXPECT_EQ(key(Qt::Key_PageDown, Qt::ShiftModifier), "");
    EXPECT_EQ(h.view()->topLine(), bottom);
    EXPECT_EQ(h.view()->selectedText(), "line");

    // Shift+Home and Shift+End: the top and the bottom of the scrollback,
    // keeping the selection as it is.
    EXPECT_EQ(key(Qt::Key_Home, Qt::ShiftModifier), "");
    // Shift+Home takes the view to the very top, topLine 0, and Shift+End back to the bottom; the
    // selection stays the same, and the keypad's Home with Shift does the same.
    EXPECT_EQ(h.view()->topLine(), 0u);
    EXPECT_EQ(h.view()->selectedText(), "line");
    EXPECT_EQ(key(Qt::Key_End, Qt::ShiftModifier), "");
    EXPECT_EQ(h.view()->topLine(), bottom);
    EXPECT_EQ(key(Qt::Key_Home, Qt::ShiftModifier | Qt::KeypadModifier), "");
    EXPECT_EQ(h.view()->topLine(), 0u);
    EXPECT_EQ(key(Qt::Key_End, Qt::ShiftModifier), "");
    // Shift with the arrows still selects.
    h.view()->setSelectedRange({line50, 0});
    EXPECT_EQ(key(Qt::Key_Left, Qt::ShiftModifier), "");
    EXPECT_EQ(h.view()->selectedRange().length, 1u);

    // The host's own in the alternate screen.
    h.feed("\x1b[?1049h");
    // The alternate screen has no scrollback to page through, so Shift with these keys goes to the
    // host with modifier 2.
    EXPECT_EQ(key(Qt::Key_PageUp, Qt::ShiftModifier), CSI + "5;2~");
    EXPECT_EQ(key(Qt::Key_PageDown, Qt::ShiftModifier), CSI + "6;2~");
    EXPECT_EQ(key(Qt::Key_Home, Qt::ShiftModifier), CSI + "1;2H");
    EXPECT_EQ(key(Qt::Key_End, Qt::ShiftModifier), CSI + "1;2F");
}

// Control adds parameter 5, as CSI 1;5 plus a letter for the arrows, Home and End, and as
// number;5~ for the tilde keys; Control+Shift is 6 and Control+Alt is 7.
TEST_F(TerminalViewInput, ControlWithCursorHomeEndAndTildeKeysSendsTheModifiedForms) {
    const uint64_t bottom = feedLines(60);
    EXPECT_EQ(key(Qt::Key_Left, Qt::ControlModifier), CSI + "1;5D");
    EXPECT_EQ(key(Qt::Key_Right, Qt::ControlModifier), CSI + "1;5C");
    EXPECT_EQ(key(Qt::Key_Up, Qt::ControlModifier), CSI + "1;5A");
    EXPECT_EQ(key(Qt::Key_Down, Qt::ControlModifier), CSI + "1;5B");
    EXPECT_EQ(key(Qt::Key_Home, Qt::ControlModifier), CSI + "1;5H");
    EXPECT_EQ(key(Qt::Key_End, Qt::ControlModifier), CSI + "1;5F");
    // The keypad's Left with Control sends the same as the main Left.
    EXPECT_EQ(key(Qt::Key_Left, Qt::ControlModifier | Qt::KeypadModifier), CSI + "1;5D");
    EXPECT_EQ(key(Qt::Key_PageUp, Qt::ControlModifier), CSI + "5;5~");
    EXPECT_EQ(key(Qt::Key_PageDown, Qt::ControlModifier), CSI + "6;5~");
    EXPECT_EQ(key(Qt::Key_Insert, Qt::ControlModifier), CSI + "2;5~");
    EXPECT_EQ(key(Qt::Key_Delete, Qt::ControlModifier), CSI + "3;5~");
    EXPECT_EQ(key(Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier), CSI + "1;6D");
    EXPECT_EQ(key(Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier), CSI + "1;6H");
    EXPECT_EQ(key(Qt::Key_PageDown, Qt::ControlModifier | Qt::ShiftModifier), CSI + "6;6~");
    EXPECT_EQ(key(Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier), CSI + "1;7D");
    // None of them scrolls.
    EXPECT_EQ(h.view()->topLine(), bottom);
    // The modified forms do not depend on the host's cursor mode.
    h.feed("\x1b[?1h");
    EXPECT_EQ(key(Qt::Key_Right, Qt::ControlModifier), CSI + "1;5C");
    // Ctrl+/ is undo in readline and emacs.
    EXPECT_EQ(keyText('/', Qt::ControlModifier), "\x1f");
}

// A window action claims Ctrl+Shift+Right here, so that chord fires it once and sends nothing;
// Ctrl+Shift+Left has no action and still reaches the host as 1;6D.
TEST_F(TerminalViewInput, ControlShiftChordsThatAreTheWindowsShortcutsStayTheWindows) {
    int triggered = 0;
    auto* action = new QAction(h.window.get());
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Right));
    QObject::connect(action, &QAction::triggered, [&] { ++triggered; });
    h.window->addAction(action);
    EXPECT_EQ(key(Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier), "");
    EXPECT_EQ(triggered, 1);
    EXPECT_EQ(key(Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier), CSI + "1;6D");
    EXPECT_EQ(key(Qt::Key_Right, Qt::ControlModifier), CSI + "1;5C");
    EXPECT_EQ(triggered, 1);
}

// Alt with Up, Down, Home and End sends modifier 3, and Alt+Shift sends 4; Alt with Left and Right
// stays ESC b and ESC f, as in the first test.
TEST_F(TerminalViewInput, AltUpDownHomeAndEndSendTheAltFormsAndAltLeftRightMoveByWords) {
    EXPECT_EQ(key(Qt::Key_Up, Qt::AltModifier), CSI + "1;3A");
    EXPECT_EQ(key(Qt::Key_Down, Qt::AltModifier), CSI + "1;3B");
    EXPECT_EQ(key(Qt::Key_Up, Qt::AltModifier | Qt::ShiftModifier), CSI + "1;4A");
    EXPECT_EQ(key(Qt::Key_Home, Qt::AltModifier), CSI + "1;3H");
    EXPECT_EQ(key(Qt::Key_End, Qt::AltModifier), CSI + "1;3F");
    EXPECT_EQ(key(Qt::Key_Home, Qt::AltModifier | Qt::ShiftModifier), CSI + "1;4H");
    // The same whatever the host's cursor-key mode.
    h.feed("\x1b[?1h");
    EXPECT_EQ(key(Qt::Key_Down, Qt::AltModifier), CSI + "1;3B");
    EXPECT_EQ(key(Qt::Key_End, Qt::AltModifier), CSI + "1;3F");
    EXPECT_EQ(key(Qt::Key_Left, Qt::AltModifier), ESC + "b");
    EXPECT_EQ(key(Qt::Key_Right, Qt::AltModifier), ESC + "f");
}

TEST_F(TerminalViewInput, HeldKeysRepeatOnlyWhileTheHostAllowsIt) {
    // A key press flagged as an auto-repeat, as Qt delivers while a key is held down.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"), true);
    // CSI ?8l turns the host's auto-repeat off, so the repeated press is dropped; after CSI ?8h a
    // new repeat event gets through.
    h.feed("\x1b[?8l");
    QApplication::sendEvent(h.view(), &repeat);
    EXPECT_EQ(h.delegate->take(), "");
    h.feed("\x1b[?8h");
    QKeyEvent again(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"), true);
    QApplication::sendEvent(h.view(), &again);
    EXPECT_EQ(h.delegate->take(), "x");
}

TEST_F(TerminalViewInput, InputMethodShowsTheCompositionAndSendsTheCommittedText) {
    // A preedit with no attributes: the view shows the composition but sends nothing until text is
    // committed.
    QInputMethodEvent compose(QStringLiteral("zhong"), {});
    QApplication::sendEvent(h.view(), &compose);
    EXPECT_EQ(h.view()->preeditString(), QStringLiteral("zhong"));
    EXPECT_EQ(h.delegate->take(), "");
    // A commit-only event sends the committed text, UTF-8 encoded, to the host and clears the
    // preedit.
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("中"));
    QApplication::sendEvent(h.view(), &commit);
    EXPECT_EQ(h.delegate->take(), "中");
    EXPECT_TRUE(h.view()->preeditString().isEmpty());
    // Qt delivers input method events only to widgets that have WA_InputMethodEnabled set.
    EXPECT_TRUE(h.view()->testAttribute(Qt::WA_InputMethodEnabled));
}

TEST_F(TerminalViewInput, ClickReportsInX10AndSGR) {
    h.feed("\x1b[?1000h");
    // CSI ?1000h turns on click reports in the X10 byte form, with button, column and row each
    // plus 32 and cells counted from 1: a left press at (0, 0) is space, !, !, and the release
    // uses button 3, which is #.
    EXPECT_EQ(click(h.cell(0, 0), Qt::LeftButton), CSI + "M !!" + CSI + "M#!!");
    h.feed("\x1b[?1006h");
    // With CSI ?1006h the SGR form writes 1-based decimals and ends a press with M and a release
    // with m: the right button is 2, and cell (9, 4) becomes 10;5.
    EXPECT_EQ(click(h.cell(9, 4), Qt::RightButton), CSI + "<2;10;5M" + CSI + "<2;10;5m");
    // Shift adds 4 to the button, turning 2 into 6.
    EXPECT_EQ(click(h.cell(9, 4), Qt::RightButton, Qt::ShiftModifier), CSI + "<6;10;5M" + CSI + "<6;10;5m");
    // The middle button is 1, and cell (1, 2) becomes 2;3.
    EXPECT_EQ(click(h.cell(1, 2), Qt::MiddleButton), CSI + "<1;2;3M" + CSI + "<1;2;3m");
    // Clicks alone: no drags or motion.
    sendMouse(QEvent::MouseButtonPress, h.cell(3, 3), Qt::LeftButton, Qt::LeftButton);
    // Discards the press report; mode 1000 then reports no motion, but the release still comes, at
    // the cell the pointer reached: 0;6;4m.
    h.delegate->take();
    sendMouse(QEvent::MouseMove, h.cell(5, 3), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(h.delegate->take(), "");
    sendMouse(QEvent::MouseButtonRelease, h.cell(5, 3), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(h.delegate->take(), CSI + "<0;6;4m");
}

TEST_F(TerminalViewInput, DragReportsOncePerCell) {
    // CSI ?1002h also reports motion, but only while a button is held.
    h.feed("\x1b[?1002h\x1b[?1006h");
    sendMouse(QEvent::MouseButtonPress, h.cell(3, 3), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(h.delegate->take(), CSI + "<0;4;4M");
    sendMouse(QEvent::MouseMove, h.cell(4, 3), Qt::NoButton, Qt::LeftButton);
    // Motion adds 32 to the button, so a left drag into cell (4, 3) reports 32;5;4.
    EXPECT_EQ(h.delegate->take(), CSI + "<32;5;4M");
    // A move of one pixel inside the same cell reports nothing.
    sendMouse(QEvent::MouseMove, h.cell(4, 3) + QPointF(1, 1), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(h.delegate->take(), "");
    // Motion without a button is not a drag.
    sendMouse(QEvent::MouseButtonRelease, h.cell(4, 3), Qt::LeftButton, Qt::NoButton);
    h.delegate->take();
    // After the release, moving with no button held sends nothing in this mode.
    sendMouse(QEvent::MouseMove, h.cell(8, 8), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(h.delegate->take(), "");
}

TEST_F(TerminalViewInput, AllMotionReportsAndOtherProtocols) {
    // CSI ?1003h reports all motion; with no button held the button code is 3, plus 32 for motion,
    // which gives 35.
    h.feed("\x1b[?1003h\x1b[?1006h");
    sendMouse(QEvent::MouseMove, h.cell(2, 1), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(h.delegate->take(), CSI + "<35;3;2M");
    sendMouse(QEvent::MouseMove, h.cell(2, 1) + QPointF(1, 0), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(h.delegate->take(), "");
    h.feed("\x1b[?1006l\x1b[?1015h");
    // CSI ?1015h writes decimals without the < and adds 32 to the button: a left press is 32 and
    // the release, button 3, is 35, both ending in M.
    EXPECT_EQ(click(h.cell(0, 0), Qt::LeftButton), CSI + "32;1;1M" + CSI + "35;1;1M");
    h.feed("\x1b[?1015l\x1b[?1005h");
    // CSI ?1005h keeps the X10 layout but encodes each value as UTF-8; at the bottom right cell
    // every value still fits in one byte.
    const std::string utf8 = click(h.cell(79, 23), Qt::LeftButton);
    // 79 + 33 = 'p', 23 + 33 = '8'.
    EXPECT_EQ(utf8.substr(0, 6), CSI + "M p8");
    // While the host takes mouse reports the view shows a cross pointer; without them, as in the
    // next test, it shows an I-beam.
    EXPECT_EQ(h.view()->cursor().shape(), Qt::CrossCursor);
}

TEST_F(TerminalViewInput, WithoutReportsTheMouseSelectsAndAltClickMovesTheCursor) {
    h.feed("hello world\r\nsecond line");
    // Drag over "world".
    sendMouse(QEvent::MouseButtonPress, QPointF(6 * h.cw() + 1, h.lh() / 2), Qt::LeftButton, Qt::LeftButton);
    sendMouse(QEvent::MouseMove, QPointF(11 * h.cw() - 1, h.lh() / 2), Qt::NoButton, Qt::LeftButton);
    sendMouse(QEvent::MouseButtonRelease, QPointF(11 * h.cw() - 1, h.lh() / 2), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(h.delegate->take(), "");
    EXPECT_EQ(h.view()->selectedText(), "world");
    EXPECT_EQ(h.view()->cursor().shape(), Qt::IBeamCursor);

    // The cursor is at (11, 1); Alt-click three columns left and one row up.
    EXPECT_EQ(click(h.cell(8, 0), Qt::LeftButton, Qt::AltModifier),
              CSI + "D" + CSI + "D" + CSI + "D" + CSI + "A");
    // Alt+Shift selects instead.
    EXPECT_EQ(click(h.cell(8, 0), Qt::LeftButton, Qt::AltModifier | Qt::ShiftModifier), "");
}

TEST_F(TerminalViewInput, DoubleClickSelectsAWord) {
    h.feed("alpha beta-gamma delta");
    // A double click at cell 8, inside "beta-gamma", selects the whole word with its hyphen.
    QTest::mouseDClick(h.view(), Qt::LeftButton, Qt::NoModifier, h.cell(8, 0).toPoint());
    EXPECT_EQ(h.view()->selectedText(), "beta-gamma");
    EXPECT_EQ(h.delegate->take(), "");
}

TEST_F(TerminalViewInput, WheelReportsKeysOrScrolling) {
    // Primary screen, no reports: the view scrolls.
    const uint64_t bottom = feedLines(40);
    // One notch up on the primary screen with no mouse mode scrolls the view up from the bottom
    // and sends nothing.
    EXPECT_EQ(wheel(h.cell(0, 0), 120), "");
    EXPECT_LT(h.view()->topLine(), bottom);
    // Half a notch sends nothing yet; the second half completes it.
    h.feed("\x1b[?1049h");
    // In the alternate screen the wheel becomes arrow keys, and the deltas add up: two 60s make
    // one notch and one CSI A.
    EXPECT_EQ(wheel(h.cell(0, 0), 60), "");
    EXPECT_EQ(wheel(h.cell(0, 0), 60), CSI + "A");
    // -240 is two notches down, so two CSI B.
    EXPECT_EQ(wheel(h.cell(0, 0), -240), CSI + "B" + CSI + "B");
    h.feed("\x1b[?1000h\x1b[?1006h");
    // With reports on, the wheel is a button: up is 64 and down 65, and Control adds 16, so
    // Control with a downward notch at (2, 3) is 81;3;4.
    EXPECT_EQ(wheel(h.cell(0, 0), 120), CSI + "<64;1;1M");
    EXPECT_EQ(wheel(h.cell(2, 3), -120, Qt::ControlModifier), CSI + "<81;3;4M");
}

// X back ends turn the wheel with Alt into a horizontal scroll (Qt's xcb
// swaps the axes), which is how these events arrive.
TEST_F(TerminalViewInput, AltWheelIsReportedWithItsModifierInEveryProtocol) {
    // The angle goes on the x axis and Alt in the modifiers, matching how the Alt wheel arrives
    // according to the comment above.
    const auto altWheel = [&](QPointF at, int angle) {
        QWheelEvent event(at, h.view()->mapToGlobal(at), QPoint(), QPoint(angle, 0), Qt::NoButton,
                          Qt::AltModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(h.view(), &event);
        return h.delegate->take();
    };
    h.feed("\x1b[?1000h");
    // X10: 64 + 8 + 32 = 'h'.
    EXPECT_EQ(altWheel(h.cell(0, 0), 120), CSI + "Mh!!");
    // Down is 65, plus 8 for Alt and 32, which gives 105, the letter i.
    EXPECT_EQ(altWheel(h.cell(0, 0), -120), CSI + "Mi!!");
    h.feed("\x1b[?1006h");
    // In SGR, Alt adds 8: up is 72 and down is 73.
    EXPECT_EQ(altWheel(h.cell(2, 3), 120), CSI + "<72;3;4M");
    EXPECT_EQ(altWheel(h.cell(2, 3), -120), CSI + "<73;3;4M");
    h.feed("\x1b[?1006l\x1b[?1015h");
    // The urxvt form writes the same 105 in decimal; a vertical wheel event that carries Alt
    // itself gives 104.
    EXPECT_EQ(altWheel(h.cell(0, 0), -120), CSI + "105;1;1M");
    // A wheel that says so itself still counts.
    EXPECT_EQ(wheel(h.cell(0, 0), 120, Qt::AltModifier), CSI + "104;1;1M");

    // Without reports: cursor keys with Alt in the alternate screen, and the
    // primary screen's view scrolls.
    h.feed("\x1b[?1015l\x1b[?1000l\x1b[?1049h");
    // In the alternate screen without reports, the Alt wheel becomes Up with modifier 3.
    EXPECT_EQ(altWheel(h.cell(0, 0), 120), CSI + "1;3A");
    h.feed("\x1b[?1049l");
    // Back on the primary screen the lines make a scrollback, so the Alt wheel scrolls the view
    // and sends nothing.
    const uint64_t bottom = feedLines(40);
    ASSERT_GT(bottom, 0u);
    EXPECT_EQ(altWheel(h.cell(0, 0), 120), "");
    EXPECT_LT(h.view()->topLine(), bottom);
}

TEST_F(TerminalViewInput, FocusReportsFollowTheKeyboardFocus) {
    auto* other = new QLineEdit(h.window.get());
    h.window->layout()->addWidget(other);
    other->show();
    // CSI ?1004h asks for focus reports: moving the focus to the line edit sends CSI O and moving
    // it back sends CSI I; after CSI ?1004l focus changes send nothing.
    h.feed("\x1b[?1004h");
    other->setFocus();
    pumpEvents();
    EXPECT_EQ(h.delegate->take(), CSI + "O");
    // hasGainUserFocus follows the same changes as the reports.
    EXPECT_FALSE(h.view()->hasGainUserFocus());
    h.view()->setFocus();
    pumpEvents();
    EXPECT_EQ(h.delegate->take(), CSI + "I");
    EXPECT_TRUE(h.view()->hasGainUserFocus());
    h.feed("\x1b[?1004l");
    other->setFocus();
    pumpEvents();
    EXPECT_EQ(h.delegate->take(), "");
}

TEST_F(TerminalViewInput, FocusReportsFollowTheActiveWindow) {
    h.feed("\x1b[?1004h");
    // A separate top-level widget on the stack; activating it takes the active window away from
    // the view's window.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    pumpEvents();
    EXPECT_FALSE(h.view()->hasGainUserFocus());
    std::string sent = h.delegate->take();
    // Only the tail is checked, so whatever came first, the last report must be CSI O.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.substr(sent.size() - 3), CSI + "O");
    QApplication::setActiveWindow(h.window.get());
    h.view()->setFocus();
    pumpEvents();
    EXPECT_TRUE(h.view()->hasGainUserFocus());
    sent = h.delegate->take();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent.substr(sent.size() - 3), CSI + "I");
    // Every report tells the state at that moment: never "in" while inactive.
    EXPECT_EQ(sent.find(CSI + "O"), std::string::npos);
}

// Without bracketed paste the clipboard text goes out as it is; after CSI ?2004h it is wrapped in
// CSI 200~ and CSI 201~, by paste() and by Ctrl+Shift+V alike.
TEST_F(TerminalViewInput, PasteIsBracketedWhenTheHostAsks) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("ls"));
    h.view()->paste();
    EXPECT_EQ(h.delegate->take(), "ls");
    h.feed("\x1b[?2004h");
    h.view()->paste();
    EXPECT_EQ(h.delegate->take(), CSI + "200~ls" + CSI + "201~");
    QTest::keyClick(h.view(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(h.delegate->take(), CSI + "200~ls" + CSI + "201~");
    // Pasted text cannot end the bracket early.
    clipboard->setText(QStringLiteral("a\x1b[201~b"));
    // The ESC [201~ inside the text is removed as a whole, leaving only ab between the markers.
    h.view()->paste();
    EXPECT_EQ(h.delegate->take(), CSI + "200~ab" + CSI + "201~");
    // An empty clipboard sends nothing, not even the bracket markers.
    clipboard->setText(QString());
    h.view()->paste();
    EXPECT_EQ(h.delegate->take(), "");
}

TEST_F(TerminalViewInput, ShiftInsertPastesTheClipboardAsCtrlShiftVDoes) {
    QGuiApplication::clipboard()->setText(QStringLiteral("echo hi"));
    // Shift+Insert pastes like Ctrl+Shift+V, and once the host asks the paste gets the brackets
    // too.
    EXPECT_EQ(key(Qt::Key_Insert, Qt::ShiftModifier), "echo hi");
    h.feed("\x1b[?2004h");
    EXPECT_EQ(key(Qt::Key_Insert, Qt::ShiftModifier), CSI + "200~echo hi" + CSI + "201~");
    QTest::keyClick(h.view(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(h.delegate->take(), CSI + "200~echo hi" + CSI + "201~");
    // Insert with other modifiers stays a key for the host.
    EXPECT_EQ(key(Qt::Key_Insert), CSI + "2~");
    EXPECT_EQ(key(Qt::Key_Insert, Qt::ControlModifier), CSI + "2;5~");
    // Shift+Alt is 1 + 1 + 2 = 4, so this Insert goes to the host as 2;4~ instead of pasting.
    EXPECT_EQ(key(Qt::Key_Insert, Qt::ShiftModifier | Qt::AltModifier), CSI + "2;4~");
}

TEST_F(TerminalViewInput, PastedLineEndsBecomeCarriageReturnsWhenAsked) {
    QGuiApplication::clipboard()->setText(QStringLiteral("one\r\ntwo\nthree"));
    h.view()->paste();
    EXPECT_EQ(h.delegate->take(), "one\r\ntwo\nthree");
    // With the controller's option on, CR LF and a lone LF each become a single CR; with it off
    // the text goes out untouched.
    h.controller->setNewlinesPasteAsCarriageReturns(true);
    h.view()->paste();
    EXPECT_EQ(h.delegate->take(), "one\rtwo\rthree");
}

TEST_F(TerminalViewInput, PasteAsEscapedAndPasteSelection) {
    QGuiApplication::clipboard()->setText(QStringLiteral("my file (1).txt"));
    h.view()->pasteAsEscaped();
    // pasteAsEscaped puts a backslash before each space and each parenthesis.
    EXPECT_EQ(h.delegate->take(), "my\\ file\\ \\(1\\).txt");
    h.feed("foo bar");
    h.view()->setSelectedRange({0, 7});
    h.view()->pasteSelection();
    EXPECT_EQ(h.delegate->take(), "foo bar");
    // pasteSelection sends the selected text and then leaves nothing selected.
    EXPECT_EQ(h.view()->selectedRange().length, 0u);
}

TEST_F(TerminalViewInput, PastedFilesSendTheirPathsAsDropsDo) {
    // A file manager's copy: the files' links, and the links again as text.
    auto* files = new QMimeData;
    // QClipboard takes ownership of the QMimeData passed to setMimeData, so the data is made with
    // new and not deleted here.
    files->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")),
                    QUrl::fromLocalFile(QStringLiteral("/tmp/c$d"))});
    files->setText(QStringLiteral("file:///tmp/a%20b.txt\nfile:///tmp/c$d\n"));
    QGuiApplication::clipboard()->setMimeData(files);
    h.view()->paste();
    // The URLs are used instead of the text: each local path is shell-escaped, with a backslash
    // before the space and the dollar sign, and the paths are joined with one space.
    EXPECT_EQ(h.delegate->take(), "/tmp/a\\ b.txt /tmp/c\\$d");
    // Even with the carriage-return option on, the output has no line end, because the paths are
    // joined with spaces.
    h.controller->setNewlinesPasteAsCarriageReturns(true);
    h.feed("\x1b[?2004h");
    QTest::keyClick(h.view(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(h.delegate->take(), CSI + "200~/tmp/a\\ b.txt /tmp/c\\$d" + CSI + "201~");
    // Paste as escaped escapes that text once more.
    h.view()->pasteAsEscaped();
    // The backslash from the first escaping becomes two backslashes and the space after it gets
    // its own, three in all, while the space joining the paths gets one.
    EXPECT_EQ(h.delegate->take(), CSI + "200~/tmp/a\\\\\\ b.txt\\ /tmp/c\\\\\\$d" + CSI + "201~");
    // Links that are not local files paste as their text.
    auto* web = new QMimeData;
    // A link that is not a local file falls back to the text, still bracketed because ?2004h is
    // on.
    web->setUrls({QUrl(QStringLiteral("https://example.org/x"))});
    web->setText(QStringLiteral("https://example.org/x"));
    QGuiApplication::clipboard()->setMimeData(web);
    h.view()->paste();
    EXPECT_EQ(h.delegate->take(), CSI + "200~https://example.org/x" + CSI + "201~");
}

TEST_F(TerminalViewInput, DropsSendShellEscapedPathsOrTextUnbracketed) {
    // Bracketed paste is on, yet drops are expected to arrive without the markers.
    h.feed("\x1b[?2004h");
    // Sends an enter event and then a drop event with the same data, and answers true only if the
    // view accepted both.
    auto drop = [&](QMimeData* data) {
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(h.view(), &enter);
        const bool entered = enter.isAccepted();
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(h.view(), &dropped);
        return entered && dropped.isAccepted();
    };
    // These QMimeData live on the stack and are never given to the clipboard, so the test keeps
    // ownership of them.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt")),
                   QUrl::fromLocalFile(QStringLiteral("/tmp/c$d"))});
    EXPECT_TRUE(drop(&files));
    EXPECT_EQ(h.delegate->take(), "/tmp/a\\ b.txt /tmp/c\\$d");
    QMimeData text;
    text.setText(QStringLiteral("echo hi"));
    EXPECT_TRUE(drop(&text));
    EXPECT_EQ(h.delegate->take(), "echo hi");
    QMimeData nothing;
    // Data with neither URLs nor text is refused and sends nothing.
    EXPECT_FALSE(drop(&nothing));
    EXPECT_EQ(h.delegate->take(), "");
}

} // namespace
