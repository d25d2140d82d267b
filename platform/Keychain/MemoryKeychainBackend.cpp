/*
 * Keeps keychain items in one map, with every public method holding the same mutex for its whole
 * body, so calls from several threads see each change whole. Writes and reads fail while the test
 * switches are on.
 */
#include "Keychain/MemoryKeychainBackend.h"

#include "Foundation/Error.h"

namespace {
void refuse(Error* error) {
    if (error) *error = Error("Orvik.Keychain", 1, "The keychain refused the change.");
}
} // namespace

std::optional<std::string> MemoryKeychainBackend::get(const KeychainItemKey& key, Error* error) {
    std::lock_guard lock(mutex_);
    // Only get() checks this switch; attributes() still answers while reads fail.
    if (failReads_) {
        if (error)
            *error = Error("Orvik.Keychain", 3, "The keychain item could not be read.",
                           "The keychain could not be reached.");
        return std::nullopt;
    }
    auto it = items_.find(key);
    // A missing key gives nullopt without touching error.
    if (it == items_.end()) return std::nullopt;
    return it->second.secret;
}

bool MemoryKeychainBackend::set(const KeychainItemKey& key, std::string_view secret, const std::string& label,
                                const std::string& description, Error* error) {
    std::lock_guard lock(mutex_);
    if (failWrites_) {
        refuse(error);
        return false;
    }
    // operator[] creates the item when the key is new, so set() both adds and overwrites.
    Item& item = items_[key];
    item.secret = std::string(secret);
    item.attributes.label = label;
    item.attributes.description = description;
    // The reference is given once per key and kept on overwrite: new keys get "memory/1", then
    // "memory/2". A removed key set again gets a fresh number, since nextRef_ only grows.
    if (item.attributes.persistentRef.empty())
        item.attributes.persistentRef = "memory/" + std::to_string(nextRef_++);
    return true;
}

std::optional<KeychainItemAttributes> MemoryKeychainBackend::attributes(const KeychainItemKey& key, Error*) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key);
    if (it == items_.end()) return std::nullopt;
    return it->second.attributes;
}

bool MemoryKeychainBackend::remove(const KeychainItemKey& key, Error* error) {
    std::lock_guard lock(mutex_);
    if (failWrites_) {
        refuse(error);
        return false;
    }
    // Removing a key that is absent still succeeds.
    items_.erase(key);
    return true;
}

void MemoryKeychainBackend::setFailWrites(bool fail) {
    std::lock_guard lock(mutex_);
    failWrites_ = fail;
}

void MemoryKeychainBackend::setFailReads(bool fail) {
    std::lock_guard lock(mutex_);
    failReads_ = fail;
}

std::map<KeychainItemKey, MemoryKeychainBackend::Item> MemoryKeychainBackend::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}
