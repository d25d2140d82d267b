/*
 * Turns a login item on or off as a desktop entry file in the user's autostart folder. entryPath
 * checks the identifier and builds the file's path. setEnabled deletes that file, or builds the
 * entry's text with an escaped Name and Exec and writes it atomically after creating the folder.
 * isEnabled only checks whether a regular file is at that path.
 */
#include "Halvex/HalvexLoginItem.h"

#include "Foundation/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Returns false so callers can write `return fail(...)`; a null error pointer just skips the
// report.
bool fail(Error* error, long code, std::string text) {
    if (error) *error = Error(HalvexLoginItem::ErrorDomain, code, std::move(text));
    return false;
}

// A desktop-entry string value: no line breaks, backslashes escaped.
bool hasControlCharacters(const std::string& text) {
    // Bytes below 0x20 and DEL count; bytes of 0x80 and up, as in UTF-8 text, pass.
    for (unsigned char ch : text)
        if (ch < 0x20 || ch == 0x7F) return true;
    return false;
}
} // namespace

std::string HalvexLoginItem::autostartDirectory() {
    std::string base;
    // XDG_CONFIG_HOME is used only when it is an absolute path. Otherwise the folder is
    // $HOME/.config, or /tmp/.config when HOME is unset or empty; HOME=/home/u gives
    // /home/u/.config/autostart.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp").append("/.config");
    }
    return base.append("/autostart");
}

std::string HalvexLoginItem::entryPath(const std::string& identifier) {
    // An empty result means the identifier is refused. Empty, ".", "..", any slash or a control
    // byte would escape the folder or break the file name; "app" becomes <folder>/app.desktop.
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find('/') != std::string::npos || hasControlCharacters(identifier))
        return {};
    return autostartDirectory().append("/").append(identifier).append(".desktop");
}

// Two passes. For /a b\c the space forces quoting, and the backslash is escaped inside the quotes,
// giving "/a b\\c"; the second pass doubles each backslash again, giving "/a b\\\\c". /x%y has no
// reserved character and only becomes /x%%y.
std::string HalvexLoginItem::execValue(const std::string& executable) {
    // Arguments with reserved characters are double-quoted, and inside the
    // quotes ", `, $ and \ are escaped with a backslash; then the whole value
    // is a string value, whose backslashes are escaped again. % is doubled.
    static constexpr std::string_view reserved = " \t\"'\\><~|&;$*?#()`";
    std::string quoted;
    if (executable.find_first_of(reserved) == std::string::npos) {
        quoted = executable;
    } else {
        quoted = "\"";
        for (char ch : executable) {
            if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') quoted += '\\';
            quoted += ch;
        }
        quoted += '"';
    }
    std::string value;
    for (char ch : quoted) {
        if (ch == '\\')
            value += "\\\\";
        else if (ch == '%')
            value += "%%";
        else
            value += ch;
    }
    return value;
}

bool HalvexLoginItem::setEnabled(const std::string& identifier, const std::string& name,
                                 const std::string& executable, bool enabled, Error* error) {
    const std::string path = entryPath(identifier);
    if (path.empty())
        return fail(error, ErrorInvalidIdentifier,
                    std::string("\"").append(identifier).append("\" is not a valid login item identifier."));
    if (!enabled) {
        // A missing file already means disabled, so disabling twice succeeds.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return fail(
                error, ErrorRemoveFailed,
                std::string("Couldn't remove ").append(path).append(": ").append(std::strerror(errno)));
        return true;
    }
    // Only enabling needs a program: it must be an absolute path without control bytes.
    if (executable.empty() || executable.front() != '/' || hasControlCharacters(executable))
        return fail(error, ErrorInvalidExecutable,
                    std::string("\"").append(executable).append("\" is not a program path."));

    // Control bytes become spaces so Name stays on one line; backslashes are then doubled, but %
    // is left alone, unlike in Exec.
    std::string displayName = name.empty() ? identifier : name;
    for (char& ch : displayName)
        if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
    std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=";
    for (char ch : displayName) {
        if (ch == '\\')
            entry += "\\\\";
        else
            entry += ch;
    }
    entry.append("\nExec=").append(execValue(executable)).append("\nX-GNOME-Autostart-enabled=true\n");

    // Both helpers return an errno-style code, zero on success, which feeds strerror.
    if (int err = createPrivateFolders(autostartDirectory()); err != 0)
        return fail(error, ErrorWriteFailed,
                    std::string("Couldn't create ")
                        .append(autostartDirectory())
                        .append(": ")
                        .append(std::strerror(err)));
    if (int err = writeFileAtomically(path, entry, 0644); err != 0)
        return fail(error, ErrorWriteFailed,
                    std::string("Couldn't write ").append(path).append(": ").append(std::strerror(err)));
    return true;
}

bool HalvexLoginItem::isEnabled(const std::string& identifier) {
    const std::string path = entryPath(identifier);
    std::error_code ec;
    // The error_code overload makes a missing or unreadable path read as false instead of
    // throwing.
    return !path.empty() && fs::is_regular_file(path, ec);
}
