// However the host's stream is cut into chunks, the scanner's delegate hears
// the same calls. Text runs cut at a chunk end arrive as two runs, and the
// bookkeeping calls (chunk start and end, held-back remainders) follow the
// chunks, so the logs compared here join adjacent runs and leave those out.
#include "ScannerRecordingDelegate.h"

#include <gtest/gtest.h>

using namespace scanner_test;

#include <random>

namespace {

// Rewrites the recorded logs so they no longer depend on where chunks were cut. Adjacent ASCII
// runs merge into one call and adjacent decoded runs into one call, adjacent tokens of the
// text-like types merge, and Wait tokens are dropped. Each last*_ field holds the log size right
// after this delegate last wrote an entry of that kind. If the size is still equal, nothing was
// logged since, and the new piece continues that entry.
class NormalisingDelegate : public ScannerRecordingDelegate {
public:
    // Merging edits the previous entry in place. Its two closing characters, the quote and the
    // parenthesis, are cut off, then the new escaped text and a fresh closing are appended. So
    // "renderASCIIChars(\"ab\")" followed by "cd" becomes "renderASCIIChars(\"abcd\")". This
    // relies on the base class writing its entries in exactly that form.
    void renderASCIIChars(RellumScanner& scanner, const char* chars, uint64_t length) override {
        const std::string text = escapeBytes(std::string_view(chars, length));
        if (lastASCII_ == calls.size() && !calls.empty()) {
            calls.back().resize(calls.back().size() - 2);
            calls.back() += text;
            calls.back() += "\")";
        } else {
            ScannerRecordingDelegate::renderASCIIChars(scanner, chars, length);
        }
        // Recorded after either branch, so the merged or new entry is the one a following run may
        // extend.
        lastASCII_ = calls.size();
    }
    // The base call runs first so the new code points are formatted the base way. If the previous
    // entry was a decoded run, the new entry's text after the prefix is moved onto it with a space
    // between. So "renderMBCSString(U+00E9)" then "renderMBCSString(U+4E2D)" become
    // "renderMBCSString(U+00E9 U+4E2D)".
    void renderMBCSString(RellumScanner& scanner, std::u32string_view string) override {
        const size_t before = calls.size();
        ScannerRecordingDelegate::renderMBCSString(scanner, string);
        if (lastMBCS_ == before && before > 0) {
            std::string piece = calls.back().substr(std::string("renderMBCSString(").size());
            calls.pop_back();
            // Drops the old entry's closing parenthesis; the moved piece brings its own.
            calls.back().pop_back();
            calls.back() += " ";
            calls.back() += piece;
        }
        lastMBCS_ = calls.size();
    }
    // Builds tokens as "Tag:escaped bytes" without calling the base class. Wait tokens come only
    // from a chunk ending inside a sequence, so they are dropped, and they leave lastToken_
    // untouched, so a run interrupted by one still merges. Only ASCII, MBCS, Skip and Invalid
    // merge. Any other type starts a new entry even after one of the same type, since a complete
    // sequence is reported once however it was cut.
    void didScanPartialData(RellumScanner&, std::string_view data, uint64_t type) override {
        if (type == RellumTokenWait) return;
        const std::string name(RellumTokenTagName(type));
        const bool joins = type == RellumTokenASCII || type == RellumTokenMBCS || type == RellumTokenSkip ||
                           type == RellumTokenInvalid;
        if (joins && lastTokenType_ == type && lastToken_ == tokens.size() && !tokens.empty()) {
            tokens.back() += escapeBytes(data);
        } else {
            tokens.push_back(name + ":");
            tokens.back() += escapeBytes(data);
        }
        lastTokenType_ = type;
        lastToken_ = tokens.size();
    }

private:
    // SIZE_MAX never equals a log size, so the first entry of each kind never merges.
    size_t lastASCII_ = SIZE_MAX;
    size_t lastMBCS_ = SIZE_MAX;
    size_t lastToken_ = SIZE_MAX;
    uint64_t lastTokenType_ = 0;
};

// Both logs are compared together by the defaulted equality, entry by entry and in order.
struct Log {
    std::vector<std::string> calls;
    std::vector<std::string> tokens;
    bool operator==(const Log&) const = default;
};

// Feeds `bytes` cut before each offset in `cuts` (ascending).
Log feed(const std::string& bytes, const std::vector<size_t>& cuts) {
    NormalisingDelegate delegate;
    delegate.cursorColumn = 5;
    delegate.cursorRow = 3;
    RellumScanner scanner(&delegate);
    size_t start = 0;
    for (size_t cut : cuts) {
        scanner.scanData(std::string_view(bytes).substr(start, cut - start));
        start = cut;
    }
    // The remainder after the last cut is always fed, so with no cuts the whole string is one
    // chunk.
    scanner.scanData(std::string_view(bytes).substr(start));
    return {delegate.calls, delegate.tokens};
}

// The corpus is the same on every run: its loops are fixed and its only randomness is a seeded
// generator.
std::vector<std::string> buildCorpus() {
    std::vector<std::string> corpus;
    const std::string E = "\033";
    // Text: ASCII with DEL, UTF-8 of every length, combining marks, wide characters, ill-formed bytes.
    for (const char* text :
         {"hello",
          "a\x7f"
          "b",
          "\x7f\x7f", "tab\there", "\xc3\xa9t\xc3\xa9", "e\xcc\x81", "\xe4\xb8\xad\xe6\x96\x87",
          "\xf0\x9f\x98\x80!", "\xc3(", "\xed\xa0\x80",
          "\xe0\x80"
          "A",
          "\xc3\xa9\xff", "\xc0\x80", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "\xfc\x84\x80\x80\x80\x80",
          "\xfe\xff\x80\xbf", "x\xe2\x82", "\xe2\x82\xac\xe2\x82"})
        corpus.push_back(text);
    // NUL bytes before text, whose run is one Skip token that the split pieces must merge back
    // into.
    corpus.push_back(std::string(40, '\0') + "x");
    // Every C0 control and DEL alone, and inside a control sequence.
    for (int c = 0; c < 0x20; ++c) {
        corpus.push_back(std::string("a") + static_cast<char>(c) + "b");
        // Each control again before the final byte of a cursor sequence, and inside a private-mode
        // sequence followed by text.
        corpus.push_back(E + "[1" + static_cast<char>(c) + "2A");
        corpus.push_back(E + "[?25" + static_cast<char>(c) + "h" + "z");
    }
    corpus.push_back(E + "[1\x7f"
                         "2A");
    // ESC followed by every byte.
    for (int c = 0; c < 0x100; ++c)
        corpus.push_back(E + static_cast<char>(c) + "x");
    for (const char* rest :
         {" F",     " X", "#8", "#5", "(0", ")B", "*%5", "+\"4", "-A", ".<", "/\x01", "(\xc3",
          "\033[A", "7",  "8",  "=",  ">",  "D",  "E",   "H",    "M",  "Z",  "c"})
        corpus.push_back(E + rest + "q");
    // Control sequences: every final byte with a few parameter forms.
    for (int final = 0x40; final <= 0x7E; ++final) {
        // The last form is a number too large for 64 bits, which the scanner has to clamp.
        for (const char* params : {"", "0", "3", "2;5", "?1", ">1", "1!", "1$", "99999999999999999999"})
            corpus.push_back(E + "[" + params + static_cast<char>(final));
    }
    // DEC private modes, each set and reset, and in lists.
    for (int mode : {1,    3,    5,    6,    7,    8,    25,   41,   45,   47,   69,  1000,
                     1002, 1003, 1004, 1005, 1006, 1015, 1047, 1048, 1049, 2004, 9999}) {
        corpus.push_back(E + "[?" + std::to_string(mode) + "h");
        corpus.push_back(E + "[?" + std::to_string(mode) + ";25l");
    }
    // Window operations.
    for (int op = 0; op <= 24; ++op) {
        corpus.push_back(E + "[" + std::to_string(op) + "t");
        corpus.push_back(E + "[" + std::to_string(op) + ";1;2t");
    }
    // Graphic rendition: seeded random lists, and the colour forms.
    std::mt19937 random(20261208);
    const int codes[] = {0,  1,  2,  3,  4,  5,  7,  8,  9,  21, 22,  23,  24, 25, 27,  28,  29,
                         30, 37, 38, 39, 40, 47, 48, 49, 90, 97, 100, 107, 2,  5,  196, 255, 300};
    for (int i = 0; i < 60; ++i) {
        std::string list;
        // Each list has one to eight codes drawn from codes[].
        const int count = 1 + static_cast<int>(random() % 8);
        for (int k = 0; k < count; ++k) {
            list += k ? ";" : "";
            list += std::to_string(codes[random() % std::size(codes)]);
        }
        // The "t" after "m" is plain text, so each rendition sequence is followed by a run.
        corpus.push_back(E + "[" + list + "m" + "t");
    }
    for (const char* sgr : {"38;5;196", "48;2;1;2;3", "38;2;255;0;0;1", "38;5", "1;0", "22;1", "", ";",
                            "1;;4", "0001;31", "99999999999999999999;1", "38:5:196", "1;\a4", "?1"})
        corpus.push_back(E + "[" + sgr + "m");
    // Parameter texts around sixteen and thirty-two bytes long, with a byte
    // other than digits, ";" and ":" (or none) first, in the middle or last,
    // before a final byte, an intermediate or a control.
    for (std::size_t length : {14u, 15u, 16u, 17u, 18u, 30u, 31u, 32u, 33u, 34u}) {
        // Where the length so far leaves remainder 2 by 3, a separator goes in: ':' when the
        // length is also a multiple of 5, ';' otherwise. Every other place takes a digit from '1'
        // to '9', so the text starts "12;45:7".
        std::string digits;
        while (digits.size() < length)
            digits +=
                digits.size() % 3 == 2 ? (digits.size() % 5 == 0 ? ':' : ';') : char('1' + digits.size() % 9);
        for (std::size_t at :
             {std::size_t(0), length / 2, std::size_t(15), std::size_t(16), length - 1, length}) {
            std::string params = digits;
            // at == length leaves the digits untouched. Other positions get '<' when odd and '?'
            // when even.
            if (at < length) params[at] = at % 2 ? '<' : '?';
            // Endings: plain finals, '$' before 'p', a carriage return before the final, and CAN
            // with no final.
            for (const char* end : {"m", "H", "A", "r", "$p", "\rm", "\x18"})
                corpus.push_back(E + "[" + params + end + "t");
        }
    }
    // More parameters than are kept: the last ones are dropped.
    std::string many;
    // Seventy parameters from 30 to 37, then a final 1, so the list is longer than the scanner
    // keeps.
    for (int k = 0; k < 70; ++k)
        many += std::to_string(30 + k % 8) + ";";
    corpus.push_back(E + "[" + many + "1m");
    // Operating-system commands and device control strings.
    for (const char* osc : {"0;title\a", "2;x\033\\", "1;a;b\a", ";plain\a", "7;file:///tmp\a", "7;no url\a",
                            "3;x\a", "0;a\033]b\a",
                            "0;ab\x18"
                            "c",
                            "0;ab\033x", "P0a0b0c0", "P1", "0;\xc3\xa9\a", "0;\xff\a", "0;\t\n\a"})
        corpus.push_back(E + "]" + osc + "z");
    // A DCS ended by ESC \, one with BEL, CAN and ESC x before its terminator, and an empty one.
    for (const char* dcs : {"1$r\033\\", "q#0;1\a\x18\033x\033\\", "\033\\"})
        corpus.push_back(E + "P" + dcs + "z");
    // Sequences cancelled by ESC, CAN and SUB.
    corpus.push_back(E + "[1" + E + "[2J");
    corpus.push_back(E + "[1\x18"
                         "A\x1a");
    return corpus;
}

// Draws one to twelve cuts, and at most size - 1, each in [1, size - 1], so neither the first nor
// the last chunk is empty. Sorting and removing duplicates gives the ascending, distinct offsets
// feed needs; duplicates lower the count. A string shorter than two bytes cannot be cut and gets
// none.
std::vector<size_t> randomCuts(std::mt19937& random, size_t size) {
    std::vector<size_t> cuts;
    if (size < 2) return cuts;
    const size_t count = 1 + random() % std::min<size_t>(size - 1, 12);
    for (size_t i = 0; i < count; ++i)
        cuts.push_back(1 + random() % (size - 1));
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// One cut between every pair of bytes, so each chunk is one byte; "abc" gives {1, 2}.
std::vector<size_t> everyByte(size_t size) {
    std::vector<size_t> cuts;
    for (size_t i = 1; i < size; ++i)
        cuts.push_back(i);
    return cuts;
}

// Failure message naming the bytes and the cuts, so the failing split can be rerun.
std::string describe(const std::string& bytes, const std::vector<size_t>& cuts) {
    std::string out = escapeBytes(bytes) + " cut at";
    for (size_t cut : cuts) {
        out += " ";
        out += std::to_string(cut);
    }
    return out;
}

} // namespace

TEST(RellumScannerChunking, CorpusIsLargeEnough) {
    // The split tests are only as strong as the corpus; this fails if buildCorpus yields fewer
    // than 300 entries.
    EXPECT_GE(buildCorpus().size(), 300u);
}

TEST(RellumScannerChunking, EveryTwoWaySplitGivesTheSameCalls) {
    // ASSERT stops at the first differing split, and the message names it.
    for (const std::string& bytes : buildCorpus()) {
        const Log whole = feed(bytes, {});
        for (size_t cut = 1; cut < bytes.size(); ++cut)
            ASSERT_EQ(feed(bytes, {cut}), whole) << describe(bytes, {cut});
        ASSERT_EQ(feed(bytes, everyByte(bytes.size())), whole) << "byte by byte: " << escapeBytes(bytes);
    }
}

TEST(RellumScannerChunking, SeededRandomSplitsGiveTheSameCalls) {
    std::mt19937 random(1208);
    const std::vector<std::string> corpus = buildCorpus();
    int splits = 0;
    for (const std::string& bytes : corpus) {
        const Log whole = feed(bytes, {});
        // splits counts both the per-entry splits and the stream splits for the check at the end.
        for (int i = 0; i < 10; ++i, ++splits) {
            const std::vector<size_t> cuts = randomCuts(random, bytes.size());
            ASSERT_EQ(feed(bytes, cuts), whole) << describe(bytes, cuts);
        }
    }
    // The whole corpus as one stream, so that every sequence also meets its neighbours.
    std::string stream;
    for (const std::string& bytes : corpus)
        stream += bytes;
    const Log whole = feed(stream, {});
    for (int i = 0; i < 200; ++i, ++splits) {
        std::vector<size_t> cuts;
        // Gaps of 1 to 64 bytes, so the cuts ascend, never repeat and stay inside the stream.
        for (size_t at = 1 + random() % 64; at < stream.size(); at += 1 + random() % 64)
            cuts.push_back(at);
        ASSERT_EQ(feed(stream, cuts), whole) << "stream split " << i;
    }
    EXPECT_GE(splits, 3000);
}

TEST(RellumScannerChunking, OverlongSequencesAreCutAtTheSamePlaceHoweverSplit) {
    const std::string E = "\033";
    // Each input runs past a length limit. There is a cursor sequence longer than
    // kControlSequenceLimit, OSC and DCS strings longer than kStringLimit with ESC bytes before
    // their terminator, and an OSC just under kStringLimit. Each ends with "after", whose
    // rendering shows that text resumes after the sequence.
    const std::vector<std::string> long_ = {
        E + "[" + std::string(RellumScanner::kControlSequenceLimit + 100, '1') + "\nA" + "after",
        E + "]0;" + std::string(RellumScanner::kStringLimit + 10, 't') + "\033]x\033\\" + "after",
        E + "P" + std::string(RellumScanner::kStringLimit + 10, 'd') + "\033x\033\\" + "after",
        E + "]0;" + std::string(RellumScanner::kStringLimit - 4, 't') + "\033\\" + "after",
    };
    std::mt19937 random(77);
    for (const std::string& bytes : long_) {
        const Log whole = feed(bytes, {});
        ASSERT_FALSE(whole.calls.empty());
        EXPECT_EQ(whole.calls.back(), "renderASCIIChars(\"after\")");
        for (int i = 0; i < 40; ++i) {
            const std::vector<size_t> cuts = randomCuts(random, bytes.size());
            ASSERT_EQ(feed(bytes, cuts), whole) << "split " << i;
        }
        // Cuts around the two limits, where a chunk end meets the point at which the scanner gives
        // up on a sequence. Cuts past the end of a shorter input are skipped.
        for (size_t cut :
             {RellumScanner::kControlSequenceLimit - 3, RellumScanner::kControlSequenceLimit - 2,
              RellumScanner::kControlSequenceLimit - 1, RellumScanner::kStringLimit - 2,
              RellumScanner::kStringLimit - 1, RellumScanner::kStringLimit, RellumScanner::kStringLimit + 1})
            if (cut < bytes.size()) {
                ASSERT_EQ(feed(bytes, {cut}), whole) << "cut at " << cut;
            }
    }
}

TEST(RellumScannerChunking, RandomStreamsGiveTheSameCallsHoweverSplit) {
    std::mt19937 random(5150);
    // ESC, '[', ']' and ';' appear several times in this alphabet and so are drawn more often. It
    // mixes introducers, parameter bytes, finals, controls and bytes from the high half.
    const std::string shaping =
        "\033\033\033\033[[[]]P;;;0123456789?>!$ #(%\"\a\x18\x1a\\\x7fmHhltAqrs\n\r\x01\x80"
        "\xa9\xc3\xe4\xb8\xed\xf0\x9f\xff";
    for (int round = 0; round < 60; ++round) {
        std::string bytes(2000, '\0');
        for (char& c : bytes)
            c = shaping[random() % shaping.size()];
        const Log whole = feed(bytes, {});
        for (int i = 0; i < 20; ++i) {
            const std::vector<size_t> cuts = randomCuts(random, bytes.size());
            ASSERT_EQ(feed(bytes, cuts), whole) << describe(bytes, cuts);
        }
        // Byte by byte means 1999 cuts of each 2000-byte stream.
        ASSERT_EQ(feed(bytes, everyByte(bytes.size())), whole) << "byte by byte: " << escapeBytes(bytes);
    }
}
