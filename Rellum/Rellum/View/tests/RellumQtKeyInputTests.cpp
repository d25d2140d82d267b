/*
 * Checks how Qt key events become terminal input. Each case builds a QKeyEvent from a key,
 * modifiers, UTF-8 text, native keysym and repeat flag, and converts it with
 * RellumKeyInputFromQKeyEvent. RellumKeyDownOutcomeForInput then judges it with a
 * RellumKeyPressHelper and input modes, and the resulting kind and bytes are compared against rows
 * grouped by key class. Further tests check the converted key values and flags, the key-binding
 * commands, how RellumQtKeyAdapter tracks the held Alt key so the left Alt can act as Meta, which
 * chords the terminal claims, and, in a real window, that claimed keys reach the view before
 * shortcuts.
 */
#include "Rellum/RellumKeyCodes.h"
#include "Rellum/View/RellumQtKeyInput.h"

#include <QApplication>
#include <QKeyEvent>
#include <QShortcut>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Kind = RellumKeyDownOutcome::Kind;

// X keysyms of a few keypad keys and of the two Alt keys.
constexpr quint32 kKeysymKP5 = 0xffb5;
constexpr quint32 kKeysymAltL = 0xffe9;
constexpr quint32 kKeysymAltR = 0xffea;

// Gives each outcome kind a name so a failed comparison prints a readable word. Any value outside
// the five listed kinds falls through to "?".
const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::Ignored:
        return "Ignored";
    case Kind::Send:
        return "Send";
    case Kind::Scroll:
        return "Scroll";
    case Kind::Selection:
        return "Selection";
    case Kind::Unhandled:
        return "Unhandled";
    }
    return "?";
}

