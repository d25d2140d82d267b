// Control sequences, graphic rendition, operating-system commands and device
// control strings: the scanners called after ESC [, ESC ] and ESC P.
#include "Rellum/Scanner/RellumScanner.h"

#include "Rellum/Scanner/RellumScannerUTF8.h"

#include <algorithm>
#include <cstring>

namespace {

// C0 bytes this file tests for: BEL can end an OSC, CAN and SUB abort an OSC or a discarded
// string, and ESC starts a terminator or a skipped pair.
constexpr unsigned char BEL = 0x07, CAN = 0x18, SUB = 0x1A, ESC = 0x1B;

// Accepts ASCII letters, digits and the listed punctuation; any other byte, including every byte
// of 0x80 and above, makes urlFromText reject the whole text.
bool isURLByte(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // std::strchr also matches a 0 byte against the string's own terminator, so the c != 0 test
    // keeps an embedded NUL from counting as a URL byte.
    return std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr && c != 0;
}

bool isHex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The URL the text names, or nullopt when it is none (empty, characters a URL
// cannot hold, a broken percent escape).
std::optional<std::string> urlFromText(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    const std::string& t = *text;
    for (size_t i = 0; i < t.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (!isURLByte(c)) return std::nullopt;
        // A '%' needs two hex digits after it that are still inside the text. "a%41" passes, while
        // "a%4" (i + 2 equals the size) and "%zz" return nullopt.
        if (c == '%' && (i + 2 >= t.size() || !isHex(static_cast<unsigned char>(t[i + 1])) ||
                         !isHex(static_cast<unsigned char>(t[i + 2]))))
            return std::nullopt;
    }
    return t;
}

// Copies raw[from, to) without the ESC ] pairs that a command skips.
void appendWithoutSkippedPairs(std::string& out, const unsigned char* raw, uint64_t from, uint64_t to) {
    // The output buffer is cleared first, so oscNumber_ and oscText_ can be reused on each call
    // without old bytes carrying over.
    out.clear();
    for (uint64_t i = from; i < to; ++i) {
        // An ESC that is the last byte of the range is copied as it is; only a complete ESC ] pair
        // is dropped, to match the pairs scanOSC steps over.
        if (raw[i] == ESC && i + 1 < to && raw[i + 1] == ']') {
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(raw[i]));
    }
}

} // namespace

// The three public entry points always start a fresh sequence (resume false): parameter bytes and
// progress from an earlier partial scan are not used.
uint64_t RellumScanner::scanCSIWithBytes(const char* bytes, uint64_t length, uint64_t* rmlen) {
    return scanCSI(bytes, length, rmlen, false);
}

uint64_t RellumScanner::scanOSCWithBytes(const char* bytes, uint64_t length, uint64_t* rmlen) {
    return scanOSC(bytes, length, rmlen, false);
}

uint64_t RellumScanner::scanDCSWithBytes(const char* bytes, uint64_t length, uint64_t* rmlen) {
    return scanDCS(bytes, length, rmlen, false);
}

// Scans the bytes after ESC [ in three phases: parameter bytes 0x30–0x3F, then intermediates
// 0x20–0x2F, then one final byte 0x40–0x7E. For "?25h", phase 0 collects "?25", 'h' moves to phase
// 2 and is dispatched. For "!p", '!' is the intermediate.
uint64_t RellumScanner::scanCSI(const char* bytes, uint64_t length, uint64_t* rmlen, bool resume) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    uint64_t i = 0;
    uint8_t phase = 0;
    unsigned char intermediate = 0;
    if (resume) {
        // The bytes before progress_.index were scanned with the previous
        // chunk and their control bytes carried out then.
        i = progress_.index;
        phase = progress_.phase;
        intermediate = progress_.intermediate;
    } else {
        // params_ is reset only on a fresh start, so parameters gathered from earlier chunks stay
        // in place when resuming.
        paramsLength_ = 0;
    }
    // Cleared before every outcome. The Wait path writes progress_ again, so a later resume
    // happens only after a Wait.
    progress_.kind = Kind::None;
    constexpr uint64_t limit = kControlSequenceLimit - 2; // bytes after ESC [
    for (;;) {
        // The limit is checked before the end of input, so an overlong sequence returns Invalid
        // with everything so far consumed. discarding_ then sends the rest to scanDiscarded.
        if (i >= limit) {
            *rmlen = i;
            discarding_ = Kind::CSI;
            return RellumTokenInvalid;
        }
        // Out of input: the index, phase and intermediate are saved so the next chunk resumes from
        // this byte. The separator field is unused here (-1).
        if (i >= length) {
            progress_ = Progress{Kind::CSI, i, phase, intermediate, -1};
            return RellumTokenWait;
        }
        const unsigned char c = s[i];
        // Control bytes inside the sequence are carried out in place and skipped. If
        // runControlInSequence refuses one, the sequence ends as Invalid, consuming that byte too.
        if (c < 0x20 || c == 0x7F) {
            if (!runControlInSequence(c)) {
                *rmlen = i + 1;
                return RellumTokenInvalid;
            }
            ++i;
            continue;
        }
        if (phase == 0) {
            if (c >= 0x30 && c <= 0x3F) {
                // The parameter bytes in one go: the common case.
                const uint64_t end = std::min(length, limit);
                uint64_t j = i + 1;
                while (j < end && s[j] >= 0x30 && s[j] <= 0x3F)
                    ++j;
                // The run is copied only up to min(length, limit), so one chunk never writes past
                // the limit. Resumed chunks add to what params_ already holds.
                std::memcpy(params_ + paramsLength_, s + i, j - i);
                paramsLength_ += j - i;
                i = j;
                continue;
            }
            phase = 1;
        }
        // A parameter byte that appears after phase 0 has ended falls through both phase tests and
        // is dropped by the ignore step below.
        if (phase == 1) {
            if (c >= 0x20 && c <= 0x2F) {
                // Only the first intermediate byte is kept; for " $p" the space is recorded and
                // the '$' is dropped.
                if (!intermediate) intermediate = c;
                ++i;
                continue;
            }
            phase = 2;
        }
        // The final byte is included in rmlen. intermediate_ is set before dispatch because
        // dispatchCSI reads it from the member, not from a parameter.
        if (c >= 0x40 && c <= 0x7E) {
            *rmlen = i + 1;
            intermediate_ = intermediate;
            return dispatchCSI(c, std::string_view(params_, paramsLength_));
        }
        ++i; // neither final nor control: ignored
    }
}

