/*
 * Tests for the Wendle string helpers. They cover shell-style word splitting, splitting on a
 * separator string, scanning unsigned decimals, making control characters visible, writing
 * host:port notation and finding the user's home directory. Each test feeds literal input and
 * compares the result exactly, so any change in quoting, escaping or saturation rules shows up as
 * a failure here. The last test changes the HOME variable for the process and puts it back before
 * its checks.
 */
#include "Wendle/WendleFunctions.h"
#include "Wendle/WendleStrings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

using V = std::vector<std::string>;

// Spaces, tabs and newlines all separate words, and a run of them counts as a single break. Empty
// or blank-only input gives no words at all, not one empty word.
TEST(ComponentsInShellCommand, BlanksSeparateWords) {
    EXPECT_EQ(componentsInShellCommand("ls  -la\t/tmp\n"), (V{"ls", "-la", "/tmp"}));
    EXPECT_EQ(componentsInShellCommand(""), V{});
    EXPECT_EQ(componentsInShellCommand("  \t "), V{});
}

// Quoted and unquoted pieces that touch form one word. In the third case pre, then fix plus two
// spaces, then mid, then dle plus a space, then post join into "prefix  middle post". A pair of
// empty quotes still makes an empty word.
TEST(ComponentsInShellCommand, QuotesKeepBlanksAndMakeEmptyWords) {
    EXPECT_EQ(componentsInShellCommand("-fp \"john smith\" top"), (V{"-fp", "john smith", "top"}));
    EXPECT_EQ(componentsInShellCommand("a '' \"\" b"), (V{"a", "", "", "b"}));
    EXPECT_EQ(componentsInShellCommand("pre'fix  'mid\"dle \"post"), (V{"prefix  middle post"}));
}

// Inside single quotes the backslash, the double quote and the dollar sign all stay exactly as
// typed.
TEST(ComponentsInShellCommand, SingleQuotesAreLiteral) {
    EXPECT_EQ(componentsInShellCommand(R"('a\b "c" $d')"), (V{R"(a\b "c" $d)"}));
}

TEST(ComponentsInShellCommand, BackslashesInAndOutOfDoubleQuotes) {
    EXPECT_EQ(componentsInShellCommand(R"(a\ b c\"d \\)"), (V{"a b", "c\"d", "\\"}));
    // Inside double quotes a backslash escapes only a double quote, a backslash or a dollar sign,
    // so the final \n stays as a backslash and the letter n.
    EXPECT_EQ(componentsInShellCommand(R"("x\"y\\z\$w\n")"), (V{R"(x"y\z$w\n)"}));
    EXPECT_EQ(componentsInShellCommand("ab\\\ncd"), (V{"abcd"}));     // line continuation
    EXPECT_EQ(componentsInShellCommand("\"ab\\\ncd\""), (V{"abcd"})); // also inside double quotes
    // 'it' gives it, the escaped \' gives a quote, and 's' gives s, and together they make one
    // word.
    EXPECT_EQ(componentsInShellCommand("'it'\\''s'"), (V{"it's"}));   // the usual quote escape
    EXPECT_EQ(componentsInShellCommand("end\\"), (V{"end\\"}));       // lone final backslash
}

// An unclosed quote is not an error: everything up to the end of input joins the current word. A
// lone double quote therefore gives one empty word.
TEST(ComponentsInShellCommand, UnfinishedQuotesRunToTheEnd) {
    EXPECT_EQ(componentsInShellCommand("a 'b c"), (V{"a", "b c"}));
    // The trailing backslash inside the unclosed double quote is kept, like the lone final
    // backslash outside quotes.
    EXPECT_EQ(componentsInShellCommand("a \"b c\\"), (V{"a", "b c\\"}));
    EXPECT_EQ(componentsInShellCommand("\""), (V{""}));
}

// Only blanks and quotes shape the words, so semicolons, pipes, redirections and substitutions
// pass through as ordinary characters.
TEST(ComponentsInShellCommand, ShellSyntaxIsJustText) {
    EXPECT_EQ(componentsInShellCommand("a;b $(rm -rf x) `id` | c > d"),
              (V{"a;b", "$(rm", "-rf", "x)", "`id`", "|", "c", ">", "d"}));
}

// Empty pieces are dropped. For instance, "a--b----c--" split on "--" yields a, b, an empty piece,
// c and a trailing empty piece, and only a, b and c remain. An empty separator, or one longer than
// the text, leaves the whole text as one piece.
TEST(WendleComponentsSeparated, LeavesOutEmptyPieces) {
    EXPECT_EQ(wendle_componentsSeparatedByString("  a b   c ", " "), (V{"a", "b", "c"}));
    EXPECT_EQ(wendle_componentsSeparatedByString("   ", " "), V{});
    EXPECT_EQ(wendle_componentsSeparatedByString("", " "), V{});
    EXPECT_EQ(wendle_componentsSeparatedByString("a--b----c--", "--"), (V{"a", "b", "c"}));
    EXPECT_EQ(wendle_componentsSeparatedByString("a-b", ""), V{"a-b"});
    EXPECT_EQ(wendle_componentsSeparatedByString("abc", "abcd"), V{"abc"});
}

