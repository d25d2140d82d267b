/*
 * Keeps one preference store per normalised path, loaded once from a file holding a JSON object
 * and written back whole after every change. userDefaultsWithPath creates and loads each store
 * under the registry mutex; setters change values_ under the store's own mutex, then call
 * writeLocked, which follows symbolic links and replaces the target atomically with mode 0600,
 * making private folders when the write finds none. A file that could not be read, or was damaged
 * and could not be moved aside, sets readOnlyReason_: changes then stay in memory and every write
 * fails with EACCES. Getters convert the stored JSON to the asked type, answering false, zero or
 * nullopt otherwise.
 */
#include "Foundation/UserDefaults.h"

#include "Foundation/AtomicFile.h"
#include "Foundation/Log.h"
#include "Foundation/RegularFile.h"
#include "Foundation/UserNotices.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Guards the registry, gStandardPath and gApplication.
std::mutex gRegistryMutex;
// Stores are never removed, so each one lives until the process ends and every caller for the same
// path shares it.
std::map<std::string, std::shared_ptr<UserDefaults>>& registry() {
    static std::map<std::string, std::shared_ptr<UserDefaults>> stores;
    return stores;
}
std::string gStandardPath;
// Far more than any list of servers and known hosts; a larger file is not read.
constexpr std::size_t kMaxFileSize = std::size_t(256) << 20;
std::string gApplication = "orvik";

// Lexical only, with no links resolved: with the working folder /home/u, "x/../d.json" and
// "d.json" both give the key "/home/u/d.json". If absolute() fails, the path is normalised as
// given.
std::string normalisedPath(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) p = path;
    return p.lexically_normal().string();
}

Error ioError(int err, const std::string& what, const std::string& path) {
    return Error(UserDefaults::ErrorDomain, err, what + " " + path + ": " + std::strerror(err),
                 "Check that the folder exists, is writable and that the disk is not full.");
}

// The file a write replaces: the end of the chain of symbolic links at
// `path` (the path itself when it is no link or does not exist), so that a
// store kept elsewhere through a link is updated there and the link stays.
int linkTarget(const std::string& path, std::string& target) {
    // A relative link is resolved against the folder of the link: /c/d.json pointing at
    // ../e/d.json gives /c/../e/d.json. After 40 hops the chain counts as a loop (ELOOP).
    fs::path current(path);
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // A path that lstat cannot see, such as a missing file, ends the chain; the write then
        // creates it there.
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = current.string();
            return 0;
        }
        std::error_code ec;
        const fs::path next = fs::read_symlink(current, ec);
        if (ec) return ec.value();
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return ELOOP;
}

} // namespace

std::string UserDefaults::defaultPathForApplication(const std::string& application) {
    std::string base;
    // XDG_CONFIG_HOME counts only when absolute. Otherwise, with HOME=/home/u and application
    // "orvik", the result is /home/u/.config/orvik/defaults.json; an unset or empty HOME falls
    // back to /tmp.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.config";
    }
    return base + "/" + application + "/defaults.json";
}

std::shared_ptr<UserDefaults> UserDefaults::standardUserDefaults() {
    std::string path;
    {
        std::lock_guard lock(gRegistryMutex);
        // The lock is released before userDefaultsWithPath takes the same non-recursive mutex
        // again.
        path = gStandardPath.empty() ? defaultPathForApplication(gApplication) : gStandardPath;
    }
    return userDefaultsWithPath(path);
}

void UserDefaults::setStandardApplicationName(const std::string& application) {
    std::lock_guard lock(gRegistryMutex);
    gApplication = application.empty() ? "orvik" : application;
}

void UserDefaults::setStandardUserDefaultsPath(const std::string& path) {
    std::lock_guard lock(gRegistryMutex);
    gStandardPath = path;
}

std::shared_ptr<UserDefaults> UserDefaults::userDefaultsWithPath(const std::string& path) {
    const std::string key = normalisedPath(path);
    std::lock_guard lock(gRegistryMutex);
    // operator[] inserts an empty pointer for a new key. Because load runs under the registry
    // lock, a second caller for the same path waits and receives the already loaded store.
    auto& store = registry()[key];
    if (!store) {
        store.reset(new UserDefaults(key));
        store->load();
    }
    return store;
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {}

void UserDefaults::load() {
    int err = 0;
    auto text = readRegularFile(path_, kMaxFileSize, &err);
    if (!text) {
        // Nothing stored yet is the one failure that starts empty and writable.
        if (err != ENOENT)
            keepUnread(err == EISDIR   ? "it is a folder"
                       : err == EINVAL ? "it is not a regular file"
                                       : std::strerror(err));
        return;
    }
    // With exceptions off, a syntax error yields a discarded value; valid JSON that is not an
    // object, such as an array, is treated as damaged too.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
        values_ = std::move(parsed);
        return;
    }
    // Never let the next write replace a damaged file unseen: keep it aside.
    auto stamp =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::string aside = path_ + ".damaged-" + std::to_string(stamp);
    // Once the file is moved aside, values_ stays empty and writable, so the next write creates a
    // fresh file at path_.
    if (::rename(path_.c_str(), aside.c_str()) == 0) {
        Log::warning("Preferences {} are not a JSON object; kept aside as {}", path_, aside);
        UserNotices::post({"The preferences were damaged and have been set aside",
                           "\u201c" + path_ + "\u201d did not hold valid preferences. It was kept as \u201c" +
                               aside + "\u201d, and the application starts with empty preferences."});
        return;
    }
    const std::string reason = std::strerror(errno);
    Log::warning("Preferences {} are not a JSON object and couldn't be kept aside: {}", path_, reason);
    readOnlyReason_ = "they are damaged and could not be kept aside (" + reason + ")";
    UserNotices::post({"The preferences are damaged",
                       "\u201c" + path_ +
                           "\u201d does not hold valid preferences and could not be set aside (" + reason +
                           "). It is left as it is, and changes made now are not saved."});
}

