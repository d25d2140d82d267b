/*
 * Tests RellumKeyPressHelper, which turns a key press (modifier flags, a key character and
 * optionally the event's text) into an optional byte sequence. The file also tests the free lookup
 * helpers and the key-down router. Tables of expected sequences are checked against every
 * combination of Shift, Alt, Control and Meta, and the modifier number in a modified form is the
 * combination plus one. Meta exists only after flagsChanged marks an Option key as Meta, so most
 * tests start from encoderWithMeta. Cursor and keypad modes are set one at a time or together
 * through setModes, and nullopt means the press sends nothing.
 */
#include "Rellum/RellumKeyPressHelper.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Short names for the masks the tests combine; function keys encode to nothing without kFn, and
// kPad marks keypad characters.
constexpr std::uint64_t kFn = RellumFunctionKeyMask;
constexpr std::uint64_t kPad = RellumNumericPadKeyMask;
constexpr std::uint64_t kShift = RellumShiftKeyMask;
constexpr std::uint64_t kControl = RellumControlKeyMask;
constexpr std::uint64_t kCommand = RellumCommandKeyMask;
// With the left Option key as Meta, the right one is Alt.
constexpr std::uint64_t kLeftOption = RellumOptionKeyMask | RellumLeftOptionDeviceMask;
// Both Option masks carry a device bit, which lets a helper with one Meta side tell the two sides
// apart; a bare RellumOptionKeyMask matches neither.
constexpr std::uint64_t kRightOption = RellumOptionKeyMask | RellumRightOptionDeviceMask;

// A typed nullopt so that EXPECT_EQ compares an optional with an optional.
const std::optional<std::string> kNothing = std::nullopt;

// An encoder whose left Option key is Meta and right Option key is Alt, so
// that every combination of the four modifiers can be pressed.
RellumKeyPressHelper encoderWithMeta() {
    // Passing the Option mask with left true and right false is what makes the left key Meta; a
    // helper built without this call has a Meta mask of 0.
    RellumKeyPressHelper helper;
    helper.flagsChanged(RellumOptionKeyMask, true, false);
    return helper;
}

// One combination of Shift (1), Alt (2), Control (4) and Meta (8) as flags.
std::uint64_t flagsFor(unsigned combination) {
    // Bits 1, 2, 4 and 8 of combination mirror the weights of the modifier code, so combination +
    // 1 is the number a modified sequence carries; combination 5 (Shift and Control) gives 6, as
    // in \x1b[1;6C.
    std::uint64_t flags = 0;
    if (combination & 1) flags |= kShift;
    if (combination & 2) flags |= kRightOption;
    if (combination & 4) flags |= kControl;
    if (combination & 8) flags |= kLeftOption;
    return flags;
}

// Builds a trace label such as Shift+Control+ for combination 5, or plain for 0.
std::string combinationName(unsigned combination) {
    std::string name;
    if (combination & 1) name += "Shift+";
    if (combination & 2) name += "Alt+";
    if (combination & 4) name += "Control+";
    if (combination & 8) name += "Meta+";
    return name.empty() ? "plain" : name;
}

// The expected codes add Shift 1, Alt 2, Control 4 and Meta 8; with the default helper, the plain
// Option mask counts as Alt.
TEST(RellumKeyPressHelper, ModifierCodeFollowsTheMasks) {
    RellumKeyPressHelper helper;
    EXPECT_EQ(helper.modifierCode(0), 0u);
    EXPECT_EQ(helper.modifierCode(kShift), 1u);
    EXPECT_EQ(helper.modifierCode(RellumOptionKeyMask), 2u);
    EXPECT_EQ(helper.modifierCode(kControl), 4u);
    EXPECT_EQ(helper.modifierCode(kShift | RellumOptionKeyMask | kControl), 7u);
    // Meta is never set while its mask is 0.
    EXPECT_EQ(helper.modifierCode(~std::uint64_t(0)), 7u);

    const auto meta = encoderWithMeta();
    // With the left Option as Meta, the left key gives 8 and the right key 2, so the same modifier
    // key yields a different code depending on its side.
    EXPECT_EQ(meta.modifierCode(kLeftOption), 8u);
    EXPECT_EQ(meta.modifierCode(kRightOption), 2u);
    // Every bit of a mask must be held: Option without a device bit is neither.
    EXPECT_EQ(meta.modifierCode(RellumOptionKeyMask), 0u);
}