// Maps a complete control sequence to one delegate call by its final byte. It returns
// RellumTokenCSI when handled, RellumTokenUnsupport for forms it does not carry out, and
// RellumTokenInvalid when parameters fail to parse.
uint64_t RellumScanner::dispatchCSI(unsigned char final, std::string_view params) {
    RellumScannerDelegate& delegate = d();
    // The first parameter byte doubles as the private prefix ('?', '>', '<'), so "?25" has prefix
    // '?'. Numeric parsing still sees the whole text.
    const char prefix = params.empty() ? 0 : params[0];
    const unsigned char intermediate = intermediate_;
    // A graphic rendition is the one control function held text may wait across.
    if (final != 'm' || prefix == '>' || intermediate) delegate.releaseHeldText(*this);
    // RellumScanNumericParameter takes a default value and a flag that also treats an explicit 0
    // as the default. So "A" with "0" moves one row, while "E" and "L" pass 0 through.
    auto one = [&](uint64_t defaultValue, bool zeroIsDefault) {
        return RellumScanNumericParameter(params, defaultValue, zeroIsDefault);
    };
    switch (final) {
    case '@':
        delegate.insertSpaceWithCount(*this, one(1, false));
        break;
    case 'A':
        delegate.cursorUpwardWithCount(*this, one(1, true), false);
        break;
    case 'B':
        delegate.cursorDownwardWithCount(*this, one(1, true), false);
        break;
    case 'C':
        delegate.cursorForwardWithCount(*this, one(1, true));
        break;
    case 'D':
        delegate.cursorBackwardWithCount(*this, one(1, true));
        break;
    case 'E':
        delegate.cursorDownwardWithCount(*this, one(1, false), true);
        break;
    case 'F':
        delegate.cursorUpwardWithCount(*this, one(1, false), true);
        break;
    case 'G':
    case '`':
        delegate.cursorMoveToColumn(*this, one(1, true));
        break;
    case 'H':
    case 'f': {
        // Reads two parameters, each defaulting to 1 with 0 counting as the default: "H" gives 1,1
        // and ";5" gives 1,5. A parse failure makes the whole sequence Invalid.
        if (!RellumScanParameterListInto(params, 1, true, 2, &list_)) return RellumTokenInvalid;
        delegate.cursorMoveToRow(*this, list_[0], list_[1]);
        break;
    }
    case 'I':
        delegate.cursorForwardTabulationWithCount(*this, one(1, true));
        break;
    case 'J':
        if (prefix == '?') return RellumTokenUnsupport;
        delegate.eraseDisplayWithArea(*this, one(0, false));
        break;
    case 'K':
        if (prefix == '?') return RellumTokenUnsupport;
        delegate.eraseLineWithArea(*this, one(0, false));
        break;
    case 'L':
        delegate.insertLineWithCount(*this, one(1, false));
        break;
    case 'M':
        delegate.deleteLineWithCount(*this, one(1, false));
        break;
    case 'P':
        delegate.deleteCharacterWithCount(*this, one(1, false));
        break;
    case 'S':
        if (prefix == '?') return RellumTokenUnsupport;
        delegate.scrollUpWithCount(*this, one(1, false));
        break;
    case 'T':
        // A '>' prefix or any ';' means a form with several parameters, which is left Unsupport
        // rather than read as a plain scroll count.
        if (prefix == '>' || params.find(';') != std::string_view::npos) return RellumTokenUnsupport;
        delegate.scrollDownWithCount(*this, one(1, false));
        break;
    case 'X':
        delegate.eraseCharacterWithCount(*this, one(1, false));
        break;
    case 'Z':
        delegate.cursorBackwardTabulationWithCount(*this, one(1, true));
        break;
    case 'a': {
        const uint64_t count = one(1, true);
        // A relative column move: the delegate's current column plus the count, sent as an
        // absolute column.
        delegate.cursorMoveToColumn(*this, delegate.scannerCursorColumn(*this) + count);
        break;
    }
    case 'b':
        // Prefixes '<' through '?' and any intermediate are refused. With no graphic character
        // recorded yet, the sequence is still reported as handled.
        if (prefix >= '<' || intermediate) return RellumTokenUnsupport;
        // The count is bounded as xterm bounds its parameters.
        if (lastGraphic_)
            delegate.repeatGraphicCharacter(*this, lastGraphic_, std::min<uint64_t>(one(1, true), 65535));
        break;
    case 'c':
        // Every prefix other than '>' (none, '?', '=') is answered as a primary request.
        if (prefix == '>')
            delegate.scannerRequestSecondaryDeviceAttribute(*this);
        else
            delegate.scannerRequestPrimaryDeviceAttribute(*this);
        break;
    case 'd':
        delegate.cursorMoveToRow(*this, one(1, true));
        break;
    case 'e':
        delegate.cursorDownwardWithCount(*this, one(1, false), false);
        break;
    case 'g': {
        const uint64_t which = one(0, false);
        // Only 0 (or no parameter) and 3 are carried out; other values return Unsupport without
        // clearing anything.
        if (which == 0)
            delegate.scannerClearTabStopAtCursor(*this);
        else if (which == 3)
            delegate.scannerClearAllTabStops(*this);
        else
            return RellumTokenUnsupport;
        break;
    }
    case 'h':
        return dispatchModes(params, true);
    case 'l':
        return dispatchModes(params, false);
    case 'm': {
        if (prefix == '>') return RellumTokenUnsupport;
        // The fast path hands the raw text to the delegate when it holds only digits, ';' and ':'.
        // Any other byte, such as a '?' prefix, goes through the SGR list parser, whose failure is
        // Invalid.
        if (params.find_first_not_of("0123456789;:") == std::string_view::npos) {
            delegate.applyGraphicRenditionText(*this, params);
            break;
        }
        // The SGR list parser fills list_ for the delegate's applyGraphicRendition.
        if (!RellumScanSGRParameterListInto(params, &list_)) return RellumTokenInvalid;
        delegate.applyGraphicRendition(*this, list_);
        break;
    }
    case 'n': {
        if (prefix == '>') return RellumTokenUnsupport;
        const bool extended = prefix == '?';
        // With a '?' prefix the '?' is cut off before parsing: "?6n" gives 6 with extended true,
        // "5n" gives 5.
        const uint64_t which = RellumScanNumericParameter(extended ? params.substr(1) : params, 0, false);
        if (which == 6)
            delegate.reportCursorPositionWithExtended(*this, extended);
        else if (which == 5)
            delegate.scannerReportOperatingStatus(*this);
        else
            return RellumTokenUnsupport;
        break;
    }
    case 'p':
        // Only the form with '!' is a soft reset; 'p' with any other intermediate, or none, is
        // Unsupport.
        if (intermediate != '!') return RellumTokenUnsupport;
        delegate.scannerSoftReset(*this);
        break;
    case 'r': {
        // If the parameters do not parse, top and bottom are both passed as 0 rather than refusing
        // the sequence. The cursor is always homed afterwards.
        if (intermediate == '$' || prefix == '?') return RellumTokenUnsupport;
        const bool parsed = RellumScanParameterListInto(params, 0, false, 2, &list_);
        const uint64_t top = parsed ? list_[0] : 0;
        const uint64_t bottom = parsed ? list_[1] : 0;
        delegate.setPageMarginTop(*this, top, bottom);
        delegate.cursorMoveToRow(*this, 1, 1);
        break;
    }
    case 's': {
        // With no parameters, no intermediate and no horizontal margins in force, 's' saves the
        // cursor. Otherwise it sets left and right margins, with 0,0 on a parse failure.
        if (params.empty() && !intermediate && !delegate.scannerRespectsHorizontalMargin(*this)) {
            delegate.scannerSaveCursor(*this);
            break;
        }
        if (prefix == '?') return RellumTokenUnsupport;
        const bool parsed = RellumScanParameterListInto(params, 0, false, 2, &list_);
        delegate.setPageMarginLeft(*this, parsed ? list_[0] : 0, parsed ? list_[1] : 0);
        delegate.cursorMoveToRow(*this, 1, 1);
        break;
    }
    case 't':
        if (intermediate) return RellumTokenUnsupport;
        // Window operations are sent on only without an intermediate.
        return dispatchWindowOperation(params);
    case 'u':
        if (intermediate || !params.empty()) return RellumTokenUnsupport;
        delegate.scannerRestoreCursor(*this);
        break;
    default:
        return RellumTokenUnsupport;
    }
    return RellumTokenCSI;
}

