// A delegate that takes mixed text runs in one call receives the same pieces,
// in the same order and with the same ends, as one that takes them one by
// one: ASCII runs (with a DEL inside), non-ASCII runs cut at ill-formed or
// unfinished characters and at the decode limit, controls in between. One
// that takes whole runs as code points receives the same characters between
// the same controls.
#include "ScannerRecordingDelegate.h"

#include <gtest/gtest.h>

#include <random>

using namespace scanner_test;

namespace {

class SegmentDelegate : public ScannerRecordingDelegate {
public:
    int segmentCalls = 0;
    bool acceptsTextSegments(RellumScanner&) override { return true; }
    void renderTextSegments(RellumScanner& scanner, const RellumTextSegment* segments,
                            std::size_t count) override {
        ++segmentCalls;
        RellumScannerDelegate::renderTextSegments(scanner, segments, count);
    }
};

std::vector<std::string> piecewise(const std::vector<std::string>& chunks) {
    ScannerRecordingDelegate delegate;
    RellumScanner scanner(&delegate);
    for (const std::string& chunk : chunks)
        scanner.scanData(chunk);
    return delegate.calls;
}

std::vector<std::string> joined(const std::vector<std::string>& chunks, int* segmentCalls = nullptr) {
    SegmentDelegate delegate;
    RellumScanner scanner(&delegate);
    for (const std::string& chunk : chunks)
        scanner.scanData(chunk);
    if (segmentCalls) *segmentCalls = delegate.segmentCalls;
    return delegate.calls;
}

// Text as one stream of code points between the other calls: consecutive
// text calls, whatever their form, read as one.
class TextStreamDelegate : public ScannerRecordingDelegate {
public:
    bool mixed = false;
    int mixedCalls = 0;
    bool acceptsMixedText(RellumScanner&) override { return mixed; }
    void renderASCIIChars(RellumScanner&, const char* chars, uint64_t length) override {
        std::u32string text;
        for (uint64_t i = 0; i < length; ++i)
            text.push_back(char32_t(static_cast<unsigned char>(chars[i])));
        record("text", std::u32string_view(text));
    }
    void renderMBCSString(RellumScanner&, std::u32string_view string) override { record("text", string); }
    void renderMixedText(RellumScanner&, std::u32string_view string) override {
        ++mixedCalls;
        record("text", string);
    }
    std::vector<std::string> stream() const {
        // Text calls become their code points, joined until another call.
        std::vector<std::string> out;
        std::string text;
        for (const std::string& call : calls) {
            if (call.rfind("text(", 0) == 0) {
                if (!text.empty()) text.append(1, ' ');
                text.append(call, 5, call.size() - 6);
                continue;
            }
            if (!text.empty()) out.push_back("text " + text);
            text.clear();
            out.push_back(call);
        }
        if (!text.empty()) out.push_back("text " + text);
        return out;
    }
};

std::vector<std::string> textStream(const std::vector<std::string>& chunks, bool mixed,
                                    int* mixedCalls = nullptr) {
    TextStreamDelegate delegate;
    delegate.mixed = mixed;
    RellumScanner scanner(&delegate);
    for (const std::string& chunk : chunks)
        scanner.scanData(chunk);
    if (mixedCalls) *mixedCalls = delegate.mixedCalls;
    return delegate.stream();
}

TEST(ScannerTextSegments, MixedTextArrivesAsTheSamePiecesInOneCall) {
    const std::vector<std::string> chunks = {"ab\xC3\xA9"
                                             "cd\xE4\xB8\x80\xCC\x81 x\x7Fy\r\n"};
    int calls = 0;
    EXPECT_EQ(joined(chunks, &calls), piecewise(chunks));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(piecewise(chunks).size(), 7u); // five pieces, CR, LF
}

TEST(ScannerTextSegments, IllFormedAndUnfinishedCharactersEndTheRun) {
    for (const std::vector<std::string>& chunks : std::vector<std::vector<std::string>>{
             {"ab\xFF"
              "cd"},
             {"ab\xC3", "\xA9"
                        "cd"},
             {"\xE4\xB8", "\x80x\xF0\x9F", "\x98\x80y"},
             {"x\xED\xA0\x80y"}, // an encoded surrogate
             {"\x7F"
              "a\xC3\xA9"},
             {"a\x1b[31m\xC3\xA9\x1b(0qx\x1b(B"},
         }) {
        EXPECT_EQ(joined(chunks), piecewise(chunks));
    }
}

TEST(ScannerTextSegments, LongRunsAreCutAtTheDecodeLimitAsBefore) {
    std::string longRun;
    for (std::size_t i = 0; i < RellumScanner::kMaxDecodedRun + 10; ++i)
        longRun += i % 3 == 0 ? "a" : "\xCE\xB1";
    EXPECT_EQ(joined({longRun}), piecewise({longRun}));
}

// 200 pieces drawn from those given, as one string, and cut into chunks of
// 1 to 40 bytes.
struct RandomStream {
    std::string bytes;
    std::vector<std::string> chunks;
};
RandomStream randomStream(unsigned seed, const std::vector<std::string>& pieces) {
    std::mt19937 rng(seed);
    RandomStream out;
    for (int i = 0; i < 200; ++i)
        out.bytes += pieces[rng() % pieces.size()];
    for (std::size_t at = 0; at < out.bytes.size();) {
        const std::size_t n = 1 + rng() % 40;
        out.chunks.push_back(out.bytes.substr(at, n));
        at += n;
    }
    return out;
}

const std::vector<std::string> kStreamPieces = {
    "ab",       "\xC3\xA9", "\xE4\xB8\x80", "\xCC\x81", "\xF0\x9F\x98\x80", "\x7F",        "\xFF",
    "\xE4\xB8", "\r\n",     "\x1b[1m",      " ",        "\x1b]0;t\x07",     "\xED\xA0\x80"};

TEST(ScannerTextSegments, SeededRandomStreamsAndSplitsGiveTheSameCalls) {
    for (unsigned seed = 1; seed <= 50; ++seed) {
        SCOPED_TRACE(seed);
        const std::vector<std::string> chunks = randomStream(seed, kStreamPieces).chunks;
        EXPECT_EQ(joined(chunks), piecewise(chunks));
    }
}

// Whole runs as code points: the same characters between the same controls,
// DELs, ill-formed and unfinished characters, however the stream is split;
// a run of ASCII and other text is one call.
TEST(ScannerTextSegments, MixedRunsAsCodePointsCarryTheSameTextBetweenTheSameCalls) {
    int calls = 0;
    const std::vector<std::string> one = {"ab\xC3\xA9"
                                          "cd\xE4\xB8\x80\xCC\x81 x\x7Fy\r\n"};
    EXPECT_EQ(textStream(one, true, &calls), textStream(one, false));
    EXPECT_EQ(calls, 1);
    for (unsigned seed = 1; seed <= 50; ++seed) {
        SCOPED_TRACE(seed);
        const RandomStream stream = randomStream(seed, kStreamPieces);
        EXPECT_EQ(textStream(stream.chunks, true), textStream(stream.chunks, false));
        EXPECT_EQ(textStream({stream.bytes}, true), textStream({stream.bytes}, false));
    }
    std::string longRun;
    for (std::size_t i = 0; i < RellumScanner::kMaxDecodedRun + 10; ++i)
        longRun += i % 3 == 0 ? "a" : "\xCE\xB1";
    EXPECT_EQ(textStream({longRun}, true), textStream({longRun}, false));
}

} // namespace