// Renders bytes readably for failure messages. ESC becomes "ESC ", other bytes below 0x20 and 0x7f
// become hex in angle brackets, and everything else is copied. For example "\x1b[A" gives "ESC [A"
// and "\x01" gives "<01>".
std::string visible(const std::string& bytes) {
    std::string out;
    // Iterating as unsigned char keeps UTF-8 lead and continuation bytes at 0x80 and above, so
    // they fail the < 0x20 test and are copied unchanged.
    for (const unsigned char c : bytes) {
        if (c == 0x1b)
            out += "ESC ";
        else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            // Eight bytes fit "<", two hex digits, ">" and the terminator.
            std::snprintf(buf, sizeof buf, "<%02X>", c);
            out += buf;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

// Defaults describe the primary screen in normal cursor and keypad mode with auto-repeat on. The
// preset constants below list the fields in declaration order.
struct Modes {
    bool applicationCursor = false;
    bool applicationKeypad = false;
    bool alternateScreen = false;
    bool autoRepeat = true;
};

// One table row: the event to synthesise, the modes to apply, and the expected kind and bytes. The
// keysym and repeat fields are defaulted so most rows can omit them. The text may differ from what
// the key alone suggests.
struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text; // UTF-8
    Modes modes;
    Kind kind;
    std::string bytes;
    quint32 nativeVirtualKey = 0;
    bool autoRepeat = false;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& os, const KeyCase& c) {
    return os << c.name;
}

// Qt's constructor takes the scan code before the virtual key, so the parameters are reordered
// here. Native modifiers stay zero, and the text is decoded from UTF-8.
QKeyEvent keyPress(int key, Qt::KeyboardModifiers modifiers, const char* text, quint32 nativeVirtualKey = 0,
                   bool autoRepeat = false, quint32 nativeScanCode = 0) {
    return QKeyEvent(QEvent::KeyPress, key, modifiers, nativeScanCode, nativeVirtualKey, 0,
                     QString::fromUtf8(text), autoRepeat);
}

// Copies the test Modes into RellumInputModes. It then works on a copy of the given encoder, or of
// a fresh one, so the caller's encoder keeps its modes. heldAlt is passed on as the adapter's held
// Alt device bits.
RellumKeyDownOutcome outcomeOf(const QKeyEvent& event, const Modes& m,
                               const RellumKeyPressHelper* encoder = nullptr, std::uint64_t heldAlt = 0) {
    RellumInputModes modes;
    modes.applicationCursorKeyMode = m.applicationCursor;
    modes.applicationKeypadMode = m.applicationKeypad;
    modes.alternateScreenMode = m.alternateScreen;
    modes.autoRepeatMode = m.autoRepeat;
    RellumKeyPressHelper own;
    own.setModes(modes);
    RellumKeyPressHelper configured = encoder ? *encoder : own;
    configured.setModes(modes);
    return RellumKeyDownOutcomeForInput(RellumKeyInputFromQKeyEvent(event, heldAlt), configured, modes);
}

class RellumQtKeyClass : public ::testing::TestWithParam<KeyCase> {};

// The kinds are compared as names and the bytes through visible, so a mismatch shows escape
// sequences instead of raw control bytes.
TEST_P(RellumQtKeyClass, SendsTheBytesOfItsClass) {
    const KeyCase& c = GetParam();
    const QKeyEvent event = keyPress(c.key, c.modifiers, c.text, c.nativeVirtualKey, c.autoRepeat);
    const RellumKeyDownOutcome outcome = outcomeOf(event, c.modes);
    EXPECT_EQ(kindName(outcome.kind), std::string(kindName(c.kind)));
    EXPECT_EQ(visible(outcome.bytes), visible(c.bytes));
}

const Qt::KeyboardModifiers kNone = Qt::NoModifier;
const Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
const Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
const Qt::KeyboardModifiers kAlt = Qt::AltModifier;
const Qt::KeyboardModifiers kKeypad = Qt::KeypadModifier;
const Modes kNormal{};
// Field order is application cursor, application keypad, alternate screen, auto-repeat. kNoRepeat
// differs from kNormal only in turning auto-repeat off.
const Modes kAppCursor{true, false, false, true};
const Modes kAppKeypad{false, true, false, true};
const Modes kAlternate{false, false, true, true};
const Modes kAlternateAppCursor{true, false, true, true};
const Modes kNoRepeat{false, false, false, false};

// Plain arrows give CSI forms and switch to SS3 forms in application cursor mode. Shift with
// arrows or paging keys yields Selection, and Shift+Home yields Scroll, both with no bytes.
// Alt+Left/Right send ESC b and ESC f. Alt+Up/Down keep the CSI 1;3 form even in application
// cursor mode. Clear without the keypad modifier is Unhandled despite its text.
INSTANTIATE_TEST_SUITE_P(
    Cursor, RellumQtKeyClass,
    ::testing::Values(
        KeyCase{"Up", Qt::Key_Up, kNone, "", kNormal, Kind::Send, "\x1b[A"},
        KeyCase{"UpApplication", Qt::Key_Up, kNone, "", kAppCursor, Kind::Send, "\x1bOA"},
        KeyCase{"Down", Qt::Key_Down, kNone, "", kNormal, Kind::Send, "\x1b[B"},
        KeyCase{"Right", Qt::Key_Right, kNone, "", kNormal, Kind::Send, "\x1b[C"},
        KeyCase{"LeftApplication", Qt::Key_Left, kNone, "", kAppCursor, Kind::Send, "\x1bOD"},
        KeyCase{"ShiftUpSelects", Qt::Key_Up, kShift, "", kNormal, Kind::Selection, ""},
        KeyCase{"AltLeftWordBack", Qt::Key_Left, kAlt, "", kNormal, Kind::Send,
                "\x1b"
                "b"},
        KeyCase{"AltRightWordForward", Qt::Key_Right, kAlt, "", kNormal, Kind::Send,
                "\x1b"
                "f"},
        KeyCase{"AltUpAltForm", Qt::Key_Up, kAlt, "", kAppCursor, Kind::Send, "\x1b[1;3A"},
        KeyCase{"AltDownAltForm", Qt::Key_Down, kAlt, "", kNormal, Kind::Send, "\x1b[1;3B"},
        KeyCase{"ShiftPageUpPrimaryPages", Qt::Key_PageUp, kShift, "", kNormal, Kind::Selection, ""},
        KeyCase{"ShiftPageDownPrimaryPages", Qt::Key_PageDown, kShift, "", kNormal, Kind::Selection, ""},
        KeyCase{"HomePrimary", Qt::Key_Home, kNone, "", kNormal, Kind::Send, "\x1b[H"},
        KeyCase{"ShiftHomePrimaryScrolls", Qt::Key_Home, kShift, "", kNormal, Kind::Scroll, ""},
        KeyCase{"KeypadBeginApplication", Qt::Key_Clear, kKeypad, "", kAppCursor, Kind::Send, "\x1bOE"},
        KeyCase{"ClearIsNotBegin", Qt::Key_Clear, kNone, "\x0b", kNormal, Kind::Unhandled, ""},
        KeyCase{"HomeAlternate", Qt::Key_Home, kNone, "", kAlternate, Kind::Send, "\x1b[H"},
        KeyCase{"EndAlternateApplication", Qt::Key_End, kNone, "", kAlternateAppCursor, Kind::Send, "\x1bOF"},
        KeyCase{"KeypadUpWithoutNumLock", Qt::Key_Up, kKeypad, "", kNormal, Kind::Send, "\x1b[A"}));

// In application keypad mode, keypad keys send ESC O sequences. The KP5 keysym alone marks a
// keypad key without KeypadModifier, while the digit-row 5 stays text. Key_Enter counts as keypad
// even without the modifier, but Return always sends a carriage return.
INSTANTIATE_TEST_SUITE_P(
    Keypad, RellumQtKeyClass,
    ::testing::Values(
        KeyCase{"FiveNormal", Qt::Key_5, kKeypad, "5", kNormal, Kind::Send, "5"},
        KeyCase{"FiveApplication", Qt::Key_5, kKeypad, "5", kAppKeypad, Kind::Send, "\x1bOu"},
        KeyCase{"FiveByKeysymOnly", Qt::Key_5, kNone, "5", kAppKeypad, Kind::Send, "\x1bOu", kKeysymKP5},
        KeyCase{"DigitRowFiveIsNotKeypad", Qt::Key_5, kNone, "5", kAppKeypad, Kind::Send, "5"},
        KeyCase{"PlusApplication", Qt::Key_Plus, kKeypad, "+", kAppKeypad, Kind::Send, "\x1bOk"},
        KeyCase{"SlashApplication", Qt::Key_Slash, kKeypad, "/", kAppKeypad, Kind::Send, "\x1bOo"},
        KeyCase{"EnterNormal", Qt::Key_Enter, kKeypad, "\r", kNormal, Kind::Send, "\r"},
        KeyCase{"EnterApplication", Qt::Key_Enter, kKeypad, "\r", kAppKeypad, Kind::Send, "\x1bOM"},
        KeyCase{"EnterWithoutKeypadModifier", Qt::Key_Enter, kNone, "\r", kAppKeypad, Kind::Send, "\x1bOM"},
        KeyCase{"ReturnIsNotKeypad", Qt::Key_Return, kNone, "\r", kAppKeypad, Kind::Send, "\r"},
        KeyCase{"ZeroApplication", Qt::Key_0, kKeypad, "0", kAppKeypad, Kind::Send, "\x1bOp"}));

// Editing keys use tilde forms, and Ctrl adds modifier parameter 5. Backspace sends DEL rather
// than the event's backspace text, and Delete ignores its DEL text. Shift+Tab arrives as
// Key_Backtab and sends CSI Z.
INSTANTIATE_TEST_SUITE_P(
    Editing, RellumQtKeyClass,
    ::testing::Values(
        KeyCase{"Insert", Qt::Key_Insert, kNone, "", kNormal, Kind::Send, "\x1b[2~"},
        KeyCase{"Delete", Qt::Key_Delete, kNone, "\x7f", kNormal, Kind::Send, "\x1b[3~"},
        KeyCase{"ControlDelete", Qt::Key_Delete, kCtrl, "", kNormal, Kind::Send, "\x1b[3;5~"},
        KeyCase{"PageUpPrimary", Qt::Key_PageUp, kNone, "", kNormal, Kind::Send, "\x1b[5~"},
        KeyCase{"PageUpAlternate", Qt::Key_PageUp, kNone, "", kAlternate, Kind::Send, "\x1b[5~"},
        KeyCase{"PageDownAlternate", Qt::Key_PageDown, kNone, "", kAlternate, Kind::Send, "\x1b[6~"},
        KeyCase{"ShiftPageUpSelects", Qt::Key_PageUp, kShift, "", kNormal, Kind::Selection, ""},
        KeyCase{"Backspace", Qt::Key_Backspace, kNone, "\b", kNormal, Kind::Send, "\x7f"},
        KeyCase{"Return", Qt::Key_Return, kNone, "\r", kNormal, Kind::Send, "\r"},
        KeyCase{"Escape", Qt::Key_Escape, kNone, "\x1b", kNormal, Kind::Send, "\x1b"},
        KeyCase{"Tab", Qt::Key_Tab, kNone, "\t", kNormal, Kind::Send, "\t"},
        KeyCase{"ShiftTab", Qt::Key_Backtab, kShift, "", kNormal, Kind::Send, "\x1b[Z"}));

// F1 to F4 use SS3 forms and F5 upward use tilde codes. Modifiers add a parameter: 2 for Shift, 3
// for Alt, 5 for Ctrl, as in F1 with Alt giving CSI 1;3P. F20 still has a sequence, but F21 is
// Unhandled.
INSTANTIATE_TEST_SUITE_P(
    Function, RellumQtKeyClass,
    ::testing::Values(KeyCase{"F1", Qt::Key_F1, kNone, "", kNormal, Kind::Send, "\x1bOP"},
                      KeyCase{"F4", Qt::Key_F4, kNone, "", kNormal, Kind::Send, "\x1bOS"},
                      KeyCase{"F5", Qt::Key_F5, kNone, "", kNormal, Kind::Send, "\x1b[15~"},
                      KeyCase{"ShiftF5", Qt::Key_F5, kShift, "", kNormal, Kind::Send, "\x1b[15;2~"},
                      KeyCase{"AltF1", Qt::Key_F1, kAlt, "", kNormal, Kind::Send, "\x1b[1;3P"},
                      KeyCase{"ControlF12", Qt::Key_F12, kCtrl, "", kNormal, Kind::Send, "\x1b[24;5~"},
                      KeyCase{"F20", Qt::Key_F20, kNone, "", kNormal, Kind::Send, "\x1b[34~"},
                      KeyCase{"F21HasNoSequence", Qt::Key_F21, kNone, "", kNormal, Kind::Unhandled, ""}));

// Control bytes come from the key, not the text: Ctrl+Space, Ctrl+2 and Ctrl+Shift+@ all send NUL,
// even with empty text. Ctrl+Shift+A sends nothing because that chord is left to the application.
INSTANTIATE_TEST_SUITE_P(
    Control, RellumQtKeyClass,
    ::testing::Values(
        KeyCase{"ControlA", Qt::Key_A, kCtrl, "\x01", kNormal, Kind::Send, "\x01"},
        KeyCase{"ControlZ", Qt::Key_Z, kCtrl, "\x1a", kNormal, Kind::Send, "\x1a"},
        KeyCase{"ControlSpace", Qt::Key_Space, kCtrl, " ", kNormal, Kind::Send, std::string(1, '\0')},
        KeyCase{"ControlTwo", Qt::Key_2, kCtrl, "", kNormal, Kind::Send, std::string(1, '\0')},
        KeyCase{"ControlShiftTwoAt", Qt::Key_At, kCtrl | kShift, "", kNormal, Kind::Send,
                std::string(1, '\0')},
        KeyCase{"ControlShiftSixCaret", Qt::Key_AsciiCircum, kCtrl | kShift, "\x1e", kNormal, Kind::Send,
                "\x1e"},
        KeyCase{"ControlBracket", Qt::Key_BracketLeft, kCtrl, "\x1b", kNormal, Kind::Send, "\x1b"},
        KeyCase{"ControlBackslash", Qt::Key_Backslash, kCtrl, "\x1c", kNormal, Kind::Send, "\x1c"},
        KeyCase{"ControlShiftASendsNothing", Qt::Key_A, kCtrl | kShift, "\x01", kNormal, Kind::Unhandled,
                ""}));

// Alt prefixes ESC to the character. Without text, the character is taken from the key in lower
// case. With Ctrl, ESC precedes the control byte. Backspace gives ESC DEL, and non-ASCII text
// keeps its UTF-8 bytes after the ESC.
INSTANTIATE_TEST_SUITE_P(
    Alt, RellumQtKeyClass,
    ::testing::Values(
        KeyCase{"AltA", Qt::Key_A, kAlt, "a", kNormal, Kind::Send,
                "\x1b"
                "a"},
        KeyCase{"AltAWithoutText", Qt::Key_A, kAlt, "", kNormal, Kind::Send,
                "\x1b"
                "a"},
        KeyCase{"AltShiftA", Qt::Key_A, kAlt | kShift, "A", kNormal, Kind::Send,
                "\x1b"
                "A"},
        KeyCase{"AltDot", Qt::Key_Period, kAlt, ".", kNormal, Kind::Send, "\x1b."},
        KeyCase{"AltControlA", Qt::Key_A, kAlt | kCtrl, "\x01", kNormal, Kind::Send, "\x1b\x01"},
        KeyCase{"AltBackspace", Qt::Key_Backspace, kAlt, "\b", kNormal, Kind::Send, "\x1b\x7f"},
        KeyCase{"AltNonAscii", Qt::Key_Eacute, kAlt, "\xc3\xa9", kNormal, Kind::Send, "\x1b\xc3\xa9"}));

// Typed text passes through unchanged. GroupSwitchModifier suppresses the ESC prefix even when Alt
// is also reported. Meta with a letter is Unhandled. A repeated press is Ignored only while
// auto-repeat mode is off.
INSTANTIATE_TEST_SUITE_P(
    Text, RellumQtKeyClass,
    ::testing::Values(
        KeyCase{"Letter", Qt::Key_A, kNone, "a", kNormal, Kind::Send, "a"},
        KeyCase{"ShiftLetter", Qt::Key_A, kShift, "A", kNormal, Kind::Send, "A"},
        KeyCase{"Accented", Qt::Key_Eacute, kNone, "\xc3\xa9", kNormal, Kind::Send, "\xc3\xa9"},
        KeyCase{"AltGrEuro", 0x20AC, Qt::GroupSwitchModifier, "\xe2\x82\xac", kNormal, Kind::Send,
                "\xe2\x82\xac"},
        KeyCase{"AltGrReportedWithAlt", 0x20AC, Qt::GroupSwitchModifier | kAlt, "\xe2\x82\xac", kNormal,
                Kind::Send, "\xe2\x82\xac"},
        KeyCase{"AltGrAtSign", Qt::Key_At, Qt::GroupSwitchModifier, "@", kNormal, Kind::Send, "@"},
        KeyCase{"SuperLetterIsNotTyped", Qt::Key_A, Qt::MetaModifier, "a", kNormal, Kind::Unhandled, ""},
        KeyCase{"RepeatWhileAutoRepeatOff", Qt::Key_A, kNone, "a", kNoRepeat, Kind::Ignored, "", 0, true},
        KeyCase{"RepeatWhileAutoRepeatOn", Qt::Key_A, kNone, "a", kNormal, Kind::Send, "a", 0, true}));

// Arrows map to RellumUpArrowKey with the function-key mask plus the modifier masks. Keypad with
// Alt sets the numeric-pad and option masks, and Meta maps to the command mask.
TEST(RellumQtKeyInput, KeyValuesAndFlags) {
    RellumQtKeyInput up = RellumKeyInputFromQKeyEvent(keyPress(Qt::Key_Up, kShift | kCtrl, ""));
    EXPECT_EQ(up.rawChar, RellumUpArrowKey);
    EXPECT_EQ(up.modifierFlags, RellumFunctionKeyMask | RellumShiftKeyMask | RellumControlKeyMask);

    RellumQtKeyInput f35 = RellumKeyInputFromQKeyEvent(keyPress(Qt::Key_F35, kNone, ""));
    EXPECT_EQ(f35.rawChar, RellumF35Key);

    RellumQtKeyInput kp = RellumKeyInputFromQKeyEvent(keyPress(Qt::Key_5, kKeypad | kAlt, "5"));
    EXPECT_EQ(kp.rawChar, u'5');
    EXPECT_EQ(kp.modifierFlags, RellumNumericPadKeyMask | RellumOptionKeyMask);
    EXPECT_EQ(kp.characters, "5");

    RellumQtKeyInput super = RellumKeyInputFromQKeyEvent(keyPress(Qt::Key_C, Qt::MetaModifier, "c"));
    EXPECT_EQ(super.modifierFlags, RellumCommandKeyMask);

    // Control characters are never text; the key gives the character.
    RellumQtKeyInput ctrl = RellumKeyInputFromQKeyEvent(keyPress(Qt::Key_A, kCtrl, "\x01"));
    // The raw character is the lower-case letter derived from Key_A, and the control text is
    // dropped from characters.
    EXPECT_EQ(ctrl.rawChar, u'a');
    EXPECT_EQ(ctrl.characters, "");

    // AltGr is never Alt.
    RellumQtKeyInput altGr =
        RellumKeyInputFromQKeyEvent(keyPress(Qt::Key_BraceLeft, Qt::GroupSwitchModifier | kAlt, "{"));
    // Even with Alt reported alongside GroupSwitchModifier, the option mask stays clear and the
    // raw character is the typed brace.
    EXPECT_EQ(altGr.modifierFlags & RellumOptionKeyMask, 0u);
    EXPECT_EQ(altGr.rawChar, u'{');

    // A bare modifier key has no key value.
    EXPECT_EQ(RellumKeyInputFromQKeyEvent(keyPress(Qt::Key_Shift, kShift, "")).rawChar, 0);
    // The event's auto-repeat flag is carried into isRepeat.
    EXPECT_TRUE(RellumKeyInputFromQKeyEvent(keyPress(Qt::Key_A, kNone, "a", 0, true)).isRepeat);
}

// Return and keypad Enter both insert a newline, and Alt+Backspace deletes a word. Adding Shift to
// word or line moves selects the AndModifySelection variant. Home and End scroll the document with
// or without Shift. A plain letter and a bare modifier have no command.
TEST(RellumQtKeyInput, KeyBindingCommandsFromTheLinuxKeyTable) {
    const auto command = [](int key, Qt::KeyboardModifiers m, const char* text = "") {
        return RellumKeyBindingCommandForKeyInput(RellumKeyInputFromQKeyEvent(keyPress(key, m, text)));
    };
    using C = RellumKeyBindingCommand;
    EXPECT_EQ(command(Qt::Key_Return, kNone, "\r"), C::insertNewline);
    EXPECT_EQ(command(Qt::Key_Enter, kKeypad, "\r"), C::insertNewline);
    EXPECT_EQ(command(Qt::Key_Backspace, kNone, "\b"), C::deleteBackward);
    EXPECT_EQ(command(Qt::Key_Backspace, kAlt), C::deleteWordBackward);
    EXPECT_EQ(command(Qt::Key_Escape, kNone), C::cancelOperation);
    EXPECT_EQ(command(Qt::Key_Tab, kNone, "\t"), C::insertTab);
    EXPECT_EQ(command(Qt::Key_Backtab, kShift), C::insertBacktab);
    EXPECT_EQ(command(Qt::Key_Left, kAlt), C::moveWordLeft);
    EXPECT_EQ(command(Qt::Key_Right, kAlt | kShift), C::moveWordRightAndModifySelection);
    EXPECT_EQ(command(Qt::Key_Down, kShift), C::moveDownAndModifySelection);
    EXPECT_EQ(command(Qt::Key_Home, kNone), C::scrollToBeginningOfDocument);
    EXPECT_EQ(command(Qt::Key_End, kShift), C::scrollToEndOfDocument);
    EXPECT_EQ(command(Qt::Key_PageDown, kNone), C::scrollPageDown);
    EXPECT_EQ(command(Qt::Key_A, kNone, "a"), std::nullopt);
    EXPECT_EQ(command(Qt::Key_Shift, kShift), std::nullopt);
}

// Pressing Alt is reported through flagsChangedFlags, with a device bit chosen by keysym. The
// adapter remembers the held side and stamps it onto later key inputs, so the encoder can treat
// only that side as Meta.
TEST(RellumQtKeyInput, AdapterTellsTheAltKeysApartForOptionAsMeta) {
    RellumQtKeyAdapter adapter;
    RellumKeyPressHelper encoder;

    // The left Alt goes down: the encoder hears Option with the left device bit.
    const QKeyEvent leftDown = keyPress(Qt::Key_Alt, kAlt, "", kKeysymAltL, false, 64);
    const auto flags = adapter.flagsChangedFlags(leftDown);
    ASSERT_TRUE(flags);
    EXPECT_EQ(*flags & (RellumOptionKeyMask | RellumLeftOptionDeviceMask | RellumRightOptionDeviceMask),
              RellumOptionKeyMask | RellumLeftOptionDeviceMask);
    // The encoder keeps this Meta setting for every later call in the test.
    encoder.flagsChanged(*flags, /*leftOptionAsMeta=*/true, /*rightOptionAsMeta=*/false);

    // With the left Alt as Meta: keypad 5 sends ESC 5 in either keypad mode,
    // and Up sends the Meta form.
    const RellumQtKeyInput kp5 = adapter.input(keyPress(Qt::Key_5, kKeypad | kAlt, "5"));
    // The left device bit comes from the adapter's held state, since the event itself carries only
    // Alt.
    EXPECT_EQ(kp5.modifierFlags & RellumLeftOptionDeviceMask, RellumLeftOptionDeviceMask);
    RellumInputModes modes;
    EXPECT_EQ(RellumKeyDownOutcomeForInput(kp5, encoder, modes).bytes, "\x1b"
                                                                       "5");
    // The encoder and the outcome call each take the modes, so both are updated before the second
    // check.
    modes.applicationKeypadMode = true;
    encoder.setModes(modes);
    EXPECT_EQ(RellumKeyDownOutcomeForInput(kp5, encoder, modes).bytes, "\x1b"
                                                                       "5");
    const RellumQtKeyInput metaUp = adapter.input(keyPress(Qt::Key_Up, kAlt, ""));
    // With Meta active, the modifier parameter is 9 rather than Alt's 3.
    EXPECT_EQ(RellumKeyDownOutcomeForInput(metaUp, encoder, modes).bytes, "\x1b[1;9A");

    // Releasing it and holding the right Alt instead: plain Alt again (F1 gives CSI 1;3P).
    QKeyEvent leftUp(QEvent::KeyRelease, Qt::Key_Alt, kNone, 64, kKeysymAltL, 0);
    const auto released = adapter.flagsChangedFlags(leftUp);
    ASSERT_TRUE(released);
    EXPECT_EQ(*released & RellumOptionKeyMask, 0u);
    const auto rightDown =
        adapter.flagsChangedFlags(keyPress(Qt::Key_Alt, kAlt, "", kKeysymAltR, false, 108));
    ASSERT_TRUE(rightDown);
    EXPECT_EQ(*rightDown & RellumRightOptionDeviceMask, RellumRightOptionDeviceMask);
    const RellumQtKeyInput f1 = adapter.input(keyPress(Qt::Key_F1, kAlt, ""));
    // Only the left Alt was set as Meta, so the right Alt gives plain Alt's parameter 3.
    EXPECT_EQ(RellumKeyDownOutcomeForInput(f1, encoder, modes).bytes, "\x1b[1;3P");

    // Other keys are no flags change.
    EXPECT_FALSE(adapter.flagsChangedFlags(keyPress(Qt::Key_A, kNone, "a")));
    // A key press without Alt clears a stale held state.
    adapter.input(keyPress(Qt::Key_A, kNone, "a"));
    // A press without Alt resets the held device bits, so a missed Alt release cannot leave Meta
    // active.
    EXPECT_EQ(adapter.heldAltDeviceBits(), 0u);
}

// Plain Ctrl and Alt chords and Tab/Backtab are claimed for the terminal. Ctrl+Shift,
// Ctrl+Alt+Shift, Ctrl+Tab, Meta chords and unmodified letters are not, so application shortcuts
// can still take them.
TEST(RellumQtKeyInput, TerminalClaimsControlAndAltChordsButNotApplicationShortcuts) {
    const auto claims = [](int key, Qt::KeyboardModifiers m) {
        return RellumTerminalClaimsKeyEvent(QKeyEvent(QEvent::ShortcutOverride, key, m));
    };
    EXPECT_TRUE(claims(Qt::Key_C, kCtrl));
    EXPECT_TRUE(claims(Qt::Key_W, kCtrl));
    EXPECT_TRUE(claims(Qt::Key_F, kAlt));
    EXPECT_TRUE(claims(Qt::Key_F, kAlt | kShift));
    EXPECT_TRUE(claims(Qt::Key_Tab, kNone));
    EXPECT_TRUE(claims(Qt::Key_Backtab, kShift));
    EXPECT_FALSE(claims(Qt::Key_C, kCtrl | kShift));
    EXPECT_FALSE(claims(Qt::Key_N, kCtrl | kAlt | kShift));
    EXPECT_FALSE(claims(Qt::Key_Tab, kCtrl));
    EXPECT_FALSE(claims(Qt::Key_A, Qt::MetaModifier));
    EXPECT_FALSE(claims(Qt::Key_A, kNone));
}

// A stand-in for the terminal view: claims what the terminal claims, and
// records the bytes each key press it receives would send.
class RecordingKeyView : public QWidget {
public:
    // StrongFocus lets setFocus give this widget keyboard focus so key presses reach it.
    RecordingKeyView() { setFocusPolicy(Qt::StrongFocus); }
    // Bytes of every Send outcome, in arrival order. Other outcome kinds are dropped.
    std::vector<std::string> sent;
    RellumKeyPressHelper encoder;
    RellumInputModes modes;

protected:
    // Accepting a ShortcutOverride makes Qt deliver the key as a press to this widget instead of
    // matching shortcuts. Unclaimed events go to the base class, so shortcuts can fire.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::ShortcutOverride &&
            RellumTerminalClaimsKeyEvent(*static_cast<QKeyEvent*>(e))) {
            e->accept();
            return true;
        }
        return QWidget::event(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        const auto outcome = RellumKeyDownOutcomeForInput(RellumKeyInputFromQKeyEvent(*e), encoder, modes);
        if (outcome.kind == RellumKeyDownOutcome::Kind::Send) sent.push_back(outcome.bytes);
    }
};