// Carries out set (h) and reset (l) of modes. Without a '?' only mode 4 is recognised. With '?',
// each listed mode is applied in order.
uint64_t RellumScanner::dispatchModes(std::string_view params, bool set) {
    RellumScannerDelegate& delegate = d();
    // The ANSI path returns at the first 4 in the list, so later entries are not looked at; a list
    // without 4, or one that fails to parse, is Unsupport.
    if (params.empty() || params[0] != '?') {
        if (RellumScanParameterListInto(params, 0, false, 0, &list_)) {
            for (uint64_t mode : list_) {
                if (mode == 4) {
                    delegate.enableInsertMode(*this, set);
                    return RellumTokenCSI;
                }
            }
        }
        return RellumTokenUnsupport;
    }
    // A '?' list that fails to parse is still reported as a handled CSI, with no mode changed.
    if (!RellumScanParameterListInto(params.substr(1), 0, false, 0, &list_)) return RellumTokenCSI;
    // Unknown modes do not stop the loop: "?1;999h" still sets mode 1 and then returns Unsupport.
    bool allKnown = true;
    for (uint64_t mode : list_) {
        switch (mode) {
        case 1:
            delegate.enableApplicationCursorKey(*this, set);
            break;
        case 3:
            // The steps run in this order: resize, erase the whole display with area 2, then move
            // the cursor to 0,0.
            delegate.resizePageToRow(*this, 0, set ? 132 : 80);
            delegate.eraseDisplayWithArea(*this, 2);
            delegate.cursorMoveToRow(*this, 0, 0);
            break;
        case 5:
            delegate.enableReverseVideoMode(*this, set);
            break;
        case 6:
            delegate.enableOriginMode(*this, set);
            delegate.cursorMoveToRow(*this, 1, 1);
            break;
        case 7:
            delegate.enableAutoWrap(*this, set);
            break;
        case 8:
            delegate.enableAutoRepeat(*this, set);
            break;
        case 25:
            delegate.showCursor(*this, set);
            break;
        case 41:
            delegate.fixMoreProgram(*this, set);
            break;
        case 45:
            delegate.enableReverseWrapMode(*this, set);
            break;
        case 47:
        case 1047: {
            // The position is read before switching screens and written back after, so the cursor
            // keeps its row and column across the switch.
            const uint64_t column = delegate.scannerCursorColumn(*this);
            const uint64_t row = delegate.scannerCursorRow(*this);
            if (set)
                delegate.scannerShowAlternateScreen(*this);
            else
                delegate.scannerShowPrimaryScreen(*this);
            delegate.cursorMoveToRow(*this, row, column);
            break;
        }
        case 69:
            delegate.respectsHorizontalMargin(*this, set);
            break;
        case 1000:
            delegate.setMouseReportType(*this, set ? 1 : 0);
            break;
        case 1002:
            delegate.setMouseReportType(*this, set ? 3 : 0);
            break;
        case 1003:
            delegate.setMouseReportType(*this, set ? 4 : 0);
            break;
        case 1004:
            delegate.enableFocusEventsReport(*this, set);
            break;
        case 1005:
            delegate.setMouseReportProtocol(*this, set ? 1 : 0);
            break;
        case 1006:
            delegate.setMouseReportProtocol(*this, set ? 3 : 0);
            break;
        case 1015:
            delegate.setMouseReportProtocol(*this, set ? 2 : 0);
            break;
        case 1048:
            if (set)
                delegate.scannerSaveCursor(*this);
            else
                delegate.scannerRestoreCursor(*this);
            break;
        case 1049:
            if (set) {
                delegate.scannerSaveCursor(*this);
                delegate.scannerShowAlternateScreen(*this);
                delegate.scannerClearScreen(*this);
            } else {
                // The cursor was saved with the primary screen: restore it
                // there, not from whatever the alternate screen saved.
                delegate.scannerShowPrimaryScreen(*this);
                delegate.scannerRestoreCursor(*this);
            }
            break;
        case 2004:
            delegate.enableBracketedPasteMode(*this, set);
            break;
        default:
            allKnown = false;
            break;
        }
    }
    return allKnown ? RellumTokenCSI : RellumTokenUnsupport;
}