// Surrounding blanks, a single leading plus sign and leading zeros are accepted, and the largest
// 64-bit value is read exactly.
TEST(WendleScanUInteger, AcceptsPlainDecimalNumbers) {
    EXPECT_EQ(wendle_scanUInteger("0"), 0u);
    EXPECT_EQ(wendle_scanUInteger("42"), 42u);
    EXPECT_EQ(wendle_scanUInteger("  +7 "), 7u);
    EXPECT_EQ(wendle_scanUInteger("007"), 7u);
    EXPECT_EQ(wendle_scanUInteger("18446744073709551615"), UINT64_MAX);
}

// Values past the 64-bit range clamp to UINT64_MAX instead of failing or wrapping, even with
// thousands of digits.
TEST(WendleScanUInteger, SaturatesHugeNumbers) {
    EXPECT_EQ(wendle_scanUInteger("18446744073709551616"), UINT64_MAX);
    EXPECT_EQ(wendle_scanUInteger(std::string(5000, '9')), UINT64_MAX);
}

// Signs other than a single plus, hex prefixes, fractions, inner blanks and stray letters all give
// an empty optional, and the streamed text names the case that failed.
TEST(WendleScanUInteger, RejectsEverythingElse) {
    for (const char* text : {"", " ", "+", "-1", "1a", "a1", "1 2", "0x10", "1.5", "++1", "1:2"})
        EXPECT_FALSE(wendle_scanUInteger(text).has_value()) << text;
}

TEST(WendleVisibleControls, ShowsEveryControlButLineFeedAndTab) {
    // Printable text, wide and combining characters included, is unchanged.
    EXPECT_EQ(wendle_visibleControls("plain \xe4\xb8\xad e\xcc\x81 {}\n\tx"),
              "plain \xe4\xb8\xad e\xcc\x81 {}\n\tx");
    // C0 in caret notation, ESC and DEL among them.
    EXPECT_EQ(wendle_visibleControls("\x1b[?1049h\r\a\x7f"), "^[[?1049h^M^G^?");
    // The explicit length of 3 is needed because a C string starting with NUL would otherwise make
    // an empty std::string.
    EXPECT_EQ(wendle_visibleControls(std::string("\0\x01\x1f", 3)), "^@^A^_");
    // C1 as the ESC sequence it stands for: CSI, OSC, NEL.
    EXPECT_EQ(wendle_visibleControls("\xc2\x9b"
                                     "2J\xc2\x9d"
                                     "0;t\xc2\x85"),
              "^[[2J^[]0;t^[E");
    // Malformed UTF-8 (a lone 8-bit CSI among it) cannot act either.
    EXPECT_EQ(wendle_visibleControls("a\x9b"
                                     "2J\xff\xc2"),
              "a\xEF\xBF\xBD"
              "2J\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(wendle_visibleControls(""), "");
}

// Host names and IPv4 addresses are written as they are, while IPv6 literals, including one with a
// zone suffix, are bracketed. Input that is already bracketed gets no second pair.
TEST(WendleGetHostNotation, BracketsIPv6Literals) {
    EXPECT_EQ(WendleGetHostNotation("example.org", 22), "example.org:22");
    EXPECT_EQ(WendleGetHostNotation("10.0.0.1", 2222), "10.0.0.1:2222");
    EXPECT_EQ(WendleGetHostNotation("::1", 22), "[::1]:22");
    EXPECT_EQ(WendleGetHostNotation("fe80::1%eth0", 65535), "[fe80::1%eth0]:65535");
    EXPECT_EQ(WendleGetHostNotation("[::1]", 22), "[::1]:22"); // not bracketed twice
}

// HOME is pointed at a bogus path, yet the result must still equal the pw_dir field from the
// password database.
TEST(WendleGetUserRealHomePath, ComesFromThePasswordDatabaseNotHome) {
    passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    std::string expected = entry->pw_dir;
    const char* old = std::getenv("HOME");
    // The value is copied because the pointer returned by getenv may not stay valid after setenv.
    std::string saved = old ? old : "";
    setenv("HOME", "/nonexistent/elsewhere", 1);
    std::string home = WendleGetUserRealHomePath();
    // HOME is restored before any check runs. If it was unset at the start, it is unset again
    // rather than set to empty.
    if (old)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
    EXPECT_EQ(home, expected);
    EXPECT_NE(home, "/nonexistent/elsewhere");
}

} // namespace
