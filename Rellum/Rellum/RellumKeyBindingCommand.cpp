/*
 * Maps key chords to named text-editing commands, and each command to what the terminal does with
 * it. RellumKeyBindingCommandForKey picks a command from modifier flags and a key character.
 * RellumKeyBindingCommandResult turns that command into bytes to send, a scroll, a selection
 * change or nothing. It reads the current input modes to choose cursor-key forms and to decide on
 * the alternate screen. kCommandNames pairs commands with selector-style names for
 * RellumKeyBindingCommandName, and RellumKeyBindingCommandIsOffered withholds delete_ and cut.
 */
#include "Rellum/RellumKeyBindingCommand.h"

#include "Rellum/RellumKeyCodes.h"
#include "Rellum/RellumKeyPressHelper.h"

#include <array>
#include <utility>

namespace {

using C = RellumKeyBindingCommand;

// One command and its name. The name ends in a colon, in selector style.
struct CommandRow {
    C command;
    std::string_view name;
};

// RellumKeyBindingCommandName searches this table linearly. A command left out of it gets an empty
// name.
constexpr CommandRow kCommandNames[] = {
    {C::cancelOperation, "cancelOperation:"},
    {C::insertNewline, "insertNewline:"},
    {C::insertLineBreak, "insertLineBreak:"},
    {C::insertNewlineIgnoringFieldEditor, "insertNewlineIgnoringFieldEditor:"},
    {C::insertParagraphSeparator, "insertParagraphSeparator:"},
    {C::insertContainerBreak, "insertContainerBreak:"},
    {C::insertTab, "insertTab:"},
    {C::insertTabIgnoringFieldEditor, "insertTabIgnoringFieldEditor:"},
    {C::insertBacktab, "insertBacktab:"},
    {C::deleteBackward, "deleteBackward:"},
    {C::deleteBackwardByDecomposingPreviousCharacter, "deleteBackwardByDecomposingPreviousCharacter:"},
    {C::deleteWordBackward, "deleteWordBackward:"},
    {C::deleteForward, "deleteForward:"},
    {C::deleteWordForward, "deleteWordForward:"},
    {C::deleteToBeginningOfLine, "deleteToBeginningOfLine:"},
    {C::deleteToBeginningOfParagraph, "deleteToBeginningOfParagraph:"},
    {C::deleteToEndOfLine, "deleteToEndOfLine:"},
    {C::deleteToEndOfParagraph, "deleteToEndOfParagraph:"},
    {C::moveBackward, "moveBackward:"},
    {C::moveForward, "moveForward:"},
    {C::moveToBeginningOfLine, "moveToBeginningOfLine:"},
    {C::moveToBeginningOfParagraph, "moveToBeginningOfParagraph:"},
    {C::moveToEndOfLine, "moveToEndOfLine:"},
    {C::moveToEndOfParagraph, "moveToEndOfParagraph:"},
    {C::moveWordForward, "moveWordForward:"},
    {C::moveWordRight, "moveWordRight:"},
    {C::moveWordBackward, "moveWordBackward:"},
    {C::moveWordLeft, "moveWordLeft:"},
    {C::transposeWords, "transposeWords:"},
    {C::moveUp, "moveUp:"},
    {C::moveDown, "moveDown:"},
    {C::moveLeft, "moveLeft:"},
    {C::moveRight, "moveRight:"},
    {C::moveToBeginningOfDocument, "moveToBeginningOfDocument:"},
    {C::scrollToBeginningOfDocument, "scrollToBeginningOfDocument:"},
    {C::moveToEndOfDocument, "moveToEndOfDocument:"},
    {C::scrollToEndOfDocument, "scrollToEndOfDocument:"},
    {C::scrollLineUp, "scrollLineUp:"},
    {C::scrollLineDown, "scrollLineDown:"},
    {C::scrollPageUp, "scrollPageUp:"},
    {C::scrollPageDown, "scrollPageDown:"},
    {C::capitalizeWord, "capitalizeWord:"},
    {C::centerSelectionInVisibleArea, "centerSelectionInVisibleArea:"},
    {C::changeCaseOfLetter, "changeCaseOfLetter:"},
    {C::complete, "complete:"},
    {C::indent, "indent:"},
    {C::lowercaseWord, "lowercaseWord:"},
    {C::uppercaseWord, "uppercaseWord:"},
    {C::yank, "yank:"},
    {C::transpose, "transpose:"},
    {C::insertDoubleQuoteIgnoringSubstitution, "insertDoubleQuoteIgnoringSubstitution:"},
    {C::insertSingleQuoteIgnoringSubstitution, "insertSingleQuoteIgnoringSubstitution:"},
    {C::deleteToMark, "deleteToMark:"},
    {C::delete_, "delete:"},
    {C::cut, "cut:"},
    {C::moveBackwardAndModifySelection, "moveBackwardAndModifySelection:"},
    {C::moveForwardAndModifySelection, "moveForwardAndModifySelection:"},
    {C::moveLeftAndModifySelection, "moveLeftAndModifySelection:"},
    {C::moveRightAndModifySelection, "moveRightAndModifySelection:"},
    {C::moveUpAndModifySelection, "moveUpAndModifySelection:"},
    {C::moveDownAndModifySelection, "moveDownAndModifySelection:"},
    {C::moveWordBackwardAndModifySelection, "moveWordBackwardAndModifySelection:"},
    {C::moveWordForwardAndModifySelection, "moveWordForwardAndModifySelection:"},
    {C::moveWordLeftAndModifySelection, "moveWordLeftAndModifySelection:"},
    {C::moveWordRightAndModifySelection, "moveWordRightAndModifySelection:"},
    {C::moveParagraphBackwardAndModifySelection, "moveParagraphBackwardAndModifySelection:"},
    {C::moveParagraphForwardAndModifySelection, "moveParagraphForwardAndModifySelection:"},
    {C::moveToBeginningOfLineAndModifySelection, "moveToBeginningOfLineAndModifySelection:"},
    {C::moveToEndOfLineAndModifySelection, "moveToEndOfLineAndModifySelection:"},
    {C::moveToLeftEndOfLineAndModifySelection, "moveToLeftEndOfLineAndModifySelection:"},
    {C::moveToRightEndOfLineAndModifySelection, "moveToRightEndOfLineAndModifySelection:"},
    {C::moveToBeginningOfParagraphAndModifySelection, "moveToBeginningOfParagraphAndModifySelection:"},
    {C::moveToEndOfParagraphAndModifySelection, "moveToEndOfParagraphAndModifySelection:"},
    {C::moveToBeginningOfDocumentAndModifySelection, "moveToBeginningOfDocumentAndModifySelection:"},
    {C::moveToEndOfDocumentAndModifySelection, "moveToEndOfDocumentAndModifySelection:"},
    {C::pageUpAndModifySelection, "pageUpAndModifySelection:"},
    {C::pageDownAndModifySelection, "pageDownAndModifySelection:"},
};

// Wraps bytes into a Send result. Every byte-producing case below goes through this.
RellumKeyBindingResult send(std::string bytes) {
    return {RellumKeyBindingAction::Send, std::move(bytes)};
}

// cursorKey returns an empty string when the key has no cursor-table entry. The keys passed here
// (the arrows, Home and End) all have one. The application or normal form is chosen by
// modes.applicationCursorKeyMode.
std::string cursorKey(char16_t key, const RellumInputModes& modes) {
    return RellumGetCursorKeySequence(key, modes.applicationCursorKeyMode).value_or(std::string());
}

} // namespace