// Runs the window operation named by the first of up to three parameters. Missing parameters read
// as RellumNotFound, so checks like pa > 2 refuse a 22 or 23 that has no second value.
uint64_t RellumScanner::dispatchWindowOperation(std::string_view params) {
    RellumScannerDelegate& delegate = d();
    if (!RellumScanParameterListInto(params, RellumNotFound, false, 3, &list_)) return RellumTokenUnsupport;
    const uint64_t ps = list_[0], pa = list_[1], pb = list_[2];
    switch (ps) {
    case 1:
        delegate.iconifyWindow(*this, false);
        break;
    case 2:
        delegate.iconifyWindow(*this, true);
        break;
    case 3:
        // Case 3 passes pa then pb as the point. Case 4 builds its size with pb first and pa
        // second.
        delegate.moveWindowToOrigin(*this, RellumPoint{static_cast<double>(pa), static_cast<double>(pb)});
        break;
    case 4:
        delegate.resizeViewToSize(*this, RellumSize{static_cast<double>(pb), static_cast<double>(pa)});
        break;
    case 5:
        delegate.raiseWindow(*this, true);
        break;
    case 6:
        delegate.raiseWindow(*this, false);
        break;
    case 8:
        delegate.resizePageToRow(*this, pa, pb);
        break;
    case 11:
        delegate.scannerReportWindowState(*this);
        break;
    case 13:
        delegate.scannerReportWindowPosition(*this);
        break;
    case 14:
        delegate.scannerReportWindowSize(*this);
        break;
    case 18:
        delegate.scannerReportPageSize(*this);
        break;
    case 19:
        delegate.scannerReportMaxPageSize(*this);
        break;
    case 20:
        delegate.scannerReportTerminalTitle(*this, true);
        break;
    case 21:
        delegate.scannerReportTerminalTitle(*this, false);
        break;
    case 22:
        // A second parameter above 2, including a missing one read as RellumNotFound, makes the
        // push or pop Unsupport.
        if (pa > 2) return RellumTokenUnsupport;
        delegate.scannerPushTerminalTitle(*this);
        break;
    case 23:
        if (pa > 2) return RellumTokenUnsupport;
        delegate.scannerPopTerminalTitle(*this);
        break;
    default:
        return RellumTokenUnsupport;
    }
    return RellumTokenCSI;
}

