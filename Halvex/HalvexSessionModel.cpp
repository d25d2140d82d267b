/*
 * Describes a server profile to the model layer and keeps its derived state consistent.
 * classDescription lists every property key with its JSON name and value transformers, and
 * registers the class once. The auth_methods setters keep the three allowed flags and the method
 * list in step, with change notices. didInitWithDictionary runs after a profile is made from a
 * dictionary and folds older keys into current properties. refusedImportValue screens raw JSON
 * entries before import, and isIdentical compares profiles over their JSON keys.
 */
#include "Halvex/HalvexSessionModel.h"

#include "Halvex/HalvexUUID.h"
#include "Mantle/MTLValueTransformer.h"
#include "Wendle/VyNetworkInterface.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace {
// Calls classDescription during static initialisation, so the class is built and registered before
// any profile is read from a dictionary.
const bool gRegistered = (HalvexSessionModel::classDescription(), true);

using M = HalvexSessionModel;

// A legacy value as text: strings as they are, whole numbers in decimal.
std::optional<std::string> legacyText(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.dump();
    return std::nullopt;
}

// Booleans count as 0 or 1. Floats inside about ±9.2e18 are truncated toward zero, so 2.9 gives 2
// and -0.5 gives 0. Anything else, and floats outside that range, gives nullopt rather than
// overflowing the cast.
std::optional<std::int64_t> legacyInteger(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (d > -9.2e18 && d < 9.2e18) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// Absent text becomes empty, so name() and description() still build their strings, for example
// "@host:22" without a user.
std::string text(const std::optional<std::string>& value) {
    return value.value_or("");
}

std::string number(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string();
}
} // namespace

// Built once, on the first call. The transformers map stored numbers to JSON names; for example
// proxy_command_type 4 is written as "https", and address_familly 2 as "any".
const MTLModelClass& HalvexSessionModel::classDescription() {
    static const MTLModelClass c = MTLModelClass::make<HalvexSessionModel>(
        "HalvexSessionModel", nullptr,
        {
            MTLProperty::field("uid", &M::uid).notInJSON(),
            MTLProperty::make("name", &M::name, &M::setName),
            MTLProperty::field("forwardings", &M::forwardings),
            MTLProperty::field("ssh_host", &M::ssh_host),
            MTLProperty::field("ssh_user", &M::ssh_user),
            MTLProperty::field("ssh_port", &M::ssh_port),
            MTLProperty::make("auth_methods", &M::auth_methods, &M::setAuth_methods)
                .transformedBy(HalvexAuthMethodModel::authMethodArrayTransformer()),
            MTLProperty::field("private_key", &M::private_key),
            MTLProperty::field("auto_connect", &M::auto_connect),
            MTLProperty::field("comment", &M::comment),
            MTLProperty::field("proxy_command", &M::proxy_command),
            MTLProperty::field("proxy_command_type", &M::proxy_command_type)
                .transformedBy(MTLValueTransformer::valueMappingTransformer(
                    {{"socks5", 0}, {"socks4", 1}, {"http", 2}, {"socks4a", 3}, {"https", 4}})),
            MTLProperty::field("proxy_command_host", &M::proxy_command_host),
            MTLProperty::field("proxy_command_port", &M::proxy_command_port),
            MTLProperty::field("proxy_command_auth", &M::proxy_command_auth),
            MTLProperty::field("proxy_command_username", &M::proxy_command_username),
            MTLProperty::field("proxy_command_password", &M::proxy_command_password),
            MTLProperty::field("check_host_ip", &M::check_host_ip),
            MTLProperty::field("compression", &M::compression),
            MTLProperty::field("strict_hostkey_checking", &M::strict_hostkey_checking),
            MTLProperty::field("address_familly", &M::address_familly)
                .transformedBy(
                    MTLValueTransformer::valueMappingTransformer({{"ipv4", 0}, {"ipv6", 1}, {"any", 2}})),
            MTLProperty::field("connect_interface", &M::connect_interface),
            MTLProperty::field("connection_attempts", &M::connection_attempts),
            MTLProperty::field("connection_timeout", &M::connection_timeout),
            MTLProperty::field("server_alive_count_max", &M::server_alive_count_max),
            MTLProperty::field("ciphers", &M::ciphers),
            MTLProperty::field("hostkey_algorithms", &M::hostkey_algorithms),
            MTLProperty::field("key_exchange_algorithms", &M::key_exchange_algorithms),
            MTLProperty::field("session_id", &M::session_id),
            MTLProperty::field("session_name", &M::session_name),
            MTLProperty::field("auth_method", &M::auth_method).transformedBy([] {
                // Builds the auth_method transformer from the auth-method model's name-to-type
                // dictionary, one pair per entry, so legacy method names convert the same way that
                // model maps them.
                std::vector<std::pair<nlohmann::json, nlohmann::json>> table;
                const nlohmann::json mapping = HalvexAuthMethodModel::mappingDictionary();
                for (const auto& [name, type] : mapping.items())
                    table.emplace_back(name, type);
                return MTLValueTransformer::valueMappingTransformer(std::move(table));
            }()),
            MTLProperty::field("proxy_id", &M::proxy_id),
            MTLProperty::field("forward_port", &M::forward_port),
            MTLProperty::field("privatekey_path", &M::privatekey_path),
            MTLProperty::field("enable_compression", &M::enable_compression),
            MTLProperty::field("tunnel_id", &M::tunnel_id),
            MTLProperty::field("tunnel_name", &M::tunnel_name),
            MTLProperty::field("gateway_ports", &M::gateway_ports),
            MTLProperty::field("connect_timeout", &M::connect_timeout),
        },
        {.modelVersion = ModelVersion, .ignoresUnknownKeys = true});
    // The static local makes registration run only on the first call, however often
    // classDescription is called.
    static const bool registered = (MTLModelClass::registerClass(c), true);
    (void)registered;
    return c;
}