// prefix ";" m suffix
std::string modified(std::string prefix, unsigned m, const std::string& suffix) {
    // Appends to the by-value prefix, so modified("\x1b[1", 10, "A") returns \x1b[1;10A.
    prefix.append(";").append(std::to_string(m)).append(suffix);
    return prefix;
}

// One cursor-like key with a trace label and the final character shared by its normal (ESC [),
// application (ESC O) and modified (ESC [1;m) forms.
struct CursorRow {
    char16_t key;
    const char* name;
    char final;
};
const CursorRow kCursorRows[] = {
    {RellumUpArrowKey, "Up", 'A'},     {RellumDownArrowKey, "Down", 'B'}, {RellumRightArrowKey, "Right", 'C'},
    {RellumLeftArrowKey, "Left", 'D'}, {RellumHomeKey, "Home", 'H'},      {RellumEndKey, "End", 'F'},
    {RellumBeginKey, "Begin", 'E'},
};

TEST(RellumKeyPressHelper, CursorKeysWithEveryModifierCombination) {
    // A fresh helper for each mode, so the mode set in one pass cannot carry over into the next.
    for (bool applicationMode : {false, true}) {
        auto helper = encoderWithMeta();
        helper.setApplicationCursorKeyMode(applicationMode);
        for (const auto& row : kCursorRows) {
            for (unsigned combination = 0; combination < 16; ++combination) {
                SCOPED_TRACE(std::string(row.name) + " " + combinationName(combination) +
                             (applicationMode ? " application" : " normal"));
                std::optional<std::string> expected;
                // Only A to D are arrows; Home, End and Begin take the modified form under any
                // modifier.
                const bool arrow = std::string("ABCD").find(row.final) != std::string::npos;
                const bool upOrDown = row.final == 'A' || row.final == 'B';
                // Traced through the rules below: Up with Alt alone (2) gives \x1b[1;3A, while
                // Left with Alt alone, Left with Shift alone and Up with Shift alone all give
                // nothing. Control (4) or Meta (8) forces the modified form on every arrow.
                if (combination == 0)
                    expected = std::string(applicationMode ? "\x1bO" : "\x1b[") + row.final;
                else if (!arrow || (combination & (8 | 4)) || (upOrDown && (combination & 2)))
                    expected = modified("\x1b[1", combination + 1, std::string(1, row.final));
                // Otherwise Shift or Alt leave the arrow to the view (selection, word moves).
                EXPECT_EQ(helper.sequenceForModifierFlags(flagsFor(combination) | kFn, row.key), expected);
            }
        }
    }
}