// Walks the parsed SGR codes left to right. Style bits build up in two masks, while colour and
// reset calls go to the delegate right away.
void RellumApplySGRParameters(const RellumParameterList& list, RellumScanner& scanner,
                              RellumScannerDelegate& delegate) {
    // Style changes are gathered into two masks sent together; a later code
    // overrides an earlier one for the same bit, so the list reads left to
    // right (1;0 ends with bold off, 22;1 with bold on).
    uint64_t add = 0, remove = 0;
    // Sends the pending masks, adds before removes, and empties them, so no bit is sent twice.
    auto flush = [&] {
        if (add) delegate.addTextStyleMask(scanner, add);
        if (remove) delegate.removeTextStyleMask(scanner, remove);
        add = remove = 0;
    };
    // Adding a bit also clears it from the pending removals, and removeStyle does the reverse, so
    // the last code for a bit wins.
    auto addStyle = [&](uint64_t mask) {
        add |= mask;
        remove &= ~mask;
    };
    auto removeStyle = [&](uint64_t mask) {
        remove |= mask;
        add &= ~mask;
    };
    const size_t n = list.size();
    for (size_t i = 0; i < n; ++i) {
        const uint64_t code = list[i];
        switch (code) {
        case 0:
            // Pending bits from codes before the 0 are dropped rather than sent after the reset.
            // "1;0" therefore ends with only the reset.
            add = remove = 0; // the reset overrides what came before it
            delegate.scannerResetTextStyleAndBGFG(scanner);
            break;
        case 1:
            addStyle(1);
            break;
        case 2:
            addStyle(2);
            break;
        case 3:
            addStyle(4);
            break;
        case 4:
        case 21:
            addStyle(8);
            break;
        case 5:
            addStyle(16);
            break;
        case 7:
            addStyle(32);
            break;
        case 8:
            addStyle(64);
            break;
        case 9:
            addStyle(128);
            break;
        case 22:
            // Mask 3 clears both the bit that code 1 sets and the bit that code 2 sets, so 22
            // undoes either.
            removeStyle(3);
            break;
        case 23:
            removeStyle(4);
            break;
        case 24:
            removeStyle(8);
            break;
        case 25:
            removeStyle(16);
            break;
        case 27:
            removeStyle(32);
            break;
        case 28:
            removeStyle(64);
            break;
        case 29:
            removeStyle(128);
            break;
        case 39:
            delegate.setForegroundColor(scanner, std::nullopt);
            break;
        case 49:
            delegate.setBackgroundColor(scanner, std::nullopt);
            break;
        case 38:
        case 48: {
            const bool foreground = code == 38;
            const size_t rest = n - i;
            // Pending style masks are sent before an extended colour, so they reach the delegate
            // ahead of it.
            flush();
            // The 5 form takes an index modulo 256: "38;5;196" gives 196 and "38;5;300" gives 44.
            // The two codes it reads are skipped.
            if (rest >= 3 && list[i + 1] == 5) {
                const uint8_t index = static_cast<uint8_t>(list[i + 2] % 256);
                if (foreground)
                    delegate.setForegroundWithColorIndex(scanner, index);
                else
                    delegate.setBackgroundWithColorIndex(scanner, index);
                i += 2;
            } else if (rest >= 5 && list[i + 1] == 2) {
                // Each component is clamped to 255 and scaled to 0–1: "38;2;300;128;0" gives 1.0,
                // about 0.502 and 0.
                auto component = [](uint64_t v) {
                    return static_cast<float>(std::min<uint64_t>(v, 255)) / 255.0f;
                };
                const RellumColor color{component(list[i + 2]), component(list[i + 3]),
                                        component(list[i + 4]), 1};
                if (foreground)
                    delegate.setForegroundColor(scanner, color);
                else
                    delegate.setBackgroundColor(scanner, color);
                i += 4;
            } else if (foreground) {
                delegate.setForegroundWithColorIndex(scanner, 0);
            } else {
                delegate.setBackgroundWithColorIndex(scanner, 0);
            }
            break;
        }
        default:
            // Codes 30–37 and 40–47 map to indexes 0–7, and 90–97 and 100–107 to 8–15: 91 gives 91
            // - 90 + 8 = 9. Other unlisted codes are ignored.
            if (code >= 30 && code <= 37)
                delegate.setForegroundWithColorIndex(scanner, static_cast<uint8_t>(code - 30));
            else if (code >= 40 && code <= 47)
                delegate.setBackgroundWithColorIndex(scanner, static_cast<uint8_t>(code - 40));
            else if (code >= 90 && code <= 97)
                delegate.setForegroundWithColorIndex(scanner, static_cast<uint8_t>(code - 90 + 8));
            else if (code >= 100 && code <= 107)
                delegate.setBackgroundWithColorIndex(scanner, static_cast<uint8_t>(code - 100 + 8));
            break;
        }
    }
    // Sends whatever is still pending after the last code.
    flush();
}