void UserDefaults::keepUnread(const std::string& reason) {
    // What could not be read is never written over: this run keeps its
    // changes in memory only.
    readOnlyReason_ = "they could not be read (" + reason + ")";
    Log::warning(
        "Couldn't read preferences {} ({}); they are left as they are and nothing is saved over them", path_,
        reason);
    UserNotices::post({"The preferences could not be read",
                       "\u201c" + path_ + "\u201d could not be read (" + reason +
                           "). It is left as it is, and changes made now are not saved. Make the file "
                           "readable, then start again."});
}

// Runs with mutex_ held by the caller. values_ has already changed by then, so a failure here
// leaves the change in memory only.
bool UserDefaults::writeLocked(Error* error) {
    if (!readOnlyReason_.empty()) {
        if (error)
            *error = Error(ErrorDomain, EACCES,
                           "Preferences " + path_ + " are not saved: " + readOnlyReason_ + ".",
                           "They are left as they are; nothing is saved until the next start.");
        return false;
    }
    std::string target;
    const char* step = "follow the link of";
    int err = linkTarget(path_, target);
    if (err == 0) {
        const std::string data = values_.dump(2) + "\n";
        // step is overwritten by writeFileAtomically only on failure, so it names the step that
        // failed.
        err = writeFileAtomically(target, data, 0600, &step);
        // The folder is made only when it is missing (the first write, or
        // removed since), not checked before every write.
        const std::string dir = fs::path(target).parent_path().string();
        // mkstemp fails with ENOENT when the folder is missing, which is what triggers the one
        // retry. A bare file name has no folder part, so it is not retried.
        if (err == ENOENT && !dir.empty()) {
            err = createPrivateFolders(dir);
            if (err != 0)
                step = "make the folder of";
            else
                err = writeFileAtomically(target, data, 0600, &step);
        }
    }
    if (err != 0) {
        Error e = ioError(err, std::string("Couldn't ") + step + " preferences", path_);
        Log::warning("{}", e.localizedDescription);
        if (error) *error = std::move(e);
        return false;
    }
    return true;
}

std::optional<nlohmann::json> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

bool UserDefaults::setObject(const std::string& key, const nlohmann::json& value, Error* error) {
    std::lock_guard lock(mutex_);
    // JSON null means removal, so a null can never be stored. The file is rewritten even when the
    // key was absent.
    if (value.is_null()) {
        values_.erase(key);
    } else {
        values_[key] = value;
    }
    return writeLocked(error);
}

bool UserDefaults::removeObjectForKey(const std::string& key, Error* error) {
    return setObject(key, nullptr, error);
}

bool UserDefaults::boolForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
    if (v->is_number()) return v->get<double>() != 0.0;
    return false;
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return 0;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        // An unsigned value above the int64 maximum answers 0 instead of wrapping: 2^63 gives 0.
        return std::in_range<std::int64_t>(u) ? static_cast<std::int64_t>(u) : 0;
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number()) {
        double d = v->get<double>();
        // The ±9.2e18 bound keeps the cast inside int64, whose maximum is about 9.223e18.
        // Fractions truncate toward zero (2.9 gives 2, -2.9 gives -2), and NaN fails both
        // comparisons, giving 0.
        return d >= -9.2e18 && d <= 9.2e18 ? static_cast<std::int64_t>(d) : 0;
    }
    return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return 0.0;
    if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
    // is_number also covers integers, which convert to double.
    if (v->is_number()) return v->get<double>();
    return 0.0;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

bool UserDefaults::setBool(const std::string& key, bool value, Error* error) {
    return setObject(key, value, error);
}
bool UserDefaults::setInteger(const std::string& key, std::int64_t value, Error* error) {
    return setObject(key, value, error);
}
bool UserDefaults::setDouble(const std::string& key, double value, Error* error) {
    return setObject(key, value, error);
}
bool UserDefaults::setString(const std::string& key, const std::string& value, Error* error) {
    return setObject(key, value, error);
}

nlohmann::json UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    return values_;
}

void UserDefaults::noticeUnsaved(const std::string& what, const Error& error) {
    {
        std::lock_guard lock(mutex_);
        // A notice is posted only the first time a given pair of what and error code is recorded
        // in this store. A read-only store stays silent, since load already posted its notice. The
        // post itself happens outside the lock.
        if (!readOnlyReason_.empty() || !unsavedNoticed_.emplace(what, error.code).second) return;
    }
    std::string text = error.localizedDescription;
    if (!text.empty() && text.back() != '.') text += '.';
    if (!error.recoverySuggestion.empty()) text += " " + error.recoverySuggestion;
    text += " The change is kept while the application runs, and the next change tries to save again; "
            "what was saved before is left as it was.";
    UserNotices::post({"The " + what + " could not be saved", std::move(text)});
}
