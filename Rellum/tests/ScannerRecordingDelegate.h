/*
 * Test support that stands in for the scanner's delegate and turns every callback it receives into
 * a short formatted string, so scanner output can be compared as lists of text. Effect callbacks
 * go into `calls`, token reports from didScanPartialData go into `tokens`, and `log` gets
 * everything in arrival order, including the chunk start/end notifications. The query callbacks
 * answer from public fields that a test sets before scanning. The free functions `transcript` and
 * `tokensOf` build a fresh delegate and scanner, feed the chunks one scanData call at a time, and
 * hand back one of the recorded lists.
 */
#pragma once

// A delegate that writes down every call it gets, so that tests read as
// transcripts: bytes in, calls out.
#include "Rellum/Categories/RellumUTF8.h"
#include "Rellum/Scanner/RellumScanner.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

// Kept in a namespace of their own: every test file links into one binary.
namespace scanner_test {

// Bytes as readable text: ESC as \e, other controls and bytes above 0x7E as \xNN.
inline std::string escapeBytes(std::string_view bytes) {
    std::string out;
    // Iterating as unsigned char keeps bytes 0x80 and above in 128..255 rather than negative, so
    // they land in the \xNN branch. For example, "\x1B[1m\n" becomes "\e[1m\x0A".
    for (unsigned char c : bytes) {
        if (c == 0x1B) {
            out += "\\e";
        } else if (c < 0x20 || c >= 0x7F || c == '\\') {
            // A literal backslash is also written as \x5C, so a "\e" or "\xNN" in the output can
            // only come from an escaped byte. The buffer holds the four visible characters plus
            // the terminator.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
            out += buffer;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Builds UTF-8 input bytes from code points by passing each one, in order, to
// rellum_detail::appendUTF8. An empty view gives an empty string.
inline std::string utf8FromCodePoints(std::u32string_view text) {
    std::string out;
    for (char32_t c : text)
        rellum_detail::appendUTF8(out, c);
    return out;
}

// Each override ignores the scanner reference and hands its arguments to `record`, which picks a
// `format` overload by the argument's static type. For example, cursorUpwardWithCount(3, false)
// produces "cursorUpwardWithCount(3,NO)".
class ScannerRecordingDelegate : public RellumScannerDelegate {
public:
    // Effect calls, one line each: "cursorUpwardWithCount(3,NO)".
    std::vector<std::string> calls;
    // Consumed tokens and held-back remainders: "CSI:\e[1m", "Wait:\e[1".
    std::vector<std::string> tokens;
    // Every call in order, bookkeeping included.
    std::vector<std::string> log;
    // Counts willScanData and scannerDidScanData calls, so a test can check that every chunk's
    // start was matched by an end.
    int chunksStarted = 0;
    int chunksEnded = 0;
    // Only the data of the most recent willScanData call; each call overwrites it.
    std::string lastJoinedData;

    // Answers to the queries.
    uint64_t cursorColumn = 1;
    // Defaults put the cursor at column 1, row 1, with horizontal margins not respected, until a
    // test changes them.
    uint64_t cursorRow = 1;
    bool respectsMargin = false;

    // The bookkeeping goes only into `log`, never into `calls`, so effect transcripts stay free of
    // chunk boundaries.
    void willScanData(RellumScanner&, std::string_view data) override {
        ++chunksStarted;
        lastJoinedData = std::string(data);
        log.push_back(std::string("willScanData(\"") + escapeBytes(data) + "\")");
    }
    // The tag name comes from RellumTokenTagName(type), and the entry goes into both `tokens` and
    // `log` but not into `calls`.
    void didScanPartialData(RellumScanner&, std::string_view data, uint64_t type) override {
        std::string entry = std::string(RellumTokenTagName(type)) + ":" + escapeBytes(data);
        tokens.push_back(entry);
        log.push_back(std::string("didScanPartialData(") + entry + ")");
    }
    void scannerDidScanData(RellumScanner&) override {
        ++chunksEnded;
        log.push_back("scannerDidScanData");
    }

    // The view is built from the pointer and length, so the characters need no terminator and
    // embedded control bytes appear escaped inside quotes.
    void renderASCIIChars(RellumScanner&, const char* chars, uint64_t length) override {
        record("renderASCIIChars", std::string_view(chars, length));
    }
    // Recorded as code points rather than bytes, for example "renderMBCSString(U+00E9 U+4E2D)".
    void renderMBCSString(RellumScanner&, std::u32string_view string) override {
        record("renderMBCSString", string);
    }
    void scannerRingBell(RellumScanner&) override { record("scannerRingBell"); }
    void scannerBackspace(RellumScanner&) override { record("scannerBackspace"); }
    void scannerNextTabStop(RellumScanner&) override { record("scannerNextTabStop"); }
    void scannerLineFeed(RellumScanner&) override { record("scannerLineFeed"); }
    void scannerCarriageReturn(RellumScanner&) override { record("scannerCarriageReturn"); }
    void setCharset(RellumScanner&, uint64_t charset) override { record("setCharset", charset); }
    void scannerReverseLineFeed(RellumScanner&) override { record("scannerReverseLineFeed"); }
    void scannerSetTabStopAtCursor(RellumScanner&) override { record("scannerSetTabStopAtCursor"); }
    void scannerScreenAlignmentPattern(RellumScanner&) override { record("scannerScreenAlignmentPattern"); }
    void scannerSaveCursor(RellumScanner&) override { record("scannerSaveCursor"); }
    void scannerRestoreCursor(RellumScanner&) override { record("scannerRestoreCursor"); }
    void scannerFullReset(RellumScanner&) override { record("scannerFullReset"); }
    void applicationKeypadMode(RellumScanner&, bool enabled) override {
        record("applicationKeypadMode", enabled);
    }
    void designateCharset(RellumScanner&, uint64_t charset, bool drawLine) override {
        record("designateCharset", charset, drawLine);
    }
    void insertSpaceWithCount(RellumScanner&, uint64_t count) override {
        record("insertSpaceWithCount", count);
    }
    void cursorUpwardWithCount(RellumScanner&, uint64_t count, bool moveToLeftMargin) override {
        record("cursorUpwardWithCount", count, moveToLeftMargin);
    }
    void cursorDownwardWithCount(RellumScanner&, uint64_t count, bool moveToLeftMargin) override {
        record("cursorDownwardWithCount", count, moveToLeftMargin);
    }
    void cursorForwardWithCount(RellumScanner&, uint64_t count) override {
        record("cursorForwardWithCount", count);
    }
    void cursorBackwardWithCount(RellumScanner&, uint64_t count) override {
        record("cursorBackwardWithCount", count);
    }
    void cursorMoveToColumn(RellumScanner&, uint64_t column) override {
        record("cursorMoveToColumn", column);
    }
    // This two-argument overload and the one-argument overload further down are both recorded as
    // "cursorMoveToRow". Only the number of values in the parentheses tells them apart.
    void cursorMoveToRow(RellumScanner&, uint64_t row, uint64_t column) override {
        record("cursorMoveToRow", row, column);
    }
    void eraseDisplayWithArea(RellumScanner&, uint64_t area) override {
        record("eraseDisplayWithArea", area);
    }
    void eraseLineWithArea(RellumScanner&, uint64_t area) override { record("eraseLineWithArea", area); }
    void insertLineWithCount(RellumScanner&, uint64_t count) override {
        record("insertLineWithCount", count);
    }
    void deleteLineWithCount(RellumScanner&, uint64_t count) override {
        record("deleteLineWithCount", count);
    }
    void deleteCharacterWithCount(RellumScanner&, uint64_t count) override {
        record("deleteCharacterWithCount", count);
    }
    void eraseCharacterWithCount(RellumScanner&, uint64_t count) override {
        record("eraseCharacterWithCount", count);
    }
    void scrollUpWithCount(RellumScanner&, uint64_t count) override { record("scrollUpWithCount", count); }
    void scrollDownWithCount(RellumScanner&, uint64_t count) override {
        record("scrollDownWithCount", count);
    }
    void cursorBackwardTabulationWithCount(RellumScanner&, uint64_t count) override {
        record("cursorBackwardTabulationWithCount", count);
    }
    void cursorForwardTabulationWithCount(RellumScanner&, uint64_t count) override {
        record("cursorForwardTabulationWithCount", count);
    }
    void scannerRequestPrimaryDeviceAttribute(RellumScanner&) override {
        record("scannerRequestPrimaryDeviceAttribute");
    }
    void scannerRequestSecondaryDeviceAttribute(RellumScanner&) override {
        record("scannerRequestSecondaryDeviceAttribute");
    }
    void cursorMoveToRow(RellumScanner&, uint64_t row) override { record("cursorMoveToRow", row); }
    void scannerClearAllTabStops(RellumScanner&) override { record("scannerClearAllTabStops"); }
    void scannerClearTabStopAtCursor(RellumScanner&) override { record("scannerClearTabStopAtCursor"); }
    void enableInsertMode(RellumScanner&, bool enabled) override { record("enableInsertMode", enabled); }
    void setPageMarginTop(RellumScanner&, uint64_t top, uint64_t bottom) override {
        record("setPageMarginTop", top, bottom);
    }
    void setPageMarginLeft(RellumScanner&, uint64_t left, uint64_t right) override {
        record("setPageMarginLeft", left, right);
    }
    void scannerReportOperatingStatus(RellumScanner&) override { record("scannerReportOperatingStatus"); }
    void reportCursorPositionWithExtended(RellumScanner&, bool extended) override {
        record("reportCursorPositionWithExtended", extended);
    }
    void scannerSoftReset(RellumScanner&) override { record("scannerSoftReset"); }
    void addTextStyleMask(RellumScanner&, uint64_t mask) override { record("addTextStyleMask", mask); }
    void removeTextStyleMask(RellumScanner&, uint64_t mask) override { record("removeTextStyleMask", mask); }
    void scannerResetTextStyleAndBGFG(RellumScanner&) override { record("scannerResetTextStyleAndBGFG"); }
    // The uint8_t overload of `format` prints the index as a number, so index 7 shows as "7" and
    // not as a raw control byte.
    void setBackgroundWithColorIndex(RellumScanner&, uint8_t index) override {
        record("setBackgroundWithColorIndex", index);
    }
    void setForegroundWithColorIndex(RellumScanner&, uint8_t index) override {
        record("setForegroundWithColorIndex", index);
    }
    void setBackgroundColor(RellumScanner&, std::optional<RellumColor> color) override {
        record("setBackgroundColor", color);
    }
    void setForegroundColor(RellumScanner&, std::optional<RellumColor> color) override {
        record("setForegroundColor", color);
    }
    void enableApplicationCursorKey(RellumScanner&, bool enabled) override {
        record("enableApplicationCursorKey", enabled);
    }
    void fixMoreProgram(RellumScanner&, bool enabled) override { record("fixMoreProgram", enabled); }
    void enableReverseVideoMode(RellumScanner&, bool enabled) override {
        record("enableReverseVideoMode", enabled);
    }
    void enableOriginMode(RellumScanner&, bool enabled) override { record("enableOriginMode", enabled); }
    void enableAutoWrap(RellumScanner&, bool enabled) override { record("enableAutoWrap", enabled); }
    void enableAutoRepeat(RellumScanner&, bool enabled) override { record("enableAutoRepeat", enabled); }
    void showCursor(RellumScanner&, bool visible) override { record("showCursor", visible); }
    void enableReverseWrapMode(RellumScanner&, bool enabled) override {
        record("enableReverseWrapMode", enabled);
    }
    void respectsHorizontalMargin(RellumScanner&, bool respects) override {
        record("respectsHorizontalMargin", respects);
    }
    void enableFocusEventsReport(RellumScanner&, bool enabled) override {
        record("enableFocusEventsReport", enabled);
    }
    void setMouseReportType(RellumScanner&, uint64_t type) override { record("setMouseReportType", type); }
    void setMouseReportProtocol(RellumScanner&, uint64_t protocol) override {
        record("setMouseReportProtocol", protocol);
    }
    void scannerShowAlternateScreen(RellumScanner&) override { record("scannerShowAlternateScreen"); }
    void scannerShowPrimaryScreen(RellumScanner&) override { record("scannerShowPrimaryScreen"); }
    void scannerClearScreen(RellumScanner&) override { record("scannerClearScreen"); }
    void enableBracketedPasteMode(RellumScanner&, bool enabled) override {
        record("enableBracketedPasteMode", enabled);
    }
    void iconifyWindow(RellumScanner&, bool iconify) override { record("iconifyWindow", iconify); }
    void moveWindowToOrigin(RellumScanner&, RellumPoint origin) override {
        record("moveWindowToOrigin", origin);
    }
    void resizeViewToSize(RellumScanner&, RellumSize size) override { record("resizeViewToSize", size); }
    void raiseWindow(RellumScanner&, bool raise) override { record("raiseWindow", raise); }
    void resizePageToRow(RellumScanner&, uint64_t row, uint64_t column) override {
        record("resizePageToRow", row, column);
    }
    void scannerReportWindowState(RellumScanner&) override { record("scannerReportWindowState"); }
    void scannerReportWindowPosition(RellumScanner&) override { record("scannerReportWindowPosition"); }
    void scannerReportWindowSize(RellumScanner&) override { record("scannerReportWindowSize"); }
    void scannerReportPageSize(RellumScanner&) override { record("scannerReportPageSize"); }
    void scannerReportMaxPageSize(RellumScanner&) override { record("scannerReportMaxPageSize"); }
    void scannerReportTerminalTitle(RellumScanner&, bool iconMode) override {
        record("scannerReportTerminalTitle", iconMode);
    }
    void scannerPushTerminalTitle(RellumScanner&) override { record("scannerPushTerminalTitle"); }
    void scannerPopTerminalTitle(RellumScanner&) override { record("scannerPopTerminalTitle"); }
    void setTerminalTitle(RellumScanner&, const std::optional<std::string>& title) override {
        record("setTerminalTitle", title);
    }
    void setURLTitle(RellumScanner&, const std::optional<std::string>& url) override {
        record("setURLTitle", url);
    }
    // The query callbacks are recorded in `calls` as well, so a transcript shows when the scanner
    // asked and in what order relative to the effects.
    uint64_t scannerCursorColumn(RellumScanner&) override {
        record("scannerCursorColumn");
        return cursorColumn;
    }
    uint64_t scannerCursorRow(RellumScanner&) override {
        record("scannerCursorRow");
        return cursorRow;
    }
    bool scannerRespectsHorizontalMargin(RellumScanner&) override {
        record("scannerRespectsHorizontalMargin");
        return respectsMargin;
    }

protected:
    // Quoted and escaped, for example "renderASCIIChars(\"ab\")".
    static std::string format(std::string_view v) { return std::string("\"") + escapeBytes(v) + "\""; }
    // Each code point is printed as at least four uppercase hex digits, separated by single
    // spaces. Code points above 0xFFFF get more digits, as in U+1F600, which still fits the
    // buffer.
    static std::string format(std::u32string_view v) {
        std::string out;
        for (char32_t c : v) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "%sU+%04X", out.empty() ? "" : " ",
                          static_cast<unsigned>(c));
            out += buffer;
        }
        return out;
    }
    static std::string format(bool v) { return v ? "YES" : "NO"; }
    // The RellumNotFound sentinel is shown by name so that it does not print as a huge integer.
    static std::string format(uint64_t v) { return v == RellumNotFound ? "NotFound" : std::to_string(v); }
    static std::string format(uint8_t v) { return std::to_string(v); }
    // An absent string prints as nil, which keeps it distinct from a present one that is always
    // quoted.
    static std::string format(const std::optional<std::string>& v) {
        return v ? format(std::string_view(*v)) : "nil";
    }
    // Red, green and blue are scaled by 255 and rounded by %.0f, while alpha is printed unscaled.
    // For example, red 1, green 0, blue 0.2 and alpha 1 give "rgb(255,0,51,1)".
    static std::string format(std::optional<RellumColor> v) {
        if (!v) return "nil";
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "rgb(%.0f,%.0f,%.0f,%.0f)", v->red * 255, v->green * 255,
                      v->blue * 255, v->alpha);
        return buffer;
    }
    static std::string format(RellumPoint v) {
        return std::string("(") + coordinate(v.x) + "," + coordinate(v.y) + ")";
    }
    static std::string format(RellumSize v) {
        return std::string("(") + coordinate(v.width) + "x" + coordinate(v.height) + ")";
    }
    // The sentinel check compares against RellumNotFound converted to double. Any other value is
    // truncated toward zero by the cast, so 12.9 prints as "12".
    static std::string coordinate(double v) {
        return v == static_cast<double>(RellumNotFound) ? "NotFound"
                                                        : std::to_string(static_cast<long long>(v));
    }

    // The fold puts a comma before every argument but the first. For example,
    // record("setPageMarginTop", 1, 24) gives "setPageMarginTop(1,24)". The entry goes into both
    // `calls` and `log`.
    template <typename... Args>
    void record(const char* name, const Args&... args) {
        std::string entry = name;
        // With no arguments the entry is the bare name, with no empty parentheses.
        if constexpr (sizeof...(Args) > 0) {
            entry += "(";
            bool first = true;
            ((entry += (first ? "" : ","), entry += format(args), first = false), ...);
            entry += ")";
        }
        calls.push_back(entry);
        log.push_back(entry);
    }
};

// Feeds `chunks` to a fresh scanner and returns the effect calls.
inline std::vector<std::string> transcript(std::initializer_list<std::string_view> chunks) {
    // The delegate is declared before the scanner, so the scanner, which holds a pointer to it, is
    // destroyed first. A new pair per call keeps state from leaking between tests.
    ScannerRecordingDelegate delegate;
    RellumScanner scanner(&delegate);
    // Each chunk is a separate scanData call, so a sequence split across chunks tests how the
    // scanner holds back and resumes an unfinished sequence.
    for (std::string_view chunk : chunks)
        scanner.scanData(chunk);
    return delegate.calls;
}

// Wrapping the bytes in a one-element list makes this exactly one scanData call.
inline std::vector<std::string> transcript(std::string_view bytes) {
    return transcript({bytes});
}

// The same, returning the tokens.
inline std::vector<std::string> tokensOf(std::initializer_list<std::string_view> chunks) {
    // Uses the same setup and chunk feeding as `transcript` but returns the token strings, which
    // also include remainders held back at a chunk's end.
    ScannerRecordingDelegate delegate;
    RellumScanner scanner(&delegate);
    for (std::string_view chunk : chunks)
        scanner.scanData(chunk);
    return delegate.tokens;
}

} // namespace scanner_test