// Sets auth_methods_ directly rather than through setAuth_methods, so no change notices are sent
// during construction. For the same reason the matching flag must be set by hand.
HalvexSessionModel::HalvexSessionModel() : uid(HalvexNewUUIDString()) {
    auth_methods_ = AuthMethods{HalvexAuthMethodModel::sharedPasswordAutheMethod()};
    passwordAllowed_ = true;
}

std::optional<std::string> HalvexSessionModel::name() const {
    if (!name_ || name_->empty()) {
        // Caches the fallback; user "root", host "srv", port 22 gives "root@srv:22". Once cached,
        // the name is no longer empty, so later host or port changes do not refresh it.
        name_ = text(ssh_user).append("@").append(text(ssh_host)).append(":").append(number(ssh_port));
    }
    return name_;
}

void HalvexSessionModel::setName(std::optional<std::string> name) {
    name_ = std::move(name);
}

void HalvexSessionModel::setAuth_methods(std::optional<AuthMethods> methods) {
    static const char* const derived[] = {"interactiveAllowed", "publicKeyAllowed", "passwordAllowed",
                                          "authMethod"};
    for (const char* key : derived)
        willChangeValueForKey(key);
    auth_methods_ = std::move(methods);
    // All three flags are cleared first, then set from the list; null entries are skipped. A null
    // or empty list leaves every flag false.
    interactiveAllowed_ = publicKeyAllowed_ = passwordAllowed_ = false;
    if (auth_methods_) {
        for (const auto& m : *auth_methods_) {
            if (!m) continue;
            switch (m->methodType()) {
            case HalvexAuthMethodTypeInteractive:
                interactiveAllowed_ = true;
                break;
            case HalvexAuthMethodTypePublicKey:
                publicKeyAllowed_ = true;
                break;
            case HalvexAuthMethodTypePassword:
                passwordAllowed_ = true;
                break;
            }
        }
    }
    // Sends the did-change notices in the reverse order of the will-change notices, so each pair
    // nests.
    for (int i = 3; i >= 0; --i)
        didChangeValueForKey(derived[i]);
}

std::shared_ptr<HalvexAuthMethodModel> HalvexSessionModel::authMethod() const {
    if (!auth_methods_ || auth_methods_->empty()) return nullptr;
    return auth_methods_->front();
}

void HalvexSessionModel::setAuthMethod(std::shared_ptr<HalvexAuthMethodModel> method) {
    // A null method stores an empty list, not a null one. authMethod() then returns null and every
    // flag is false.
    setAuth_methods(method ? AuthMethods{std::move(method)} : AuthMethods{});
}

// Drops every entry whose method_name equals that of method, then appends method when allowed, so
// it appears at most once and last. Null entries are kept. method must not be null. The other
// flags are not recomputed.
void HalvexSessionModel::setAllowed(bool& flag, bool allowed,
                                    const std::shared_ptr<HalvexAuthMethodModel>& method) {
    flag = allowed;
    AuthMethods filtered;
    if (auth_methods_) {
        for (const auto& m : *auth_methods_)
            if (!m || m->method_name() != method->method_name()) filtered.push_back(m);
    }
    if (allowed) filtered.push_back(method);
    willChangeValueForKey("auth_methods");
    willChangeValueForKey("authMethod");
    auth_methods_ = std::move(filtered);
    didChangeValueForKey("authMethod");
    didChangeValueForKey("auth_methods");
}

void HalvexSessionModel::setInteractiveAllowed(bool allowed) {
    setAllowed(interactiveAllowed_, allowed, HalvexAuthMethodModel::sharedInteractiveAutheMethod());
}

