/*
 * Builds the byte sequences that a key press or wheel motion sends to the terminal program. Static
 * tables map cursor, editing, function and keypad keys to their forms and are built once on first
 * use. RellumKeyPressHelper computes modifier bits from event flags, using the masks that
 * flagsChanged last set and the modes that setModes last copied. It picks a table form, or falls
 * back to ordinaryKey for Control, Meta and Alt chords. RellumRouteKeyDown decides beforehand
 * whether a key goes to this encoder, to the platform, or is ignored.
 */
#include "Rellum/RellumKeyPressHelper.h"

#include "Rellum/Categories/RellumUTF8.h"

#include <algorithm>
#include <cmath>

namespace {

const std::string ESC = "\x1b";
const std::string CSI = "\x1b[";
const std::string SS3 = "\x1bO";

// Fills the "%u" placeholder of a modified form with the modifier parameter.
std::string formatModified(const std::string& form, unsigned parameter) {
    // Only the first "%u" is replaced. A form without one comes back unchanged.
    std::string out = form;
    const auto at = out.find("%u");
    if (at != std::string::npos) out.replace(at, 2, std::to_string(parameter));
    return out;
}

// This range covers every function-key code in RellumKeyCodes.h, 0xF700 through 0xF72D. Such codes
// have no text to send.
bool isPrivateFunctionCharacter(char16_t c) {
    return c >= 0xF700 && c <= 0xF8FF;
}
// A lone UTF-16 surrogate half cannot be encoded on its own. Callers use the event's full
// characters instead.
bool isSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

} // namespace

// Each key gets three forms: CSI+final (normal), SS3+final (application) and CSI "1;%u"+final
// (modified). For Up these are ESC[A, ESC O A and ESC[1;%uA.
const std::map<char16_t, RellumCursorKeyForms>& RellumGetCursorKeyTable() {
    static const std::map<char16_t, RellumCursorKeyForms> table = [] {
        std::map<char16_t, RellumCursorKeyForms> t;
        const std::pair<char16_t, char> keys[] = {
            {RellumUpArrowKey, 'A'},
            {RellumDownArrowKey, 'B'},
            {RellumRightArrowKey, 'C'},
            {RellumLeftArrowKey, 'D'},
            {RellumHomeKey, 'H'},
            {RellumEndKey, 'F'},
            // The keypad's 5 without NumLock, a cursor key as in xterm.
            {RellumBeginKey, 'E'},
        };
        for (const auto& [code, final] : keys)
            t[code] = {CSI + final, SS3 + final, CSI + "1;%u" + final};
        return t;
    }();
    return table;
}

// Application keypad forms, all SS3 followed by one character.
const std::map<char16_t, std::string>& RellumGetKeypadKeyTable() {
    static const std::map<char16_t, std::string> table = [] {
        std::map<char16_t, std::string> t;
        t[u' '] = SS3 + " ";
        t[u'\t'] = SS3 + "I";
        t[u'\n'] = SS3 + "M";
        t[u'\r'] = SS3 + "M";
        // The literal has seven elements including its terminator, and only the first six are
        // read. This maps '*'→'j', '+'→'k', ','→'l', '-'→'m', '.'→'n' and '/'→'o'.
        const char16_t operators[] = u"*+,-./";
        for (int i = 0; i < 6; ++i)
            t[operators[i]] = SS3 + static_cast<char>('j' + i);
        // The digits map in order, '0'→'p' through '9'→'y'.
        for (int i = 0; i < 10; ++i)
            t[static_cast<char16_t>(u'0' + i)] = SS3 + static_cast<char>('p' + i);
        t[u'='] = SS3 + "X";
        return t;
    }();
    return table;
}