// Scans the bytes after ESC ]. The command ends at BEL or ESC \. ESC ] pairs inside are stepped
// over, and the index of the first ';' is remembered across chunks.
uint64_t RellumScanner::scanOSC(const char* bytes, uint64_t length, uint64_t* rmlen, bool resume) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    progress_.kind = Kind::None;
    if (length == 0) return RellumTokenWait;
    // rmlen 8 includes the 'P' itself and the seven bytes after it.
    if (s[0] == 'P') {
        // Palette setting: always eight bytes. Waiting for all eight keeps the
        // result the same however the stream is cut.
        if (length < 8) return RellumTokenWait;
        *rmlen = 8;
        return RellumTokenUnsupport;
    }
    // A resume continues at the saved index with the saved separator, so a ';' seen in an earlier
    // chunk is not searched for again.
    uint64_t i = resume ? progress_.index : 0;
    int64_t separator = resume ? progress_.separator : -1;
    constexpr uint64_t limit = kStringLimit - 2; // bytes after ESC ]
    for (;;) {
        if (i >= limit) {
            *rmlen = i;
            discarding_ = Kind::OSC;
            return RellumTokenInvalid;
        }
        // Running out of input leaves the loop and saves progress. It does not abort the command.
        if (i >= length) break;
        const unsigned char c = s[i];
        if (c == BEL) {
            *rmlen = i + 1;
            return finishOSC(bytes, i, separator);
        }
        if (c == ESC) {
            // An ESC as the last byte of input is not consumed: i stays on it, so the next chunk
            // sees ESC and its following byte together.
            if (i + 1 >= length) break;
            const unsigned char next = s[i + 1];
            if (next == '\\') {
                *rmlen = i + 2;
                return finishOSC(bytes, i, separator);
            }
            if (next == ']') {
                i += 2;
                continue;
            }
            *rmlen = i + 2;
            return RellumTokenUnsupport;
        }
        if (c == CAN || c == SUB) {
            *rmlen = i + 1;
            return RellumTokenUnsupport;
        }
        // Only the first ';' splits number from text, so "2;a;b" has number "2" and text "a;b".
        if (c == ';' && separator < 0) separator = static_cast<int64_t>(i);
        ++i;
    }
    // The phase and intermediate fields are unused for OSC and saved as 0.
    progress_ = Progress{Kind::OSC, i, 0, 0, separator};
    return RellumTokenWait;
}