void HalvexSessionModel::setPublicKeyAllowed(bool allowed) {
    setAllowed(publicKeyAllowed_, allowed, HalvexAuthMethodModel::sharedPublickeyAutheMethod());
}

void HalvexSessionModel::setPasswordAllowed(bool allowed) {
    setAllowed(passwordAllowed_, allowed, HalvexAuthMethodModel::sharedPasswordAutheMethod());
}

HalvexSessionModel::AuthMethods HalvexSessionModel::authMethodCandidates() const {
    return {HalvexAuthMethodModel::sharedInteractiveAutheMethod(),
            HalvexAuthMethodModel::sharedPublickeyAutheMethod(),
            HalvexAuthMethodModel::sharedPasswordAutheMethod()};
}

bool HalvexSessionModel::shouldCheckHostIP() const {
    // Both values default to false when unset, so a profile with no check_host_ip never checks.
    // Any proxy turns the check off.
    return check_host_ip.value_or(false) && !proxy_command.value_or(false);
}

bool HalvexSessionModel::shouldCheckHostKey() const {
    // Only an explicit "off" skips the question: a profile that lost the value
    // (a null in imported JSON) must not accept changed keys silently.
    return strict_hostkey_checking.value_or(true);
}

std::string HalvexSessionModel::description() const {
    std::string line("ssh -p ");
    line.append(number(ssh_port)).append(" ").append(text(ssh_user)).append("@").append(text(ssh_host));
    // Port 2222, user "me", host "h" and family 1 give "ssh -p 2222 me@h -6". Family 2 or an unset
    // family adds no flag.
    if (address_familly == 1)
        line += " -6";
    else if (address_familly == 0)
        line += " -4";
    if (connect_interface && !connect_interface->empty()) {
        // Appends one " -b" per interface whose BSD name matches. Family 1 takes the IPv6 address,
        // and any other value the IPv4 one. An interface without that address yields 0.0.0.0.
        for (const auto& interface : VyNetworkInterface::allAvailableInterfaces()) {
            if (interface.BSDName() != *connect_interface) continue;
            const std::string& address =
                address_familly == 1 ? interface.IPv6Address() : interface.IPv4Address();
            line.append(" -b ").append(address.empty() ? "0.0.0.0" : address);
        }
    }
    if (forwardings) {
        for (const auto& f : *forwardings)
            if (f && f->isEnabled()) line.append(" ").append(f->description());
    }
    return line;
}

std::shared_ptr<HalvexSessionModel> HalvexSessionModel::duplicate() const {
    // copyAs duplicates every property; only uid is then replaced, so the copy never shares the
    // source's uid.
    auto copy = copyAs<HalvexSessionModel>();
    copy->uid = HalvexNewUUIDString();
    return copy;
}

std::optional<std::string> HalvexSessionModel::refusedImportValue(const nlohmann::json& entry) {
    if (!entry.is_object()) return "the entry is not an object";
    // A key that holds null counts as absent and passes every check below.
    auto present = [&](const char* key) -> const nlohmann::json* {
        auto it = entry.find(key);
        return it == entry.end() || it->is_null() ? nullptr : &*it;
    };
    auto integerIn = [](const nlohmann::json& v, std::int64_t low, std::int64_t high) {
        if (v.is_number_integer()) {
            // Unsigned values are compared as uint64, so a number above the int64 maximum is
            // judged correctly instead of wrapping. This needs low to be non-negative, as it is in
            // every call here.
            if (v.is_number_unsigned()) {
                const std::uint64_t n = v.get<std::uint64_t>();
                return n >= std::uint64_t(low) && n <= std::uint64_t(high);
            }
            const std::int64_t n = v.get<std::int64_t>();
            return n >= low && n <= high;
        }
        return false;
    };
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // A port given as a string, such as "22", is refused as well as 0 or 70000.
    if (const auto* v = present("ssh_port"); v && !integerIn(*v, 1, 65535))
        return "ssh_port " + v->dump() + " is not a port from 1 to 65535";
    if (const auto* v = present("auth_methods"); v && (!v->is_array() || v->empty()))
        return "auth_methods " + v->dump() + " names no authentication method";
    for (const char* key : {"connection_timeout", "connection_attempts", "server_alive_count_max"}) {
        const auto* v = present(key);
        if (!v) continue;
        // Non-negative integers and floats pass, so 1.5 is accepted and -1 refused. Booleans and
        // strings are refused because they are not numbers.
        if (!(v->is_number() && (integerIn(*v, 0, kMax) || (v->is_number_float() && v->get<double>() >= 0))))
            return std::string(key) + " " + v->dump() + " is not a number of 0 or more";
    }
    if (const auto* v = present("ssh_host"); v && v->is_string()) {
        // As the sheet does: blanks around the name are trimmed, one inside it refused.
        const std::string& host = v->get_ref<const std::string&>();
        auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
        const auto first = std::find_if_not(host.begin(), host.end(), blank);
        const auto last = std::find_if_not(host.rbegin(), host.rend(), blank).base();
        // " my host " is refused, while " host " and an all-blank value pass, because first < last
        // fails when no non-blank character exists. Non-string hosts are not checked.
        if (first < last && std::any_of(first, last, blank))
            return "ssh_host " + v->dump() + " contains blanks";
    }
    // Only the names convert: a number would be read as no family at all.
    if (const auto* v = present("address_familly");
        v && !(v->is_string() && (*v == "ipv4" || *v == "ipv6" || *v == "any")))
        return "address_familly " + v->dump() + " is not \"ipv4\", \"ipv6\" or \"any\"";
    return std::nullopt;
}