// Ctrl+A is claimed, so the view records \x01 and its shortcut never fires. Ctrl+Shift+C is not
// claimed, so its shortcut fires once and the view records nothing. Up, Shift+F5 and X are
// recorded in order.
TEST(RellumQtKeyInput, DeliveredKeysReachTheViewBeforeShortcuts) {
    // The window owns the view and both shortcuts as their parent and destroys them at scope exit.
    QWidget window;
    auto* view = new RecordingKeyView;
    view->setParent(&window);
    int copyShortcut = 0, controlAShortcut = 0;
    auto* copy = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), &window);
    QObject::connect(copy, &QShortcut::activated, [&] { ++copyShortcut; });
    auto* selectAll = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_A), &window);
    QObject::connect(selectAll, &QShortcut::activated, [&] { ++controlAShortcut; });
    window.show();
    window.activateWindow();
    // Key clicks and shortcut matching depend on an active window, so the test stops if it never
    // becomes active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    view->setFocus();

    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_Up);
    QTest::keyClick(view, Qt::Key_F5, Qt::ShiftModifier);
    QTest::keyClick(view, Qt::Key_X);

    EXPECT_EQ(controlAShortcut, 0);
    EXPECT_EQ(copyShortcut, 1);
    const std::vector<std::string> expected{"\x01", "\x1b[A", "\x1b[15;2~", "x"};
    EXPECT_EQ(view->sent, expected);
}

} // namespace
