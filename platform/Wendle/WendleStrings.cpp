/*
 * Provides text helpers: shell-style word splitting, splitting at a separator, strict parsing of
 * an unsigned decimal, and turning control characters and malformed UTF-8 in peer text into
 * visible characters. Each makes one forward pass over a string_view, builds new strings and
 * touches no shared state.
 */
#include "Wendle/WendleStrings.h"

#include <limits>

namespace {
// Only space, tab and newline count; a carriage return is an ordinary word character.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}
} // namespace

std::vector<std::string> componentsInShellCommand(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    // inWord is kept apart from word.empty() so that a quoted empty word such as "" is still
    // pushed.
    bool inWord = false;
    std::size_t i = 0;
    const std::size_t n = command.size();
    while (i < n) {
        char c = command[i];
        if (isBlank(c)) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            ++i;
        } else if (c == '\\') {
            if (i + 1 >= n) { // a final lone backslash stays
                word += c;
                inWord = true;
                ++i;
            } else if (command[i + 1] == '\n') { // line continuation
                // Both characters are skipped without ending the word, so the text on either side
                // joins into one word.
                i += 2;
            } else {
                word += command[i + 1];
                inWord = true;
                i += 2;
            }
        } else if (c == '\'') {
            inWord = true;
            std::size_t end = command.find('\'', i + 1);
            // An unterminated quote takes the rest of the text, and i becomes n + 1, which ends
            // the loop.
            if (end == std::string_view::npos) end = n;
            word.append(command.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (c == '"') {
            inWord = true;
            ++i;
            while (i < n && command[i] != '"') {
                if (command[i] == '\\' && i + 1 < n) {
                    char e = command[i + 1];
                    if (e == '\n') {
                        i += 2;
                        continue;
                    }
                    // Before any other character, the backslash is kept along with that character
                    // by the general append below.
                    if (e == '$' || e == '`' || e == '"' || e == '\\') {
                        word += e;
                        i += 2;
                        continue;
                    }
                }
                word += command[i++];
            }
            // When the quote is unfinished, i goes past n and the outer loop ends.
            ++i; // the closing quote, if any
        } else {
            word += c;
            inWord = true;
            ++i;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

std::vector<std::string> wendle_componentsSeparatedByString(std::string_view text,
                                                            std::string_view separator) {
    std::vector<std::string> pieces;
    if (separator.empty()) {
        if (!text.empty()) pieces.emplace_back(text);
        return pieces;
    }
    std::size_t start = 0;
    // The `<=` lets the piece after the last separator be taken; start then passes the size. For
    // example, "a,,b" split at "," gives "a" and "b".
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + separator.size();
    }
    return pieces;
}

std::optional<std::uint64_t> wendle_scanUInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    if (i < text.size() && text[i] == '+') ++i;
    std::size_t digits = 0;
    std::uint64_t value = 0;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        unsigned d = static_cast<unsigned>(text[i] - '0');
        // value > (max - d) / 10 holds exactly when value * 10 + d would exceed max, so the test
        // itself cannot overflow, and once at max the value stays there.
        value = value > (max - d) / 10 ? max : value * 10 + d;
    }
    if (digits == 0) return std::nullopt;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    // Any other trailing character, such as a sign or a letter, rejects the whole text.
    if (i != text.size()) return std::nullopt;
    return value;
}

std::string wendle_visibleControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            // ASCII controls other than newline and tab become caret pairs: 0x01 gives "^A", 0x1B
            // gives "^[" and 0x7F gives "^?".
            if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) {
                out.push_back(char(c));
            } else {
                out.push_back('^');
                out.push_back(c == 0x7F ? '?' : char(c + 0x40));
            }
            ++i;
            continue;
        }
        // The lead byte gives the sequence length; a stray continuation byte or 0xF8 to 0xFF gives
        // 0, which marks it malformed.
        std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three and 0x07
        // for four.
        char32_t cp = len ? char32_t(c & (0x7F >> len)) : 0;
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // Overlong forms, values past U+10FFFF and surrogate values are rejected.
        if (ok && (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out.append("\xEF\xBF\xBD");
            // Only the lead byte is replaced and skipped, so each following byte is judged again
            // on its own.
            ++i;
            continue;
        }
        // Decoded values are at least 0x80 here, so this catches C1, 0x80 to 0x9F, shown as ESC
        // plus the value less 0x40: U+009B becomes "^[[".
        if (cp <= 0x9F) {
            out.append("^[");
            out.push_back(char(cp - 0x40));
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}