bool HalvexSessionModel::isIdentical(const HalvexSessionModel& other) const {
    if (this == &other) return true;
    // Profiles of different registered classes are never identical, even with equal values.
    if (&modelClass() != &other.modelClass()) return false;
    for (const auto& [key, JSONKey] : modelClass().JSONKeyPathsByPropertyKey())
        if (valueForKey(key) != other.valueForKey(key)) return false;
    return true;
}

bool HalvexSessionModel::didInitWithDictionary(const nlohmann::json&, Error*) {
    // Each legacy key is cleared even when its value is neither text nor an integer; such values
    // are simply dropped. An empty name passed to setName leaves name() to regenerate
    // "user@host:port".
    if (!session_name.is_null()) {
        if (auto t = legacyText(session_name)) setName(*t);
        session_name = nullptr;
    }
    if (!session_id.is_null()) {
        // session_id, proxy_id and tunnel_id all write uid in this order, so when several are
        // present the last one wins: tunnel_id over proxy_id over session_id.
        if (auto t = legacyText(session_id)) uid = *t;
        session_id = nullptr;
    }
    if (!proxy_id.is_null()) {
        if (auto t = legacyText(proxy_id)) uid = *t;
        proxy_id = nullptr;
    }
    // These two legacy keys carry nothing that is kept; they are cleared unread.
    forward_port = nullptr;
    privatekey_path = nullptr;
    if (!enable_compression.is_null()) {
        // Any non-zero value, including true or 0.7 truncated to 0, decides compression.
        if (auto v = legacyInteger(enable_compression)) compression = *v != 0;
        enable_compression = nullptr;
    }
    if (!tunnel_id.is_null()) {
        if (auto t = legacyText(tunnel_id)) uid = *t;
        tunnel_id = nullptr;
    }
    if (!tunnel_name.is_null()) {
        // Runs after session_name, so tunnel_name wins when both are present.
        if (auto t = legacyText(tunnel_name)) setName(*t);
        tunnel_name = nullptr;
    }
    // Only a non-zero value is applied and cleared. Zero, false or an unreadable value stays in
    // gateway_ports. Every existing forwarding then binds to "*".
    if (auto v = legacyInteger(gateway_ports); v && *v != 0) {
        if (forwardings) {
            for (auto& f : *forwardings)
                if (f) f->bind_address = "*";
        }
        gateway_ports = nullptr;
    }
    if (!connect_timeout.is_null()) {
        if (auto v = legacyInteger(connect_timeout)) connection_timeout = *v;
        connect_timeout = nullptr;
    }
    // The method type is taken from a number first, then from a name. Any type other than password
    // or public key falls back to keyboard-interactive.
    if (!auth_method.is_null()) {
        std::shared_ptr<HalvexAuthMethodModel> method = HalvexAuthMethodModel::sharedInteractiveAutheMethod();
        auto type = legacyInteger(auth_method);
        if (!type && auth_method.is_string()) {
            if (auto named = HalvexAuthMethodModel::modelWithMethodName(auth_method))
                type = named->methodType();
        }
        if (type == HalvexAuthMethodTypePassword)
            method = HalvexAuthMethodModel::sharedPasswordAutheMethod();
        else if (type == HalvexAuthMethodTypePublicKey)
            method = HalvexAuthMethodModel::sharedPublickeyAutheMethod();
        // A list that already holds two or more methods is kept, so the single legacy method only
        // replaces a list of zero or one.
        if (!auth_methods_ || auth_methods_->size() < 2) setAuth_methods(AuthMethods{method});
        auth_method = nullptr;
    }
    // The automatic-interface marker is stored as no interface, so description() adds no " -b".
    if (connect_interface == AutomaticNetworkInterface) connect_interface.reset();
    return true;
}
