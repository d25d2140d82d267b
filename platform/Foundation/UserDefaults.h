#pragma once

#include "Foundation/Error.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

// The user-defaults store: one JSON object per application in one file. There
// is one store per file in the process, so every preferences object that asks
// for the same file shares every value and sees every write at once. Each
// change rewrites the whole file atomically (temporary file, fsync, rename),
// mode 0600; a path that is a symbolic link is written through: the file
// replaced is the link's target, beside which the temporary file is made, and
// the link stays. Missing folders are made 0700. A write that fails leaves the
// previous file whole, keeps the value in memory, logs a warning and returns
// false with an error; the next write tries again with every value.
//
// A file that cannot be read is never written over: the store starts empty
// and keeps every change of this run in memory only (writes fail with an
// error). A damaged file (not a JSON object) is renamed aside and the store
// starts empty; should that rename fail, it is left alone the same way. Each
// case is logged and posted as a UserNotice. Thread-safe.
class UserDefaults {
public:
    static constexpr const char* ErrorDomain = "OrvikUserDefaultsErrorDomain";

    // $XDG_CONFIG_HOME/<application>/defaults.json ($HOME/.config when unset).
    static std::string defaultPathForApplication(const std::string& application);
    // The application's store: the path set by setStandardUserDefaultsPath, else
    // that of the application named by setStandardApplicationName ("orvik").
    static std::shared_ptr<UserDefaults> standardUserDefaults();
    static void setStandardApplicationName(const std::string& application);
    // Redirects standardUserDefaults (tests, a portable profile). Empty resets.
    static void setStandardUserDefaultsPath(const std::string& path);
    // The shared store of one file.
    static std::shared_ptr<UserDefaults> userDefaultsWithPath(const std::string& path);

    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const std::string& path() const { return path_; }

    // nullopt when the key has no value.
    std::optional<nlohmann::json> objectForKey(const std::string& key) const;
    // A null value removes the key.
    bool setObject(const std::string& key, const nlohmann::json& value, Error* error = nullptr);
    bool removeObjectForKey(const std::string& key, Error* error = nullptr);

    // Absent or unsuitable values read as false, 0, 0.0 and nullopt; numbers and
    // booleans read as each other (true is 1).
    bool boolForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    bool setBool(const std::string& key, bool value, Error* error = nullptr);
    bool setInteger(const std::string& key, std::int64_t value, Error* error = nullptr);
    bool setDouble(const std::string& key, double value, Error* error = nullptr);
    bool setString(const std::string& key, const std::string& value, Error* error = nullptr);

    // Every stored value, as one object.
    nlohmann::json dictionaryRepresentation() const;

    // Tells the user (a UserNotice) that a change of `what` ("the servers")
    // was not saved, and why: once per run for each thing and cause, not at
    // every failed save. Nothing when this run writes nothing at all: that
    // was told when the store was read.
    void noticeUnsaved(const std::string& what, const Error& error);

private:
    explicit UserDefaults(std::string path);
    void load();
    void keepUnread(const std::string& reason);
    bool writeLocked(Error* error);

    const std::string path_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    // Why nothing may be written this run; empty when writes are allowed.
    std::string readOnlyReason_;
    // What noticeUnsaved has told, by thing and error code.
    std::set<std::pair<std::string, long>> unsavedNoticed_;
};