// Spot checks of the same rules, plus the Linux-Alt behaviour of a helper without Meta.
TEST(RellumKeyPressHelper, CursorKeyEdgeCases) {
    auto helper = encoderWithMeta();
    EXPECT_EQ(helper.sequenceForModifierFlags(kFn, RellumUpArrowKey), "\x1b[A");
    // Shift alone on Up gives nothing, but adding Meta gives code 10 (1 for Shift, 8 for Meta,
    // plus 1).
    EXPECT_EQ(helper.sequenceForModifierFlags(kFn | kShift, RellumUpArrowKey), kNothing);
    EXPECT_EQ(helper.sequenceForModifierFlags(kFn | kLeftOption, RellumUpArrowKey), "\x1b[1;9A");
    EXPECT_EQ(helper.sequenceForModifierFlags(kFn | kLeftOption | kShift, RellumUpArrowKey), "\x1b[1;10A");
    // Linux Alt on Up, Down, Home and End: the Alt form; never alone on Left or Right.
    RellumKeyPressHelper alt;
    EXPECT_EQ(alt.sequenceForModifierFlags(kFn | RellumOptionKeyMask, RellumUpArrowKey), "\x1b[1;3A");
    EXPECT_EQ(alt.sequenceForModifierFlags(kFn | RellumOptionKeyMask | kShift, RellumDownArrowKey),
              "\x1b[1;4B");
    EXPECT_EQ(alt.sequenceForModifierFlags(kFn | RellumOptionKeyMask, RellumHomeKey), "\x1b[1;3H");
    EXPECT_EQ(alt.sequenceForModifierFlags(kFn | RellumOptionKeyMask | kControl, RellumUpArrowKey),
              "\x1b[1;7A");
    EXPECT_EQ(alt.sequenceForModifierFlags(kFn | RellumOptionKeyMask, RellumLeftArrowKey), kNothing);
    // Control: xterm's forms, with or without Shift.
    EXPECT_EQ(alt.sequenceForModifierFlags(kFn | kControl, RellumLeftArrowKey), "\x1b[1;5D");
    EXPECT_EQ(alt.sequenceForModifierFlags(kFn | kControl | kShift, RellumRightArrowKey), "\x1b[1;6C");
    EXPECT_EQ(alt.sequenceForModifierFlags(kFn | kShift, RellumRightArrowKey), kNothing);
    helper.setApplicationCursorKeyMode(true);
    EXPECT_EQ(helper.sequenceForModifierFlags(kFn, RellumUpArrowKey), "\x1bOA");
    // The modified form does not depend on the cursor mode.
    EXPECT_EQ(helper.sequenceForModifierFlags(kFn | kLeftOption, RellumEndKey), "\x1b[1;9F");
}

// Keys whose modified form inserts ;m between a prefix and a suffix. F1 to F4 change shape when
// modified, from ESC O P to \x1b[1;mP.
struct NumberedRow {
    char16_t key;
    const char* name;
    const char* plain;
    const char* modifiedPrefix; // before ";m"
    const char* modifiedSuffix; // after ";m"
};

const NumberedRow kEditingRows[] = {
    {RellumInsertKey, "Insert", "\x1b[2~", "\x1b[2", "~"},
    {RellumDeleteForwardKey, "Delete", "\x1b[3~", "\x1b[3", "~"},
    {RellumPageUpKey, "PageUp", "\x1b[5~", "\x1b[5", "~"},
    {RellumPageDownKey, "PageDown", "\x1b[6~", "\x1b[6", "~"},
};

// The codes 0xF704 to 0xF717 are labelled F1 to F20. Their sequence numbers have gaps (no 16, 22,
// 27 or 30), so each row lists its strings rather than computing them.
const NumberedRow kFunctionRows[] = {
    {0xF704, "F1", "\x1bOP", "\x1b[1", "P"},     {0xF705, "F2", "\x1bOQ", "\x1b[1", "Q"},
    {0xF706, "F3", "\x1bOR", "\x1b[1", "R"},     {0xF707, "F4", "\x1bOS", "\x1b[1", "S"},
    {0xF708, "F5", "\x1b[15~", "\x1b[15", "~"},  {0xF709, "F6", "\x1b[17~", "\x1b[17", "~"},
    {0xF70A, "F7", "\x1b[18~", "\x1b[18", "~"},  {0xF70B, "F8", "\x1b[19~", "\x1b[19", "~"},
    {0xF70C, "F9", "\x1b[20~", "\x1b[20", "~"},  {0xF70D, "F10", "\x1b[21~", "\x1b[21", "~"},
    {0xF70E, "F11", "\x1b[23~", "\x1b[23", "~"}, {0xF70F, "F12", "\x1b[24~", "\x1b[24", "~"},
    {0xF710, "F13", "\x1b[25~", "\x1b[25", "~"}, {0xF711, "F14", "\x1b[26~", "\x1b[26", "~"},
    {0xF712, "F15", "\x1b[28~", "\x1b[28", "~"}, {0xF713, "F16", "\x1b[29~", "\x1b[29", "~"},
    {0xF714, "F17", "\x1b[31~", "\x1b[31", "~"}, {0xF715, "F18", "\x1b[32~", "\x1b[32", "~"},
    {0xF716, "F19", "\x1b[33~", "\x1b[33", "~"}, {0xF717, "F20", "\x1b[34~", "\x1b[34", "~"},
};

