/*
 * Tests two mappings: from editing commands to terminal actions, and from key presses to commands.
 * RellumKeyBindingCommandResult takes a command and a RellumInputModes and returns an action
 * (Send, Scroll, Ignore or Selection) with the bytes to send. In these expectations the bytes are
 * empty for every action except Send. Most commands give the same bytes in each mode, but arrow
 * commands follow the cursor key mode. Document-start and document-end commands scroll on the
 * primary screen and send Home or End on the alternate one. RellumKeyBindingCommandForKey is
 * checked on its own, turning modifier flags and a key character into an optional command.
 */
#include "Rellum/RellumKeyBindingCommand.h"
#include "Rellum/RellumKeyCodes.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using C = RellumKeyBindingCommand;
using A = RellumKeyBindingAction;

// One expected pairing of a command with the exact bytes it must send. Rows such as the word
// commands split their literal after \x1b because a hex escape would otherwise swallow the next
// letter: "\x1bd" reads as a single escape, not ESC then d.
struct SendRow {
    C command;
    const char* bytes;
};

// The commands whose bytes do not depend on any mode.
const SendRow kFixedRows[] = {
    {C::cancelOperation, "\x1b"},
    {C::insertNewline, "\r"},
    {C::insertLineBreak, "\r"},
    {C::insertNewlineIgnoringFieldEditor, "\r"},
    {C::insertParagraphSeparator, "\r"},
    {C::insertContainerBreak, "\x0c"},
    {C::insertTab, "\t"},
    {C::insertTabIgnoringFieldEditor, "\t"},
    {C::insertBacktab, "\x1b[Z"},
    {C::deleteBackward, "\x7f"},
    {C::deleteBackwardByDecomposingPreviousCharacter, "\x1b\x7f"},
    {C::deleteWordBackward, "\x1b\x7f"},
    {C::deleteForward, "\x1b[3~"},
    {C::deleteWordForward, "\x1b"
                           "d"},
    {C::deleteToBeginningOfLine, "\x15"},
    {C::deleteToBeginningOfParagraph, "\x15"},
    {C::deleteToEndOfLine, "\x0b"},
    {C::deleteToEndOfParagraph, "\x0b"},
    {C::moveBackward, "\x02"},
    {C::moveForward, "\x06"},
    {C::moveToBeginningOfLine, "\x01"},
    {C::moveToBeginningOfParagraph, "\x01"},
    {C::moveToEndOfLine, "\x05"},
    {C::moveToEndOfParagraph, "\x05"},
    {C::moveWordForward, "\x1b"
                         "f"},
    {C::moveWordRight, "\x1b"
                       "f"},
    {C::moveWordBackward, "\x1b"
                          "b"},
    {C::moveWordLeft, "\x1b"
                      "b"},
    {C::transposeWords, "\x1b"
                        "t"},
};

// Builds input modes from the two flags these tests vary; every other field keeps its
// RellumInputModes default.
RellumInputModes modes(bool applicationCursorKeys, bool alternateScreen) {
    RellumInputModes m;
    m.applicationCursorKeyMode = applicationCursorKeys;
    m.alternateScreenMode = alternateScreen;
    return m;
}

// Runs each fixed row through all four combinations of cursor key mode and alternate screen, so a
// command whose bytes change with either mode fails here. The command's selector name is streamed
// into each failure so the rows can be told apart.
TEST(RellumKeyBindingCommand, FixedCommandsSendTheirBytesInEveryMode) {
    for (const auto& row : kFixedRows) {
        for (bool cursor : {false, true}) {
            for (bool alternate : {false, true}) {
                const auto result = RellumKeyBindingCommandResult(row.command, modes(cursor, alternate));
                EXPECT_EQ(result.action, A::Send) << RellumKeyBindingCommandName(row.command);
                EXPECT_EQ(result.bytes, row.bytes) << RellumKeyBindingCommandName(row.command);
            }
        }
    }
}

// Arrow commands send ESC [ plus the final letter in normal cursor mode and ESC O plus the same
// letter in application mode, whichever screen is active; for example moveLeft with application
// cursor keys must give \x1bOD.
TEST(RellumKeyBindingCommand, ArrowCommandsFollowTheCursorKeyMode) {
    const std::pair<C, char> rows[] = {
        {C::moveUp, 'A'}, {C::moveDown, 'B'}, {C::moveRight, 'C'}, {C::moveLeft, 'D'}};
    for (const auto& [command, final] : rows) {
        for (bool alternate : {false, true}) {
            EXPECT_EQ(RellumKeyBindingCommandResult(command, modes(false, alternate)),
                      (RellumKeyBindingResult{A::Send, std::string("\x1b[") + final}));
            EXPECT_EQ(RellumKeyBindingCommandResult(command, modes(true, alternate)),
                      (RellumKeyBindingResult{A::Send, std::string("\x1bO") + final}));
        }
    }
}