// Each key has a plain form, CSI n ~, and a modified form, CSI n ;%u ~. For Insert these are
// ESC[2~ and ESC[2;%u~.
const std::map<char16_t, RellumKeyForms>& RellumGetEditingKeyTable() {
    static const std::map<char16_t, RellumKeyForms> table = [] {
        std::map<char16_t, RellumKeyForms> t;
        const std::pair<char16_t, int> keys[] = {
            {RellumInsertKey, 2}, {RellumDeleteForwardKey, 3}, {RellumPageUpKey, 5}, {RellumPageDownKey, 6}};
        for (const auto& [code, n] : keys) {
            const std::string number = std::to_string(n);
            t[code] = {CSI + number + "~", CSI + number + ";%u~"};
        }
        return t;
    }();
    return table;
}

const std::map<char16_t, RellumKeyForms>& RellumGetFunctionKeyTable() {
    static const std::map<char16_t, RellumKeyForms> table = [] {
        std::map<char16_t, RellumKeyForms> t;
        const char finals[] = "PQRS";
        // F1..F4 use SS3 with P, Q, R or S, and CSI 1;%u with the same letter when modified.
        for (int i = 0; i < 4; ++i)
            t[static_cast<char16_t>(RellumF1Key + i)] = {SS3 + finals[i], CSI + "1;%u" + finals[i]};
        const int numbers[] = {15, 17, 18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
        // F5..F20 take the listed numbers in order, so F5 gives ESC[15~ and F20 gives ESC[34~.
        // F21..F35 get no entry.
        for (int i = 0; i < 16; ++i) {
            const std::string number = std::to_string(numbers[i]);
            t[static_cast<char16_t>(RellumF1Key + 4 + i)] = {CSI + number + "~", CSI + number + ";%u~"};
        }
        return t;
    }();
    return table;
}

std::optional<std::string> RellumGetControlCharacter(char16_t c) {
    // Lowercase letters map to bytes 1..26, so 'c' gives byte 3. Uppercase letters fall through
    // and return nullopt.
    if (c >= u'a' && c <= u'z') return std::string(1, static_cast<char>(c - u'a' + 1));
    switch (c) {
    case u' ':
    case u'2':
    case u'@':
        return std::string(1, '\0');
    case u'[':
        return std::string("\x1b");
    case u'\\':
        return std::string("\x1c");
    case u']':
        return std::string("\x1d");
    case u'6':
    case u'^':
        return std::string("\x1e");
    case u'-':
    case u'_':
    case u'/': // undo in readline and emacs
        return std::string("\x1f");
    default:
        return std::nullopt;
    }
}

// Returns nullopt for a key outside the cursor table. Otherwise it returns the application or
// normal form and never the modified one.
std::optional<std::string> RellumGetCursorKeySequence(char16_t keyCode, bool applicationMode) {
    const auto& table = RellumGetCursorKeyTable();
    const auto it = table.find(keyCode);
    if (it == table.end()) return std::nullopt;
    return applicationMode ? it->second.application : it->second.normal;
}

// Alt and Meta each require every bit of their mask. A zero mask is skipped, because (flags & 0)
// == 0 would always match.
unsigned RellumKeyPressHelper::modifierCode(std::uint64_t flags) const {
    unsigned code = 0;
    if (flags & RellumShiftKeyMask) code |= ShiftBit;
    if (optionKeyMask_ != 0 && (flags & optionKeyMask_) == optionKeyMask_) code |= AltBit;
    if (flags & RellumControlKeyMask) code |= ControlBit;
    if (metaKeyMask_ != 0 && (flags & metaKeyMask_) == metaKeyMask_) code |= MetaBit;
    return code;
}

std::optional<std::string> RellumKeyPressHelper::ordinaryKey(unsigned code, char16_t rawChar,
                                                             std::string_view characters) const {
    // Only plain Control or Control+Shift reach the control-character table. Any chord adding Alt
    // or Meta goes on to the checks below.
    if (code == ControlBit || code == (ControlBit | ShiftBit)) return RellumGetControlCharacter(rawChar);

    // For Meta without Control, the output is ESC plus rawChar as UTF-8. A surrogate half uses the
    // event's characters instead.
    if ((code & MetaBit) && !(code & ControlBit)) {
        // ESC and the whole character: a non-ASCII character goes as UTF-8,
        // never cut down to its low eight bits.
        if (isPrivateFunctionCharacter(rawChar)) return std::nullopt;
        if (isSurrogate(rawChar)) {
            if (characters.empty()) return std::nullopt;
            return ESC + std::string(characters);
        }
        return ESC + rellum_detail::utf8(rawChar);
    }

    // The output is ESC plus the typed text. When the text is empty, the control character (with
    // Control) or rawChar's UTF-8 is used.
    if ((code & AltBit) && !(code & MetaBit)) {
        // Alt as Linux terminals use it: ESC and then what the key types.
        std::string text(characters);
        if (text.empty()) {
            if (code & ControlBit) {
                text = RellumGetControlCharacter(rawChar).value_or(std::string());
            } else if (rawChar != 0 && !isPrivateFunctionCharacter(rawChar) && !isSurrogate(rawChar)) {
                text = rellum_detail::utf8(rawChar);
            }
        }
        if (text.empty()) return std::nullopt;
        return ESC + text;
    }
    // No modifier, Shift alone, and Meta with Control all return nullopt.
    return std::nullopt;
}

std::optional<std::string> RellumKeyPressHelper::sequenceForModifierFlags(std::uint64_t flags,
                                                                          char16_t rawChar,
                                                                          std::string_view characters) const {
    // Command-key chords never produce bytes.
    if (flags & RellumCommandKeyMask) return std::nullopt;
    const unsigned code = modifierCode(flags);

    // Keys flagged neither numeric pad nor function skip the tables.
    if (!(flags & (RellumNumericPadKeyMask | RellumFunctionKeyMask)))
        return ordinaryKey(code, rawChar, characters);

    const auto& cursorKeys = RellumGetCursorKeyTable();
    if (const auto it = cursorKeys.find(rawChar); it != cursorKeys.end()) {
        // An unmodified cursor key uses the form chosen by the cursor-key mode.
        if (code == 0) return applicationCursorKeyMode_ ? it->second.application : it->second.normal;
        // Modified keys send xterm's forms as Linux terminals do: Control on
        // any cursor key, any modifier on Home, End and Begin, Alt on Up and
        // Down. Shift alone on the arrows stays the view's selection, Alt on
        // Left and Right its word moves.
        const bool arrow = rawChar == RellumUpArrowKey || rawChar == RellumDownArrowKey ||
                           rawChar == RellumLeftArrowKey || rawChar == RellumRightArrowKey;
        const bool upOrDown = rawChar == RellumUpArrowKey || rawChar == RellumDownArrowKey;
        // Shift+Home is sent as a modified form, while Shift+Left returns nullopt. The modified
        // forms take code + 1 as their parameter.
        if (!arrow || (code & (MetaBit | ControlBit)) || (upOrDown && (code & AltBit)))
            return formatModified(it->second.modified, code + 1);
        return std::nullopt;
    }

    const auto& editingKeys = RellumGetEditingKeyTable();
    if (const auto it = editingKeys.find(rawChar); it != editingKeys.end())
        return code == 0 ? it->second.plain : formatModified(it->second.modified, code + 1);

    // F21..F35 are in range but absent from the table, so they return nullopt.
    if (rawChar >= RellumF1Key && rawChar <= RellumF35Key) {
        const auto& functionKeys = RellumGetFunctionKeyTable();
        const auto it = functionKeys.find(rawChar);
        if (it == functionKeys.end()) return std::nullopt;
        return code == 0 ? it->second.plain : formatModified(it->second.modified, code + 1);
    }

    const auto& keypadKeys = RellumGetKeypadKeyTable();
    if (const auto it = keypadKeys.find(rawChar); it != keypadKeys.end()) {
        // Meta on a keypad key sends ESC and rawChar's low byte, whatever the keypad mode.
        if (code & MetaBit) return ESC + static_cast<char>(rawChar & 0xFF);
        // Outside application keypad mode the key returns nullopt.
        if (!applicationKeypadMode_) return std::nullopt;
        return it->second;
    }

    // Function or keypad keys outside every table get the same handling as ordinary keys.
    return ordinaryKey(code, rawChar, characters);
}

std::optional<std::string> RellumKeyPressHelper::sequenceScrollWheelWithDeltaY(double deltaY,
                                                                               std::uint64_t flags) const {
    // A zero or NaN delta returns nullopt. Every other case returns a string, possibly empty.
    if (deltaY == 0 || std::isnan(deltaY)) return std::nullopt;
    // A positive delta scrolls with Up and a negative one with Down.
    const char16_t key = deltaY > 0 ? RellumUpArrowKey : RellumDownArrowKey;
    // The function-key flag sends the key down the cursor-key path. Shift alone on an arrow
    // therefore yields nullopt, and this method returns an empty string.
    const auto sequence = sequenceForModifierFlags(flags | RellumFunctionKeyMask, key);
    // A wheel event carries a few steps at most; the cap keeps a bogus delta
    // from building a huge string.
    const double steps = std::min(std::floor(std::fabs(deltaY) + 0.5), 10000.0);
    std::string out;
    if (!sequence || sequence->empty()) return out;
    for (long i = 0; i < static_cast<long>(steps); ++i)
        out += *sequence;
    return out;
}

// Only the cursor-key and keypad modes are copied. Other fields of RellumInputModes are read
// elsewhere.
void RellumKeyPressHelper::setModes(const RellumInputModes& modes) {
    applicationCursorKeyMode_ = modes.applicationCursorKeyMode;
    applicationKeypadMode_ = modes.applicationKeypadMode;
}

// Events without the Option bit leave both masks unchanged.
void RellumKeyPressHelper::flagsChanged(std::uint64_t flags, bool leftOptionAsMeta, bool rightOptionAsMeta) {
    if (!(flags & RellumOptionKeyMask)) return;
    if (!leftOptionAsMeta && !rightOptionAsMeta) {
        optionKeyMask_ = RellumOptionKeyMask;
        metaKeyMask_ = 0;
    } else if (leftOptionAsMeta && !rightOptionAsMeta) {
        // With the left Option key as Meta, Meta needs the Option bit plus the left device bit.
        // Alt needs the Option bit plus the right device bit.
        optionKeyMask_ = RellumOptionKeyMask | RellumRightOptionDeviceMask;
        metaKeyMask_ = RellumOptionKeyMask | RellumLeftOptionDeviceMask;
    } else if (!leftOptionAsMeta && rightOptionAsMeta) {
        optionKeyMask_ = RellumOptionKeyMask | RellumLeftOptionDeviceMask;
        metaKeyMask_ = RellumOptionKeyMask | RellumRightOptionDeviceMask;
    } else {
        // A zero Alt mask means no chord ever counts as Alt in modifierCode.
        optionKeyMask_ = 0;
        metaKeyMask_ = RellumOptionKeyMask;
    }
}

RellumKeyDownRoute RellumRouteKeyDown(std::uint64_t flags, char16_t rawChar, bool isRepeat,
                                      const RellumInputModes& modes) {
    // Key repeats are dropped unless auto-repeat mode is on.
    if (isRepeat && !modes.autoRepeatMode) return RellumKeyDownRoute::Ignore;
    // Only these four bits are compared, so the function and numeric-pad bits don't stop Shift
    // from counting as alone.
    const bool shiftAlone =
        (flags & (RellumShiftKeyMask | RellumControlKeyMask | RellumOptionKeyMask | RellumCommandKeyMask)) ==
        RellumShiftKeyMask;
    // On the main screen, Shift with Home, End, Page Up or Page Down goes to the platform rather
    // than the encoder.
    if (shiftAlone && !modes.alternateScreenMode &&
        (rawChar == RellumHomeKey || rawChar == RellumEndKey || rawChar == RellumPageUpKey ||
         rawChar == RellumPageDownKey))
        return RellumKeyDownRoute::Platform;
    // Everything else, including these keys on the alternate screen, goes to the encoder.
    return RellumKeyDownRoute::Encoder;
}