// Checks all sixteen combinations of each row: the plain string for 0, otherwise prefix, ;m,
// suffix with m = combination + 1. PageDown with Control and Meta (12) must therefore be
// \x1b[6;13~.
void checkNumberedRows(const NumberedRow* begin, const NumberedRow* end) {
    auto helper = encoderWithMeta();
    for (auto row = begin; row != end; ++row) {
        for (unsigned combination = 0; combination < 16; ++combination) {
            SCOPED_TRACE(std::string(row->name) + " " + combinationName(combination));
            const std::string expected =
                combination == 0 ? std::string(row->plain)
                                 : modified(row->modifiedPrefix, combination + 1, row->modifiedSuffix);
            EXPECT_EQ(helper.sequenceForModifierFlags(flagsFor(combination) | kFn, row->key), expected);
        }
    }
}

TEST(RellumKeyPressHelper, EditingKeysWithEveryModifierCombination) {
    checkNumberedRows(std::begin(kEditingRows), std::end(kEditingRows));
}

TEST(RellumKeyPressHelper, FunctionKeysWithEveryModifierCombination) {
    checkNumberedRows(std::begin(kFunctionRows), std::end(kFunctionRows));
}

TEST(RellumKeyPressHelper, FunctionAndEditingKeyEdgeCases) {
    RellumKeyPressHelper helper;
    EXPECT_EQ(helper.sequenceForModifierFlags(kFn, 0xF708), "\x1b[15~");
    EXPECT_EQ(helper.sequenceForModifierFlags(kFn | kShift, 0xF708), "\x1b[15;2~");
    // Linux Alt is the tables' Alt modifier on function and editing keys.
    EXPECT_EQ(helper.sequenceForModifierFlags(kFn | RellumOptionKeyMask, 0xF704), "\x1b[1;3P");
    EXPECT_EQ(helper.sequenceForModifierFlags(kFn | RellumOptionKeyMask | kShift, 0xF70E), "\x1b[23;4~");
    EXPECT_EQ(helper.sequenceForModifierFlags(kFn | kControl, RellumDeleteForwardKey), "\x1b[3;5~");
    // F21 to F35 have no sequence, with or without modifiers.
    for (char16_t key = 0xF718; key <= RellumF35Key; ++key) {
        EXPECT_EQ(helper.sequenceForModifierFlags(kFn, key), kNothing) << std::hex << int(key);
        EXPECT_EQ(helper.sequenceForModifierFlags(kFn | kShift, key), kNothing) << std::hex << int(key);
    }
    // Function keys without the function flag are ordinary keys.
    EXPECT_EQ(helper.sequenceForModifierFlags(0, 0xF704), kNothing);
}

// The application-mode sequence for each keypad character: digits, operators, space, tab, = and
// both \n and \r (which share one sequence).
struct KeypadRow {
    char16_t character;
    const char* application;
};
const KeypadRow kKeypadRows[] = {
    {u' ', "\x1bO "}, {u'\t', "\x1bOI"}, {u'\n', "\x1bOM"}, {u'\r', "\x1bOM"}, {u'*', "\x1bOj"},
    {u'+', "\x1bOk"}, {u',', "\x1bOl"},  {u'-', "\x1bOm"},  {u'.', "\x1bOn"},  {u'/', "\x1bOo"},
    {u'0', "\x1bOp"}, {u'1', "\x1bOq"},  {u'2', "\x1bOr"},  {u'3', "\x1bOs"},  {u'4', "\x1bOt"},
    {u'5', "\x1bOu"}, {u'6', "\x1bOv"},  {u'7', "\x1bOw"},  {u'8', "\x1bOx"},  {u'9', "\x1bOy"},
    {u'=', "\x1bOX"},
};