RellumKeyBindingResult RellumKeyBindingCommandResult(RellumKeyBindingCommand command,
                                                     const RellumInputModes& modes) {
    // Every listed case returns. Control reaches the end of the switch only for a value outside
    // these enumerators, and that value is ignored.
    switch (command) {
    case C::cancelOperation:
        return send("\x1b");
    // All four newline-style commands send the same single carriage return.
    case C::insertNewline:
    case C::insertLineBreak:
    case C::insertNewlineIgnoringFieldEditor:
    case C::insertParagraphSeparator:
        return send("\r");
    case C::insertContainerBreak:
        return send("\x0c");
    case C::insertTab:
    case C::insertTabIgnoringFieldEditor:
        return send("\t");
    case C::insertBacktab:
        return send("\x1b[Z");
    case C::deleteBackward:
        return send("\x7f");
    // Both commands send ESC followed by the byte that deleteBackward sends, so decomposing
    // deletion acts like a word deletion.
    case C::deleteBackwardByDecomposingPreviousCharacter:
    case C::deleteWordBackward:
        return send("\x1b\x7f");
    case C::deleteForward:
        return send("\x1b[3~");
    case C::deleteWordForward:
        // The literal is split in two because "\x1bd" would be read as one longer hex escape,
        // taking in the letter.
        return send("\x1b"
                    "d");
    case C::deleteToBeginningOfLine:
    case C::deleteToBeginningOfParagraph:
        return send("\x15");
    case C::deleteToEndOfLine:
    case C::deleteToEndOfParagraph:
        return send("\x0b");
    case C::moveBackward:
        return send("\x02");
    case C::moveForward:
        return send("\x06");
    case C::moveToBeginningOfLine:
    case C::moveToBeginningOfParagraph:
        return send("\x01");
    case C::moveToEndOfLine:
    case C::moveToEndOfParagraph:
        return send("\x05");
    case C::moveWordForward:
    case C::moveWordRight:
        return send("\x1b"
                    "f");
    case C::moveWordBackward:
    case C::moveWordLeft:
        return send("\x1b"
                    "b");
    case C::transposeWords:
        return send("\x1b"
                    "t");
    // The arrow moves follow the cursor-key mode, so one command sends different bytes in
    // application mode.
    case C::moveUp:
        return send(cursorKey(RellumUpArrowKey, modes));
    case C::moveDown:
        return send(cursorKey(RellumDownArrowKey, modes));
    case C::moveLeft:
        return send(cursorKey(RellumLeftArrowKey, modes));
    case C::moveRight:
        return send(cursorKey(RellumRightArrowKey, modes));
    // On the alternate screen this goes to the program as the Home key's cursor form. On the main
    // screen it becomes a Scroll action with no bytes, for the view to handle.
    case C::moveToBeginningOfDocument:
    case C::scrollToBeginningOfDocument:
        if (modes.alternateScreenMode) return send(cursorKey(RellumHomeKey, modes));
        return {RellumKeyBindingAction::Scroll, {}};
    case C::moveToEndOfDocument:
    case C::scrollToEndOfDocument:
        // Same split as the beginning-of-document case, using the End key's form.
        if (modes.alternateScreenMode) return send(cursorKey(RellumEndKey, modes));
        return {RellumKeyBindingAction::Scroll, {}};
    case C::scrollLineUp:
    case C::scrollLineDown:
    case C::scrollPageUp:
    case C::scrollPageDown:
        return {RellumKeyBindingAction::Scroll, {}};
    // These editing commands have no terminal meaning here, so they produce nothing.
    case C::capitalizeWord:
    case C::centerSelectionInVisibleArea:
    case C::changeCaseOfLetter:
    case C::complete:
    case C::indent:
    case C::lowercaseWord:
    case C::uppercaseWord:
    case C::yank:
    case C::transpose:
    case C::insertDoubleQuoteIgnoringSubstitution:
    case C::insertSingleQuoteIgnoringSubstitution:
    case C::deleteToMark:
    case C::delete_:
    case C::cut:
        return {RellumKeyBindingAction::Ignore, {}};
    // Every selection-extending move is reported as Selection with no bytes. The program receives
    // nothing for these.
    case C::moveBackwardAndModifySelection:
    case C::moveForwardAndModifySelection:
    case C::moveLeftAndModifySelection:
    case C::moveRightAndModifySelection:
    case C::moveUpAndModifySelection:
    case C::moveDownAndModifySelection:
    case C::moveWordBackwardAndModifySelection:
    case C::moveWordForwardAndModifySelection:
    case C::moveWordLeftAndModifySelection:
    case C::moveWordRightAndModifySelection:
    case C::moveParagraphBackwardAndModifySelection:
    case C::moveParagraphForwardAndModifySelection:
    case C::moveToBeginningOfLineAndModifySelection:
    case C::moveToEndOfLineAndModifySelection:
    case C::moveToLeftEndOfLineAndModifySelection:
    case C::moveToRightEndOfLineAndModifySelection:
    case C::moveToBeginningOfParagraphAndModifySelection:
    case C::moveToEndOfParagraphAndModifySelection:
    case C::moveToBeginningOfDocumentAndModifySelection:
    case C::moveToEndOfDocumentAndModifySelection:
    case C::pageUpAndModifySelection:
    case C::pageDownAndModifySelection:
        return {RellumKeyBindingAction::Selection, {}};
    }
    // Reached only for an enumerator value that the switch does not list.
    return {RellumKeyBindingAction::Ignore, {}};
}