// Splits the finished command at the separator into a number and a text, each without skipped ESC
// ] pairs, and acts on it. For "0;hi" the number is "0" and the text "hi"; with no ';' the text is
// empty.
uint64_t RellumScanner::finishOSC(const char* bytes, uint64_t end, int64_t separator) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    const uint64_t numberEnd = separator < 0 ? end : static_cast<uint64_t>(separator);
    appendWithoutSkippedPairs(oscNumber_, s, 0, numberEnd);
    if (separator < 0)
        oscText_.clear();
    else
        appendWithoutSkippedPairs(oscText_, s, numberEnd + 1, end);
    std::optional<std::string> text;
    // Text that is not valid UTF-8 is passed to the delegate as nullopt rather than dropped, so
    // the delegate still gets its call.
    if (RellumIsValidUTF8(oscText_)) text = oscText_;
    RellumScannerDelegate& delegate = d();
    // An empty number, as in ";hi" or a bare terminator, is read as a title change.
    if (oscNumber_.empty()) {
        delegate.setTerminalTitle(*this, text);
        return RellumTokenOSC;
    }
    uint64_t number = 0;
    // A number that does not parse as an unsigned integer, such as "x", makes the whole command
    // Unsupport.
    if (!RellumIsValidUTF8(oscNumber_) || !RellumScanUInteger(oscNumber_, &number))
        return RellumTokenUnsupport;
    switch (number) {
    case 0:
    case 1:
    case 2:
        delegate.setTerminalTitle(*this, text);
        return RellumTokenOSC;
    case 7:
        // urlFromText turns text that is not a well-formed URL into nullopt, so the delegate gets
        // nullopt rather than the raw text.
        delegate.setURLTitle(*this, urlFromText(text));
        return RellumTokenOSC;
    default:
        return RellumTokenUnsupport;
    }
}