TEST(RellumKeyBindingCommand, DocumentCommandsSendHomeAndEndOnlyInTheAlternateScreen) {
    const std::pair<C, char> rows[] = {{C::moveToBeginningOfDocument, 'H'},
                                       {C::scrollToBeginningOfDocument, 'H'},
                                       {C::moveToEndOfDocument, 'F'},
                                       {C::scrollToEndOfDocument, 'F'}};
    for (const auto& [command, final] : rows) {
        // SCOPED_TRACE labels every failure in this iteration with the command name, since the
        // expectations below do not stream it themselves.
        SCOPED_TRACE(RellumKeyBindingCommandName(command));
        // On the primary screen both cursor modes expect Scroll with empty bytes, so there the
        // result depends on the screen alone.
        EXPECT_EQ(RellumKeyBindingCommandResult(command, modes(false, false)),
                  (RellumKeyBindingResult{A::Scroll, ""}));
        EXPECT_EQ(RellumKeyBindingCommandResult(command, modes(true, false)),
                  (RellumKeyBindingResult{A::Scroll, ""}));
        // Once the alternate screen is on, the command becomes a Send, and the cursor key mode
        // picks the prefix as it does for arrows: moveToEndOfDocument with both modes on expects
        // \x1bOF.
        EXPECT_EQ(RellumKeyBindingCommandResult(command, modes(false, true)),
                  (RellumKeyBindingResult{A::Send, std::string("\x1b[") + final}));
        EXPECT_EQ(RellumKeyBindingCommandResult(command, modes(true, true)),
                  (RellumKeyBindingResult{A::Send, std::string("\x1bO") + final}));
    }
}

// Groups commands by the action they must yield, all with empty bytes: scroll commands give
// Scroll, commands with no terminal meaning give Ignore, and selection-extending moves give
// Selection.
TEST(RellumKeyBindingCommand, ScrollIgnoreAndSelectionCommandsSendNothing) {
    const C scroll[] = {C::scrollLineUp, C::scrollLineDown, C::scrollPageUp, C::scrollPageDown};
    const C ignored[] = {C::capitalizeWord,
                         C::centerSelectionInVisibleArea,
                         C::changeCaseOfLetter,
                         C::complete,
                         C::indent,
                         C::lowercaseWord,
                         C::uppercaseWord,
                         C::yank,
                         C::transpose,
                         C::insertDoubleQuoteIgnoringSubstitution,
                         C::insertSingleQuoteIgnoringSubstitution,
                         C::deleteToMark,
                         C::delete_,
                         C::cut};
    const C selection[] = {C::moveBackwardAndModifySelection,
                           C::moveForwardAndModifySelection,
                           C::moveLeftAndModifySelection,
                           C::moveRightAndModifySelection,
                           C::moveUpAndModifySelection,
                           C::moveDownAndModifySelection,
                           C::moveWordBackwardAndModifySelection,
                           C::moveWordForwardAndModifySelection,
                           C::moveWordLeftAndModifySelection,
                           C::moveWordRightAndModifySelection,
                           C::moveParagraphBackwardAndModifySelection,
                           C::moveParagraphForwardAndModifySelection,
                           C::moveToBeginningOfLineAndModifySelection,
                           C::moveToEndOfLineAndModifySelection,
                           C::moveToLeftEndOfLineAndModifySelection,
                           C::moveToRightEndOfLineAndModifySelection,
                           C::moveToBeginningOfParagraphAndModifySelection,
                           C::moveToEndOfParagraphAndModifySelection,
                           C::moveToBeginningOfDocumentAndModifySelection,
                           C::moveToEndOfDocumentAndModifySelection,
                           C::pageUpAndModifySelection,
                           C::pageDownAndModifySelection};
    // Only the screen is varied here; cursor key mode stays off, so application cursor mode is not
    // covered for these groups.
    for (bool alternate : {false, true}) {
        for (C c : scroll)
            EXPECT_EQ(RellumKeyBindingCommandResult(c, modes(false, alternate)),
                      (RellumKeyBindingResult{A::Scroll, ""}))
                << RellumKeyBindingCommandName(c);
        for (C c : ignored)
            EXPECT_EQ(RellumKeyBindingCommandResult(c, modes(false, alternate)),
                      (RellumKeyBindingResult{A::Ignore, ""}))
                << RellumKeyBindingCommandName(c);
        for (C c : selection)
            EXPECT_EQ(RellumKeyBindingCommandResult(c, modes(false, alternate)),
                      (RellumKeyBindingResult{A::Selection, ""}))
                << RellumKeyBindingCommandName(c);
    }
    // Every command has a selector name of its own.
    std::set<std::string_view> names;
    // Walks every enumerator by casting integers from 0 up to pageDownAndModifySelection, which
    // assumes the enumeration is contiguous from zero with that value last.
    for (int i = 0; i <= static_cast<int>(C::pageDownAndModifySelection); ++i) {
        const auto name = RellumKeyBindingCommandName(static_cast<C>(i));
        // Each name must end in a colon, the form of a selector that takes one argument.
        EXPECT_TRUE(name.ends_with(":")) << i;
        names.insert(name);
    }
    // The set drops duplicates, so its size equals the enumerator count only when no two commands
    // share a name; if pageDownAndModifySelection has value N, that count is N + 1.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(C::pageDownAndModifySelection) + 1);
    // delete_ and cut are Ignore commands yet not offered, while yank is also ignored and is
    // offered, so being offered does not follow from the action a command maps to.
    EXPECT_FALSE(RellumKeyBindingCommandIsOffered(C::delete_));
    EXPECT_FALSE(RellumKeyBindingCommandIsOffered(C::cut));
    EXPECT_TRUE(RellumKeyBindingCommandIsOffered(C::yank));
    EXPECT_TRUE(RellumKeyBindingCommandIsOffered(C::insertNewline));
}

