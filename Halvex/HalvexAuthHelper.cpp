/*
 * Makes and uses one keychain item per secret: a server login's password, its keyboard-interactive
 * answers, or a private key's passphrase. The factories choose the keychain, account, kind and
 * label. The stored value is then read and written only through token() and setToken().
 * answersAtIndex and addAnswers treat that value as a JSON array of rounds, each an array of
 * strings. dictionaryValue turns an item into a backup record, and
 * restoreKeychainItemWithDictionary checks a record and writes it back through makeWithServer and
 * setToken.
 */
#include "Halvex/HalvexAuthHelper.h"

#include "Foundation/Error.h"
#include "Halvex/HalvexPrivateKeyModel.h"

// The helper keeps its own copy of the keychain with the kind and label set on it; account_ names
// the item within that keychain.
HalvexAuthHelper::HalvexAuthHelper(Keychain keychain, std::string account, AuthMethod method,
                                   const std::string& kind, const std::string& label)
    : keychain_(keychain.attributes(kind).label(label)), account_(std::move(account)), authMethod_(method) {}

std::optional<HalvexAuthHelper> HalvexAuthHelper::makeWithServer(const std::string& server,
                                                                 std::uint16_t port, const std::string& user,
                                                                 bool interactive,
                                                                 std::shared_ptr<KeychainBackend> backend) {
    std::string hostPort = KeychainURL::hostForURL(server) + ":" + std::to_string(port);
    auto keychain = Keychain::forServer("ssh://" + hostPort, Keychain::ProtocolType::SSH, std::move(backend));
    if (!keychain) return std::nullopt;
    std::optional<HalvexAuthHelper> helper;
    if (interactive) {
        // The interactive item lives in the same server keychain as the password item, so its
        // account wraps the user in brackets and adds a fixed suffix to keep the two apart: user
        // "u" gives "[u](" then the suffix then ")".
        std::string account = "[" + user + "](" + interactiveAccountSuffix + ")";
        helper.emplace(
            HalvexAuthHelper(*keychain, account, Interactive, interactiveKind, hostPort + " " + account));
    } else {
        helper.emplace(
            HalvexAuthHelper(*keychain, user, Password, passwordKind, hostPort + " (" + user + ")"));
    }
    // Only server items get user_; dictionaryValue writes it into password and interactive
    // records.
    helper->user_ = user;
    return helper;
}

std::optional<HalvexAuthHelper>
HalvexAuthHelper::makeWithPrivateKey(const HalvexPrivateKeyModel& key,
                                     std::shared_ptr<KeychainBackend> backend) {
    // The key_id is the account, so a key without one has no item.
    if (key.key_id().empty()) return std::nullopt;
    return HalvexAuthHelper(Keychain::forService(identityService, std::move(backend)), key.key_id(),
                            PublicKey, identityKind, key.key_name() + " (" + key.key_id() + ")");
}

std::string HalvexAuthHelper::token(Error* readError) const {
    // A missing item and an unreadable one both give an empty string; only readError tells them
    // apart.
    return keychain_.get(account_, readError).value_or(std::string());
}

bool HalvexAuthHelper::setToken(const std::string& value, Error* error) const {
    // An empty value writes nothing, so an item is emptied with deleteItem, not setToken.
    if (value.empty()) return true;
    return keychain_.set(value, account_, error);
}

std::optional<std::string> HalvexAuthHelper::persistentRef() const {
    auto attributes = keychain_.itemAttributes(account_);
    if (!attributes) return std::nullopt;
    return attributes->persistentRef;
}

namespace {
// The stored rounds, or an empty array when the token is not a JSON array.
nlohmann::json storedRounds(const std::string& token) {
    if (token.empty()) return nlohmann::json::array();
    // Parsing with exceptions off yields a discarded value on malformed text, which then fails the
    // is_array test.
    nlohmann::json parsed = nlohmann::json::parse(token, nullptr, false);
    return parsed.is_array() ? parsed : nlohmann::json::array();
}
} // namespace