TEST(RellumKeyPressHelper, KeypadKeysInBothModesAndWithMeta) {
    // Pins the table at 21 rows so that a dropped row fails here instead of quietly shrinking the
    // coverage.
    ASSERT_EQ(std::size(kKeypadRows), 21u);
    for (bool applicationMode : {false, true}) {
        auto helper = encoderWithMeta();
        helper.setApplicationKeypadMode(applicationMode);
        for (const auto& row : kKeypadRows) {
            SCOPED_TRACE(std::string("keypad ") + static_cast<char>(row.character) +
                         (applicationMode ? " application" : " normal"));
            const auto plain = helper.sequenceForModifierFlags(kPad, row.character);
            if (applicationMode)
                EXPECT_EQ(plain, row.application);
            else
                EXPECT_EQ(plain, kNothing); // typed as text by the view
            // With Meta the keypad mode no longer matters: the result is ESC and the key's own
            // character, and adding Shift and Control changes nothing.
            const std::string metaForm = std::string("\x1b") + static_cast<char>(row.character);
            EXPECT_EQ(helper.sequenceForModifierFlags(kPad | kLeftOption, row.character), metaForm);
            EXPECT_EQ(helper.sequenceForModifierFlags(kPad | kLeftOption | kShift | kControl, row.character),
                      metaForm);
        }
    }
    // A keypad character the table lacks is an ordinary key.
    RellumKeyPressHelper helper;
    helper.setApplicationKeypadMode(true);
    // In application mode a keypad 'a' gives nothing plain, yet with Control it is the ordinary
    // control chord \x01.
    EXPECT_EQ(helper.sequenceForModifierFlags(kPad, u'a'), kNothing);
    EXPECT_EQ(helper.sequenceForModifierFlags(kPad | kControl, u'a'), "\x01");
}

// RellumGetControlCharacter maps a to z onto 1 to 26 (c - 'a' + 1, so 'c' gives 3). Space, 2 and @
// give a NUL; 6 and ^ share one byte, as do -, _ and /. Uppercase letters, other digits,
// punctuation outside the map and non-ASCII characters give nothing.
TEST(RellumKeyPressHelper, ControlCharacterMap) {
    for (char16_t c = u'a'; c <= u'z'; ++c)
        EXPECT_EQ(RellumGetControlCharacter(c), std::string(1, static_cast<char>(c - u'a' + 1)));
    const std::pair<char16_t, const char*> specials[] = {
        {u'[', "\x1b"}, {u'\\', "\x1c"}, {u']', "\x1d"}, {u'6', "\x1e"},
        {u'^', "\x1e"}, {u'-', "\x1f"},  {u'_', "\x1f"}, {u'/', "\x1f"},
    };
    for (const auto& [c, byte] : specials)
        EXPECT_EQ(RellumGetControlCharacter(c), byte) << char(c);
    for (char16_t c : {u' ', u'2', u'@'})
        EXPECT_EQ(RellumGetControlCharacter(c), std::string(1, '\0')) << char(c);
    for (char16_t c : {u'A', u'Z', u'1', u'3', u'7', u'!', u'~', u'{', u'\r', char16_t(0xE9)})
        EXPECT_EQ(RellumGetControlCharacter(c), kNothing) << int(c);
}

// Control chords follow the map above even with Shift held: Control+Shift+^ and Control+Shift+@
// give their map bytes, while Control+Shift+A gives nothing because only lowercase letters are
// mapped. The optional third argument is the event's text.
TEST(RellumKeyPressHelper, ControlChordsOfOrdinaryKeys) {
    RellumKeyPressHelper helper;
    EXPECT_EQ(helper.sequenceForModifierFlags(kControl, u'a'), "\x01");
    EXPECT_EQ(helper.sequenceForModifierFlags(kControl, u' '), std::string(1, '\0'));
    EXPECT_EQ(helper.sequenceForModifierFlags(kControl, u'2'), std::string(1, '\0'));
    EXPECT_EQ(helper.sequenceForModifierFlags(kControl | kShift, u'@'), std::string(1, '\0'));
    EXPECT_EQ(helper.sequenceForModifierFlags(kControl | kShift, u'^'), "\x1e");
    EXPECT_EQ(helper.sequenceForModifierFlags(kControl | kShift, u'A'), kNothing);
    EXPECT_EQ(helper.sequenceForModifierFlags(kControl, u'1'), kNothing);
    // Plain and Shifted keys are text for the view.
    EXPECT_EQ(helper.sequenceForModifierFlags(0, u'a', "a"), kNothing);
    EXPECT_EQ(helper.sequenceForModifierFlags(kShift, u'A', "A"), kNothing);
}