// Each row pairs modifier flags and a key character with the expected command, or with nullopt
// when the key must get none.
TEST(RellumKeyBindingCommand, LinuxKeysMapToCommands) {
    // Short names for the masks most rows combine with bitwise OR, as in fn | shift | alt for a
    // word-selection move.
    constexpr std::uint64_t fn = RellumFunctionKeyMask, shift = RellumShiftKeyMask, alt = RellumOptionKeyMask;
    struct Row {
        std::uint64_t flags;
        char16_t key;
        std::optional<C> command;
    };
    // The rows pin down asymmetries. Shift with Home or End maps to the same scroll command as the
    // bare key, while Shift with Page Up or Down extends a selection. Alt turns Left and Right
    // into word moves but gives Up nothing. An arrow key without the function flag, or with
    // Control, maps to no command.
    const Row rows[] = {
        {0, u'\r', C::insertNewline},
        {RellumNumericPadKeyMask, RellumEnterCharacter, C::insertNewline},
        {shift, u'\r', C::insertNewline},
        {0, 0x7F, C::deleteBackward},
        {alt, 0x7F, C::deleteWordBackward},
        {0, 0x1B, C::cancelOperation},
        {0, u'\t', C::insertTab},
        {shift, u'\t', C::insertBacktab},
        {shift, RellumBackTabCharacter, C::insertBacktab},
        {fn, RellumLeftArrowKey, C::moveLeft},
        {fn, RellumRightArrowKey, C::moveRight},
        {fn, RellumUpArrowKey, C::moveUp},
        {fn, RellumDownArrowKey, C::moveDown},
        {fn | alt, RellumLeftArrowKey, C::moveWordLeft},
        {fn | alt, RellumRightArrowKey, C::moveWordRight},
        {fn | shift, RellumLeftArrowKey, C::moveLeftAndModifySelection},
        {fn | shift, RellumRightArrowKey, C::moveRightAndModifySelection},
        {fn | shift, RellumUpArrowKey, C::moveUpAndModifySelection},
        {fn | shift, RellumDownArrowKey, C::moveDownAndModifySelection},
        {fn | shift | alt, RellumLeftArrowKey, C::moveWordLeftAndModifySelection},
        {fn | shift | alt, RellumRightArrowKey, C::moveWordRightAndModifySelection},
        {fn, RellumHomeKey, C::scrollToBeginningOfDocument},
        {fn, RellumEndKey, C::scrollToEndOfDocument},
        {fn, RellumPageUpKey, C::scrollPageUp},
        {fn, RellumPageDownKey, C::scrollPageDown},
        {fn | shift, RellumHomeKey, C::scrollToBeginningOfDocument},
        {fn | shift, RellumEndKey, C::scrollToEndOfDocument},
        {fn | shift, RellumPageUpKey, C::pageUpAndModifySelection},
        {fn | shift, RellumPageDownKey, C::pageDownAndModifySelection},
        {fn, RellumDeleteForwardKey, C::deleteForward},
        // Keys without a command: text, Command shortcuts, Control chords of special keys.
        {0, u'a', std::nullopt},
        {RellumCommandKeyMask, u'\r', std::nullopt},
        {fn | RellumControlKeyMask, RellumLeftArrowKey, std::nullopt},
        {fn | alt, RellumUpArrowKey, std::nullopt},
        {0, RellumLeftArrowKey, std::nullopt},
        {fn, RellumF1Key, std::nullopt},
    };
    // The flags are printed in hex and the key as an int because a char16_t cannot be streamed
    // directly.
    for (const auto& row : rows)
        EXPECT_EQ(RellumKeyBindingCommandForKey(row.flags, row.key), row.command)
            << std::hex << row.flags << " " << int(row.key);
}

} // namespace