// Returns an empty string_view for a command missing from kCommandNames.
std::string_view RellumKeyBindingCommandName(RellumKeyBindingCommand command) {
    for (const auto& row : kCommandNames)
        if (row.command == command) return row.name;
    return {};
}

// Only delete_ and cut are held back; all other commands count as offered.
bool RellumKeyBindingCommandIsOffered(RellumKeyBindingCommand command) {
    return command != C::delete_ && command != C::cut;
}

// Command-key chords never map to a command.
std::optional<RellumKeyBindingCommand> RellumKeyBindingCommandForKey(std::uint64_t flags, char16_t rawChar) {
    if (flags & RellumCommandKeyMask) return std::nullopt;
    const bool shift = flags & RellumShiftKeyMask;
    const bool alt = flags & RellumOptionKeyMask;

    // These plain characters map whether or not the function-key flag is set. Control does not
    // block them, because the Control check comes only after this switch.
    switch (rawChar) {
    case RellumCarriageReturnCharacter:
    case RellumEnterCharacter:
        // Alt+Return picks the field-editor-bypassing newline. Its result is still a carriage
        // return.
        return alt ? C::insertNewlineIgnoringFieldEditor : C::insertNewline;
    case RellumBackspaceCharacter:
        // Alt+Backspace deletes a word backward.
        return alt ? C::deleteWordBackward : C::deleteBackward;
    case RellumEscapeCharacter:
        return C::cancelOperation;
    case RellumTabCharacter:
        return shift ? C::insertBacktab : C::insertTab;
    case RellumBackTabCharacter:
        // The back-tab character always means insertBacktab, even without Shift.
        return C::insertBacktab;
    default:
        break;
    }
    // Control chords of the special keys have no command of their own.
    if (!(flags & RellumFunctionKeyMask) || (flags & RellumControlKeyMask)) return std::nullopt;

    // From here on, only function-key events without Control remain.
    switch (rawChar) {
    case RellumLeftArrowKey:
        // Alt gives word moves, and Shift turns either move into its selection-extending form.
        if (alt) return shift ? C::moveWordLeftAndModifySelection : C::moveWordLeft;
        return shift ? C::moveLeftAndModifySelection : C::moveLeft;
    case RellumRightArrowKey:
        if (alt) return shift ? C::moveWordRightAndModifySelection : C::moveWordRight;
        return shift ? C::moveRightAndModifySelection : C::moveRight;
    case RellumUpArrowKey:
        // Alt+Up and Alt+Down get no command. This leaves them to the encoder, which sends the
        // modified cursor form for Alt on Up and Down.
        if (alt) return std::nullopt;
        return shift ? C::moveUpAndModifySelection : C::moveUp;
    case RellumDownArrowKey:
        if (alt) return std::nullopt;
        return shift ? C::moveDownAndModifySelection : C::moveDown;
    // Shift+Home and Shift+End: the top and the bottom of the scrollback.
    case RellumHomeKey:
        return C::scrollToBeginningOfDocument;
    case RellumEndKey:
        return C::scrollToEndOfDocument;
    case RellumPageUpKey:
        // Shift+Page Up extends the selection. Without Shift the key scrolls a page.
        return shift ? C::pageUpAndModifySelection : C::scrollPageUp;
    case RellumPageDownKey:
        return shift ? C::pageDownAndModifySelection : C::scrollPageDown;
    case RellumDeleteForwardKey:
        // Forward delete gets this command whatever the modifiers.
        return C::deleteForward;
    default:
        // Any other function key, such as F1..F35, Insert or Begin, yields no command.
        return std::nullopt;
    }
}