// Skips a device control string up to ESC \, returning it whole as Unsupport; its content is never
// read. Progress keeps only the index reached.
uint64_t RellumScanner::scanDCS(const char* bytes, uint64_t length, uint64_t* rmlen, bool resume) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    uint64_t i = resume ? progress_.index : 0;
    progress_.kind = Kind::None;
    constexpr uint64_t limit = kStringLimit - 2; // bytes after ESC P
    // The search never looks past the limit, even when more input is at hand.
    const uint64_t end = std::min(length, limit);
    while (i < end) {
        // std::memchr jumps straight to the next ESC, so long runs of data are crossed in one
        // call.
        const void* found = std::memchr(s + i, ESC, end - i);
        if (!found) {
            i = end;
            break;
        }
        i = static_cast<uint64_t>(static_cast<const unsigned char*>(found) - s);
        // An ESC on the last byte of input stops the scan with i on the ESC, so the next chunk can
        // check whether a backslash follows.
        if (i + 1 >= length) break;
        if (s[i + 1] == '\\') {
            *rmlen = i + 2;
            return RellumTokenUnsupport;
        }
        // An ESC not followed by '\\' is part of the string; the search goes on from the byte
        // after it.
        ++i;
    }
    // This is reached both when the search hit the limit and when input ran out. Only the first
    // case is Invalid and starts discarding.
    if (i >= limit) {
        *rmlen = i;
        discarding_ = Kind::DCS;
        return RellumTokenInvalid;
    }
    // The phase, intermediate and separator fields are unused for DCS.
    progress_ = Progress{Kind::DCS, i, 0, 0, -1};
    return RellumTokenWait;
}

// The rest of a sequence that grew past its limit, consumed as Invalid. A
// control sequence ends as usual (its control bytes still carried out); a
// command or string ends at its terminator, at CAN or SUB, or just before the
// next ESC, so that output after a stray ESC P is not lost for good.
uint64_t RellumScanner::scanDiscarded(const char* bytes, uint64_t length, uint64_t* rmlen) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    // discarding_ is read once here and cleared by finish, so every call ends the discard or
    // leaves it running for the next chunk.
    const Kind kind = discarding_;
    auto finish = [&](uint64_t consumed) {
        *rmlen = consumed;
        discarding_ = Kind::None;
        return RellumTokenInvalid;
    };
    for (uint64_t i = 0; i < length; ++i) {
        const unsigned char c = s[i];
        // A discarded control sequence still has its control bytes carried out, and it ends at the
        // final byte or at a control byte that runControlInSequence refuses.
        if (kind == Kind::CSI) {
            if (c < 0x20 || c == 0x7F) {
                if (!runControlInSequence(c)) return finish(i + 1);
            } else if (c >= 0x40 && c <= 0x7E) {
                return finish(i + 1);
            }
            continue;
        }
        // BEL ends only a discarded OSC, while CAN and SUB end an OSC or a DCS. An ESC ends either
        // one without being consumed, so it starts the next token.
        if ((kind == Kind::OSC && c == BEL) || c == CAN || c == SUB) return finish(i + 1);
        if (c == ESC) return finish(i); // i > 0: the loop does not call this at an ESC
    }
    *rmlen = length;
    return RellumTokenInvalid;
}