// Command overrides every other flag: with it set no key encodes, whatever the Meta, Option,
// function or keypad flags, and even in application keypad mode.
TEST(RellumKeyPressHelper, CommandSendsNothing) {
    auto helper = encoderWithMeta();
    helper.setApplicationKeypadMode(true);
    for (char16_t key : {char16_t(u'a'), RellumUpArrowKey, RellumF1Key, RellumPageUpKey}) {
        for (std::uint64_t flags : {kCommand, kCommand | kFn, kCommand | kControl, kCommand | kLeftOption,
                                    kCommand | RellumOptionKeyMask | kFn})
            EXPECT_EQ(helper.sequenceForModifierFlags(flags, key, "a"), kNothing) << int(key) << " " << flags;
    }
    EXPECT_EQ(helper.sequenceForModifierFlags(kCommand | kPad, u'5'), kNothing);
}

// Alt on an ordinary key prefixes ESC to the event's text, so Shift's effect arrives through the
// text ('A' rather than 'a').
TEST(RellumKeyPressHelper, AltWithOrdinaryKeySendsEscapeAndText) {
    RellumKeyPressHelper helper; // Option is Alt
    EXPECT_EQ(helper.sequenceForModifierFlags(RellumOptionKeyMask, u'a', "a"), "\x1b"
                                                                               "a");
    EXPECT_EQ(helper.sequenceForModifierFlags(RellumOptionKeyMask | kShift, u'a', "A"), "\x1b"
                                                                                        "A");
    // Without the event's text the key's own character stands in.
    EXPECT_EQ(helper.sequenceForModifierFlags(RellumOptionKeyMask, u'.'), "\x1b.");
    // Non-ASCII text goes whole, as UTF-8.
    EXPECT_EQ(helper.sequenceForModifierFlags(RellumOptionKeyMask, u'\u00e9', "\xc3\xa9"), "\x1b\xc3\xa9");
    EXPECT_EQ(helper.sequenceForModifierFlags(RellumOptionKeyMask, u'\u00e9'), "\x1b\xc3\xa9");
    // Control with Alt: ESC and the control byte.
    EXPECT_EQ(helper.sequenceForModifierFlags(RellumOptionKeyMask | kControl, u'a'), "\x1b\x01");
    // Control with Alt needs a control character; '1' has none in the map, so the whole press
    // gives nothing.
    EXPECT_EQ(helper.sequenceForModifierFlags(RellumOptionKeyMask | kControl, u'1'), kNothing);
    // A surrogate half with no text has nothing to send.
    EXPECT_EQ(helper.sequenceForModifierFlags(RellumOptionKeyMask, char16_t(0xD83D)), kNothing);
}

// Meta sends ESC and the UTF-8 encoding of the key character itself, even when no text is passed.
TEST(RellumKeyPressHelper, MetaWithOrdinaryKeySendsEscapeAndUTF8) {
    const auto helper = encoderWithMeta();
    EXPECT_EQ(helper.sequenceForModifierFlags(kLeftOption, u'x'), "\x1bx");
    EXPECT_EQ(helper.sequenceForModifierFlags(kLeftOption | kShift, u'X'), "\x1bX");
    EXPECT_EQ(helper.sequenceForModifierFlags(kLeftOption | kRightOption, u'x'), "\x1bx");
    // Not the low eight bits: U+00E9 is two bytes, U+20AC three, U+0141 is not 'A'.
    EXPECT_EQ(helper.sequenceForModifierFlags(kLeftOption, u'\u00e9'), "\x1b\xc3\xa9");
    EXPECT_EQ(helper.sequenceForModifierFlags(kLeftOption, u'\u20ac'), "\x1b\xe2\x82\xac");
    EXPECT_EQ(helper.sequenceForModifierFlags(kLeftOption, u'\u0141'), "\x1b\xc5\x81");
    // A character outside the BMP arrives as a surrogate; its text carries it.
    EXPECT_EQ(helper.sequenceForModifierFlags(kLeftOption, char16_t(0xD83D), "\xf0\x9f\x98\x80"),
              "\x1b\xf0\x9f\x98\x80");
    // Meta with Control sends nothing.
    EXPECT_EQ(helper.sequenceForModifierFlags(kLeftOption | kControl, u'x'), kNothing);
}