std::optional<std::vector<std::string>> HalvexAuthHelper::answersAtIndex(std::size_t index,
                                                                         Error* readError) const {
    std::string stored = token(readError);
    if (stored.empty()) return std::nullopt;
    nlohmann::json rounds = nlohmann::json::parse(stored, nullptr, false);
    // For stored [["a"],[]], index 1 gives an empty vector while index 2 gives nullopt.
    if (!rounds.is_array() || index >= rounds.size() || !rounds[index].is_array()) return std::nullopt;
    std::vector<std::string> answers;
    for (const nlohmann::json& answer : rounds[index]) {
        // Only text can be typed back into a prompt.
        if (!answer.is_string()) return std::nullopt;
        answers.push_back(answer.get<std::string>());
    }
    return answers;
}

bool HalvexAuthHelper::addAnswers(const std::vector<std::string>& answers, std::size_t index,
                                  Error* error) const {
    Error readError;
    const std::string stored = token(&readError);
    // A missing item leaves readError's domain empty, so writing goes on from no rounds; only a
    // failed read stops here.
    if (!readError.domain.empty()) {
        // Rounds that could not be read are not replaced by empty ones.
        if (error) *error = readError;
        return false;
    }
    nlohmann::json rounds = storedRounds(stored);
    // For stored [["x"]] and index 3, two empty rounds are appended, then the answers, giving four
    // rounds.
    while (rounds.size() < index)
        rounds.push_back(nlohmann::json::array());
    if (rounds.size() == index)
        rounds.push_back(answers);
    else
        rounds[index] = answers;
    std::string text;
    try {
        text = rounds.dump();
    } catch (const nlohmann::json::exception& e) {
        // Answers that are not UTF-8 cannot be written as JSON.
        if (error) *error = Error("Orvik.Keychain", 2, "The answers could not be stored.", e.what());
        return false;
    }
    return setToken(text, error);
}

bool HalvexAuthHelper::deleteItem(Error* error) const {
    return keychain_.remove(account_, error);
}

nlohmann::json HalvexAuthHelper::dictionaryValue() const {
    nlohmann::json record = nlohmann::json::object();
    switch (authMethod_) {
    case Password:
    case Interactive:
        record["type"] = authMethod_ == Password ? "password" : "interactive";
        // A keychain without a server gives an empty host and port 0.
        record["server"] = keychain_.server() ? keychain_.server()->host() : std::string();
        record["port"] = keychain_.server() ? keychain_.server()->port().value_or(0) : 0;
        record["user"] = user_.value_or(std::string());
        // A token that cannot be read goes into the record as an empty string, with no error kept.
        record["token"] = token();
        break;
    case PublicKey:
        record["type"] = "publickey";
        // Key records carry the identity service and the key_id account instead of server fields.
        record["service"] = keychain_.service();
        record["account"] = account_;
        record["token"] = token();
        break;
    }
    return record;
}

bool HalvexAuthHelper::tryUpdateKeychainWithDictionary(const nlohmann::json& record, Error* error,
                                                       std::shared_ptr<KeychainBackend> backend) {
    return restoreKeychainItemWithDictionary(record, error, std::move(backend)) != RestoreResult::failed;
}

HalvexAuthHelper::RestoreResult
HalvexAuthHelper::restoreKeychainItemWithDictionary(const nlohmann::json& record, Error* error,
                                                    std::shared_ptr<KeychainBackend> backend) {
    if (!record.is_object()) return RestoreResult::skipped;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = record.find(key);
        if (it == record.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto type = text("type");
    // Key passphrases are never restored from a backup.
    if (!type || (*type != "password" && *type != "interactive")) return RestoreResult::skipped;
    auto port = record.find("port");
    auto server = text("server");
    auto user = text("user");
    auto token = text("token");
    // The port must be a JSON integer from 0 to 65535: 70000 or the string "22" make the record
    // skipped.
    if (port == record.end() || !port->is_number_integer() || port->get<long long>() < 0 ||
        port->get<long long>() > 65535 || !server || !user || !token)
        return RestoreResult::skipped;
    auto helper = makeWithServer(*server, static_cast<std::uint16_t>(port->get<long long>()), *user,
                                 *type == "interactive", std::move(backend));
    // An empty token is skipped here, since setToken would report success without writing and the
    // record would count as stored.
    if (!helper || token->empty()) return RestoreResult::skipped;
    return helper->setToken(*token, error) ? RestoreResult::stored : RestoreResult::failed;
}
