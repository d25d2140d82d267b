#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "Keychain/KeychainBackend.h"

// Keychain items in the desktop's Secret Service (gnome-keyring, KWallet),
// in the default collection, under two schemas of our own:
// "org.orvik.InternetPassword" (server, port, protocol, account) and
// "org.orvik.GenericPassword" (service, account). Each item also carries a
// "description" attribute naming its kind.
//
// Threads: calls are safe from any thread. Each one runs on the backend's own
// keychain thread through libsecret's asynchronous calls, so that calls never
// wait for one another (one stuck behind a keyring prompt holds up no other),
// and the caller waits for its answer at most `timeout`: then the call is
// cancelled (which closes its prompt) and fails. A caller on the main thread
// keeps the main queue running while it waits (MainQueue::runUntil), so the
// window goes on drawing and pages go on working.
class SecretServiceKeychainBackend : public KeychainBackend {
public:
    static constexpr std::chrono::milliseconds DefaultTimeout{std::chrono::seconds(30)};
    // The code of the error of a call that got no answer within the time-out
    // (domain "Orvik.Keychain").
    static constexpr long TimedOutError = -2;

    explicit SecretServiceKeychainBackend(std::chrono::milliseconds timeout = DefaultTimeout);
    ~SecretServiceKeychainBackend() override;

    std::optional<std::string> get(const KeychainItemKey& key, Error* error) override;
    bool set(const KeychainItemKey& key, std::string_view secret, const std::string& label,
             const std::string& description, Error* error) override;
    std::optional<KeychainItemAttributes> attributes(const KeychainItemKey& key, Error* error) override;
    bool remove(const KeychainItemKey& key, Error* error) override;

    class Call;

private:
    class Thread;
    // Starts the call on the keychain thread and waits for it as described
    // above; false when it timed out (and was cancelled).
    bool perform(const std::shared_ptr<Call>& call);
    Thread& thread();

    const std::chrono::milliseconds timeout_;
    std::once_flag started_;
    std::unique_ptr<Thread> thread_;
};