// Each row gives the left and right option-as-Meta settings and the Option and Meta masks expected
// after flagsChanged. With neither side set, Meta is 0; with both set, Option is 0.
TEST(RellumKeyPressHelper, OptionMasksFollowTheOptionAsMetaSettings) {
    struct Row {
        bool left, right;
        std::uint64_t option, meta;
    };
    const Row rows[] = {
        {false, false, 0x80000, 0},
        {true, false, 0x80040, 0x80020},
        {false, true, 0x80020, 0x80040},
        {true, true, 0, 0x80000},
    };
    for (const auto& row : rows) {
        RellumKeyPressHelper helper;
        helper.flagsChanged(RellumOptionKeyMask, row.left, row.right);
        EXPECT_EQ(helper.optionKeyMask(), row.option) << row.left << row.right;
        EXPECT_EQ(helper.metaKeyMask(), row.meta) << row.left << row.right;
        // An event without Option leaves them alone.
        helper.flagsChanged(kShift, !row.left, !row.right);
        EXPECT_EQ(helper.optionKeyMask(), row.option);
        EXPECT_EQ(helper.metaKeyMask(), row.meta);
    }
    // With both sides as Meta, a bare Option press counts as Meta, so Up carries code 9 (8 plus
    // 1).
    RellumKeyPressHelper both;
    both.flagsChanged(RellumOptionKeyMask, true, true);
    EXPECT_EQ(both.sequenceForModifierFlags(RellumOptionKeyMask, u'b'), "\x1b"
                                                                        "b");
    EXPECT_EQ(both.sequenceForModifierFlags(RellumOptionKeyMask | kFn, RellumUpArrowKey), "\x1b[1;9A");
}

// setModes sets the cursor and keypad modes together, and a default RellumInputModes puts both
// back to normal.
TEST(RellumKeyPressHelper, ModesFollowTheContextCopy) {
    RellumKeyPressHelper helper;
    RellumInputModes modes;
    modes.applicationCursorKeyMode = true;
    modes.applicationKeypadMode = true;
    helper.setModes(modes);
    EXPECT_EQ(helper.sequenceForModifierFlags(kFn, RellumLeftArrowKey), "\x1bOD");
    EXPECT_EQ(helper.sequenceForModifierFlags(kPad, u'5'), "\x1bOu");
    helper.setModes(RellumInputModes{});
    EXPECT_EQ(helper.sequenceForModifierFlags(kFn, RellumLeftArrowKey), "\x1b[D");
    EXPECT_EQ(helper.sequenceForModifierFlags(kPad, u'5'), kNothing);
}

// Each wheel step becomes an Up (positive delta) or Down (negative delta) cursor sequence. The
// expectations fit rounding the delta's size to whole steps, half away from zero: 2.6 gives three,
// 2.4 two, -0.5 one Down and 0.3 none. A zero delta yields nullopt, while a nonzero delta that
// rounds to no steps yields an empty string.
TEST(RellumKeyPressHelper, ScrollWheelAsCursorKeys) {
    auto helper = encoderWithMeta();
    EXPECT_EQ(helper.sequenceScrollWheelWithDeltaY(0, 0), kNothing);
    EXPECT_EQ(helper.sequenceScrollWheelWithDeltaY(2.6, 0), "\x1b[A\x1b[A\x1b[A");
    EXPECT_EQ(helper.sequenceScrollWheelWithDeltaY(2.4, 0), "\x1b[A\x1b[A");
    EXPECT_EQ(helper.sequenceScrollWheelWithDeltaY(-1, 0), "\x1b[B");
    EXPECT_EQ(helper.sequenceScrollWheelWithDeltaY(-0.5, 0), "\x1b[B");
    EXPECT_EQ(helper.sequenceScrollWheelWithDeltaY(0.3, 0), "");
    EXPECT_EQ(helper.sequenceScrollWheelWithDeltaY(1, kShift), ""); // Shift+Up encodes to nothing
    // Modifiers apply to every step: a delta of 2 with Meta gives \x1b[1;9A twice.
    EXPECT_EQ(helper.sequenceScrollWheelWithDeltaY(2, kLeftOption), "\x1b[1;9A\x1b[1;9A");
    helper.setApplicationCursorKeyMode(true);
    // Application cursor mode changes each step's prefix; -1.2 rounds to one Down, sent as \x1bOB.
    EXPECT_EQ(helper.sequenceScrollWheelWithDeltaY(-1.2, 0), "\x1bOB");
}

// The lookup takes the key and whether application mode is on, and covers only the seven keys of
// kCursorRows; Page Up and letters give nothing.
TEST(RellumKeyPressHelper, CursorKeySequenceLookup) {
    for (const auto& row : kCursorRows) {
        EXPECT_EQ(RellumGetCursorKeySequence(row.key, false), std::string("\x1b[") + row.final);
        EXPECT_EQ(RellumGetCursorKeySequence(row.key, true), std::string("\x1bO") + row.final);
    }
    EXPECT_EQ(RellumGetCursorKeySequence(RellumPageUpKey, false), kNothing);
    EXPECT_EQ(RellumGetCursorKeySequence(u'A', true), kNothing);
}

} // namespace

namespace {

// RellumRouteKeyDown chooses Encoder, Platform or Ignore from the flags, the key, a boolean and
// the modes.
TEST(RellumKeyPressHelper, KeyDownRouting) {
    using R = RellumKeyDownRoute;
    RellumInputModes primary, alternate, noRepeat;
    alternate.alternateScreenMode = true;
    noRepeat.autoRepeatMode = false;
    noRepeat.alternateScreenMode = true;
    // Home, End and the page keys go to the host on both screens; with Shift
    // alone they scroll the primary screen's view.
    for (char16_t key : {RellumHomeKey, RellumEndKey, RellumPageUpKey, RellumPageDownKey}) {
        EXPECT_EQ(RellumRouteKeyDown(kFn, key, false, primary), R::Encoder) << int(key);
        EXPECT_EQ(RellumRouteKeyDown(kFn | kShift, key, false, primary), R::Platform) << int(key);
        EXPECT_EQ(RellumRouteKeyDown(kFn | kShift, key, true, primary), R::Platform) << int(key);
        // Any modifier besides Shift sends the press back to the encoder, and on the alternate
        // screen even Shift alone does.
        EXPECT_EQ(RellumRouteKeyDown(kFn | kShift | kControl, key, false, primary), R::Encoder) << int(key);
        EXPECT_EQ(RellumRouteKeyDown(kFn | kShift | RellumOptionKeyMask, key, false, primary), R::Encoder)
            << int(key);
        EXPECT_EQ(RellumRouteKeyDown(kFn | kShift, key, false, alternate), R::Encoder) << int(key);
    }
    // Other keys go to the encoder with or without Shift. With autoRepeatMode off, a call whose
    // boolean is true is ignored while false still reaches the encoder; with the default modes,
    // true is encoded.
    for (char16_t key : {char16_t(u'a'), RellumUpArrowKey, RellumInsertKey, RellumF1Key}) {
        EXPECT_EQ(RellumRouteKeyDown(kShift, key, false, primary), R::Encoder) << int(key);
        EXPECT_EQ(RellumRouteKeyDown(0, key, true, primary), R::Encoder) << int(key);
        EXPECT_EQ(RellumRouteKeyDown(0, key, true, noRepeat), R::Ignore) << int(key);
        EXPECT_EQ(RellumRouteKeyDown(0, key, false, noRepeat), R::Encoder) << int(key);
    }
    RellumKeyPressHelper helper;
    // Plain Page Up, which the router sends to the encoder, encodes to \x1b[5~.
    EXPECT_EQ(helper.sequenceForModifierFlags(RellumFunctionKeyMask, RellumPageUpKey), "\x1b[5~");
}

} // namespace
