/*
 * Checks how the auth helper maps a server login or a private key onto one keychain item in an
 * in-memory backend, and what it stores there. Each test builds helpers through the fixture,
 * writes and reads tokens, and then inspects the backend's item for its key fields and attributes.
 * Interactive helpers keep their answers as a JSON array of rounds inside the token. The backend's
 * switches for failing reads and writes show which calls report errors and which stored data
 * survives them. Backup records leave through dictionaryValue() and come back through
 * tryUpdateKeychainWithDictionary().
 */
#include <gtest/gtest.h>

#include "Foundation/Error.h"
#include "Halvex/HalvexAuthHelper.h"
#include "Halvex/HalvexPrivateKeyModel.h"
#include "Keychain/MemoryKeychainBackend.h"

namespace {

// Every helper a test makes shares the one backend, so a second helper for the same server, port
// and user reads what the first one wrote rather than anything held in memory.
class AuthHelper : public ::testing::Test {
protected:
    // A fresh backend for each test, handed by shared pointer to every helper the test makes.
    std::shared_ptr<MemoryKeychainBackend> backend = std::make_shared<MemoryKeychainBackend>();

    // Builds a helper for host, port and user; interactive = true selects the interactive item,
    // whose account differs from the password item's for the same user (see ItemShapes). A refused
    // host is recorded as a failed expectation naming it.
    HalvexAuthHelper server(const std::string& host, std::uint16_t port, const std::string& user,
                            bool interactive = false) {
        auto helper = HalvexAuthHelper::makeWithServer(host, port, user, interactive, backend);
        EXPECT_TRUE(helper) << host;
        return *helper;
    }
    // Expects exactly one stored item. When the backend is empty it returns a default Item, so the
    // field checks that follow still run and fail.
    MemoryKeychainBackend::Item onlyItem() {
        auto items = backend->items();
        EXPECT_EQ(items.size(), 1u);
        return items.empty() ? MemoryKeychainBackend::Item{} : items.begin()->second;
    }
};

// Covers all three kinds of item in turn; each is deleted before the next is made, so that
// onlyItem() sees just the current one.
TEST_F(AuthHelper, ItemShapes) {
    HalvexAuthHelper password = server("alpha", 22, "root");
    EXPECT_EQ(password.authMethod(), HalvexAuthHelper::Password);
    EXPECT_EQ(password.account(), "root");
    EXPECT_EQ(password.user(), "root");
    EXPECT_EQ(password.keychain().server()->text(), "ssh://alpha:22");
    ASSERT_TRUE(password.setToken("pw"));
    auto item = onlyItem();
    EXPECT_EQ(item.attributes.label, "alpha:22 (root)");
    EXPECT_EQ(item.attributes.description, "SSH password");
    // A password item is an internet password keyed by server, port and protocol, not by a service
    // name.
    auto key = backend->items().begin()->first;
    EXPECT_EQ(key.itemClass, KeychainItemKey::ItemClass::InternetPassword);
    EXPECT_EQ(key.server, "alpha");
    EXPECT_EQ(key.port, 22);
    EXPECT_EQ(key.protocol, "ssh");
    // Removes the password item so the interactive section below starts from an empty backend.
    ASSERT_TRUE(password.deleteItem());

    HalvexAuthHelper interactive = server("alpha", 22, "root", true);
    EXPECT_EQ(interactive.authMethod(), HalvexAuthHelper::Interactive);
    // The account is the user in brackets followed by a fixed tag in parentheses, so it never
    // equals the password item's account for the same user.
    EXPECT_EQ(interactive.account(), "[root](com.brimble.ssh.interactive)");
    // "[]" is an empty list of rounds: valid interactive content with no answers yet.
    ASSERT_TRUE(interactive.setToken("[]"));
    item = onlyItem();
    EXPECT_EQ(item.attributes.label, "alpha:22 [root](com.brimble.ssh.interactive)");
    EXPECT_EQ(item.attributes.description, "SSH interactive information");
    ASSERT_TRUE(interactive.deleteItem());

    // A private-key model built from a key id and a key name; the id becomes the keychain account.
    HalvexPrivateKeyModel model("abc123", "id_rsa");
    auto passphrase = HalvexAuthHelper::makeWithPrivateKey(model, backend);
    ASSERT_TRUE(passphrase);
    EXPECT_EQ(passphrase->authMethod(), HalvexAuthHelper::PublicKey);
    EXPECT_EQ(passphrase->account(), "abc123");
    // A key-based helper has no user at all, not an empty one.
    EXPECT_FALSE(passphrase->user());
    ASSERT_TRUE(passphrase->setToken("secret"));
    item = onlyItem();
    EXPECT_EQ(item.attributes.label, "id_rsa (abc123)");
    EXPECT_EQ(item.attributes.description, "SSH identity passhrase");
    key = backend->items().begin()->first;
    // A passphrase item is a generic password keyed by a fixed service and the key id as account,
    // with no server or port.
    EXPECT_EQ(key.itemClass, KeychainItemKey::ItemClass::GenericPassword);
    EXPECT_EQ(key.service, "com.brimble.ssh.identity");
    EXPECT_EQ(key.account, "abc123");
}

// Addresses are built from host and port. Hosts that cannot form a valid address make the factory
// return nothing instead of a helper.
TEST_F(AuthHelper, PortsAndHostsInAddresses) {
    HalvexAuthHelper high = server("host", 65535, "u");
    EXPECT_EQ(high.keychain().server()->text(), "ssh://host:65535");
    ASSERT_TRUE(high.setToken("x"));
    EXPECT_EQ(onlyItem().attributes.label, "host:65535 (u)");
    // Port 0 is accepted and written as it is.
    EXPECT_EQ(server("host", 0, "u").keychain().server()->text(), "ssh://host:0");

    HalvexAuthHelper v6 = server("2001:db8::1", 22, "root");
    // An IPv6 host is bracketed in the address text, while host() gives it back without the
    // brackets.
    EXPECT_EQ(v6.keychain().server()->text(), "ssh://[2001:db8::1]:22");
    EXPECT_EQ(v6.keychain().server()->host(), "2001:db8::1");
    // A zone index is kept: its '%' is percent-encoded as %25 inside the brackets.
    EXPECT_EQ(server("fe80::1%eth0", 22, "root", true).keychain().server()->text(),
              "ssh://[fe80::1%25eth0]:22");

    // Refused hosts: a space, empty text, a slash, user@ syntax, a port part and an unclosed
    // bracket.
    for (const char* bad : {"al pha", "", "a/b", "user@host", "host:22", "[::1"})
        EXPECT_FALSE(HalvexAuthHelper::makeWithServer(bad, 22, "root", false, backend)) << bad;
    // A private-key model with an empty key id gives no helper.
    EXPECT_FALSE(HalvexAuthHelper::makeWithPrivateKey(HalvexPrivateKeyModel("", "id_rsa"), backend));
}

// An empty token never erases a stored one; only deleteItem() removes the item.
TEST_F(AuthHelper, TokensAreReplacedNeverClearedByEmptyWrites) {
    HalvexAuthHelper a = server("alpha", 22, "root");
    // Before any write there is no item: the token reads as empty and there is no persistent
    // reference.
    EXPECT_EQ(a.token(), "");
    EXPECT_FALSE(a.persistentRef());
    ASSERT_TRUE(a.setToken("one"));
    // The empty write still reports success, yet the next line shows that "one" is still stored.
    ASSERT_TRUE(a.setToken(""));
    // A new helper for the same login reads from the backend, which proves the value was stored
    // and not only cached in a.
    EXPECT_EQ(server("alpha", 22, "root").token(), "one");
    ASSERT_TRUE(a.setToken("two"));
    EXPECT_EQ(a.token(), "two");
    // Once an item exists a persistent reference is available.
    EXPECT_TRUE(a.persistentRef());
    // Same server, port and user but interactive: it reads its own item and sees nothing.
    EXPECT_EQ(server("alpha", 22, "root", true).token(), "") << "the interactive item is a different one";
    EXPECT_TRUE(a.deleteItem());
    // After deletion the token reads as empty again, as it did before the first write.
    EXPECT_EQ(a.token(), "");
}

// With writes failing, every call that writes returns false, while reads still work and return the
// last stored value.
TEST_F(AuthHelper, FailedWritesAreReported) {
    HalvexAuthHelper a = server("alpha", 22, "root");
    ASSERT_TRUE(a.setToken("kept"));
    // From here on, each write to the backend fails.
    backend->setFailWrites(true);
    Error error;
    // The failure fills the caller's Error, with the keychain's error domain.
    EXPECT_FALSE(a.setToken("new", &error));
    EXPECT_EQ(error.domain, "Orvik.Keychain");
    HalvexAuthHelper i = server("alpha", 22, "root", true);
    // Adding answers needs a write, so it fails too, even for an item that does not exist yet.
    EXPECT_FALSE(i.addAnswers({"x"}, 0));
    EXPECT_FALSE(a.deleteItem());
    // Restoring a complete password record also reports failure when its write is refused.
    EXPECT_FALSE(HalvexAuthHelper::tryUpdateKeychainWithDictionary(
        {{"type", "password"}, {"server", "alpha"}, {"port", 22}, {"user", "root"}, {"token", "t"}}, nullptr,
        backend));
    // Reads still work, and the value written before the failures is unchanged.
    EXPECT_EQ(a.token(), "kept");
}

// Rounds are stored as a JSON array of arrays of strings; index n addresses round n.
TEST_F(AuthHelper, InteractiveRounds) {
    HalvexAuthHelper i = server("alpha", 22, "root", true);
    // No item yet, so there is no round 0.
    EXPECT_FALSE(i.answersAtIndex(0));
    // Adding at index 2 to an empty list pads rounds 0 and 1 with empty arrays, giving
    // [[],[],["c","d"]].
    ASSERT_TRUE(i.addAnswers({"c", "d"}, 2));
    EXPECT_EQ(i.token(), R"([[],[],["c","d"]])");
    // A padding round reads as an empty list of answers, not as a missing round.
    EXPECT_EQ(i.answersAtIndex(0), std::vector<std::string>{});
    EXPECT_EQ(i.answersAtIndex(1), std::vector<std::string>{});
    EXPECT_EQ(i.answersAtIndex(2), (std::vector<std::string>{"c", "d"}));
    // An index past the last round gives nothing.
    EXPECT_FALSE(i.answersAtIndex(3));

    HalvexAuthHelper j = server("beta", 22, "root", true);
    ASSERT_TRUE(j.addAnswers({"a"}, 0));
    ASSERT_TRUE(j.addAnswers({"b"}, 1));
    ASSERT_TRUE(j.addAnswers({"A", "é"}, 0));
    EXPECT_EQ(j.token(), R"([["A","é"],["b"]])");

    // Something other than an array of rounds reads as nothing, and is
    // replaced by the next answers.
    HalvexAuthHelper k = server("gamma", 22, "root", true);
    // A token that is not a JSON array of rounds.
    ASSERT_TRUE(k.setToken("plain password"));
    EXPECT_FALSE(k.answersAtIndex(0));
    // Adding round 1 discards the plain text and pads round 0, giving [[],["z"]].
    ASSERT_TRUE(k.addAnswers({"z"}, 1));
    EXPECT_EQ(k.token(), R"([[],["z"]])");
    // A mixed array is stored verbatim, spacing included; each round is judged on its own when
    // read.
    ASSERT_TRUE(k.setToken(R"([["ok"], 5, [1]])"));
    EXPECT_EQ(k.answersAtIndex(0), std::vector<std::string>{"ok"});
    // Round 1 is a number rather than an array, so it gives nothing.
    EXPECT_FALSE(k.answersAtIndex(1));
    EXPECT_FALSE(k.answersAtIndex(2)) << "only text answers can be typed back";

    // Bytes that are not UTF-8 cannot become JSON: nothing is stored.
    Error error;
    // The bad bytes make the whole write fail, and the error is filled in.
    EXPECT_FALSE(k.addAnswers({std::string("\xff\xfe")}, 0, &error));
    // The token still holds the exact earlier text, spacing included.
    EXPECT_EQ(k.token(), R"([["ok"], 5, [1]])");
}

// A keychain that answers reads with an error but takes writes must not lose
// the rounds it could not read.
TEST_F(AuthHelper, ReadFailuresAreReportedAndRoundsThatCouldNotBeReadAreNotReplaced) {
    // Two rounds are stored while reads still work.
    HalvexAuthHelper i = server("alpha", 22, "root", true);
    ASSERT_TRUE(i.addAnswers({"first"}, 0));
    ASSERT_TRUE(i.addAnswers({"second"}, 1));
    // From here on, reads fail but writes are still accepted.
    backend->setFailReads(true);
    Error readError;
    // A failed read returns an empty token and fills the error.
    EXPECT_EQ(i.token(&readError), "");
    EXPECT_EQ(readError.domain, "Orvik.Keychain");
    Error roundError;
    EXPECT_FALSE(i.answersAtIndex(1, &roundError));
    // Reading a round fails with the same error that the token read gave.
    EXPECT_EQ(roundError, readError);
    Error error;
    // Adding answers merges them into the rounds already stored, so when those cannot be read the
    // write is refused rather than replacing round 1.
    EXPECT_FALSE(i.addAnswers({"new"}, 0, &error));
    EXPECT_EQ(error, readError);
    backend->setFailReads(false);
    // With reads back, both original rounds are still there.
    EXPECT_EQ(i.token(), R"([["first"],["second"]])");

    // A missing item is no failure.
    Error none;
    // A login with no item reads as empty and leaves the error untouched: its domain stays empty.
    EXPECT_EQ(server("beta", 22, "root").token(&none), "");
    EXPECT_TRUE(none.domain.empty());
}

// Backup records are JSON objects of type, server, port, user and token; restoring them writes the
// same item a helper would.
TEST_F(AuthHelper, BackupRecords) {
    HalvexAuthHelper p = server("alpha", 2022, "root");
    ASSERT_TRUE(p.setToken("pw"));
    // The record of a password item, with the port as a JSON number.
    EXPECT_EQ(
        p.dictionaryValue(),
        (nlohmann::json{
            {"type", "password"}, {"server", "alpha"}, {"port", 2022}, {"user", "root"}, {"token", "pw"}}));
    HalvexAuthHelper i = server("alpha", 2022, "root", true);
    // An interactive helper with no item yet still gives a full record, with an empty token.
    EXPECT_EQ(
        i.dictionaryValue(),
        (nlohmann::json{
            {"type", "interactive"}, {"server", "alpha"}, {"port", 2022}, {"user", "root"}, {"token", ""}}));
    EXPECT_TRUE(i.dictionaryValue()["port"].is_number());

    nlohmann::json record = p.dictionaryValue();
    ASSERT_TRUE(p.deleteItem());
    // Restoring the record recreates the deleted item under the same key, so p reads "pw" again.
    ASSERT_TRUE(HalvexAuthHelper::tryUpdateKeychainWithDictionary(record, nullptr, backend));
    EXPECT_EQ(p.token(), "pw");

    // An interactive record restores the stored rounds, which i then reads as round 0.
    ASSERT_TRUE(HalvexAuthHelper::tryUpdateKeychainWithDictionary({{"type", "interactive"},
                                                                   {"server", "alpha"},
                                                                   {"port", 2022},
                                                                   {"user", "root"},
                                                                   {"token", R"([["a"]])"}},
                                                                  nullptr, backend));
    EXPECT_EQ(i.answersAtIndex(0), std::vector<std::string>{"a"});

    // Records that change nothing.
    std::size_t before = backend->items().size();
    // Each record below is accepted (true) but writes nothing: a publickey type, an empty token,
    // the port as text, a port above 65535, no server, an invalid host, no type, and a value that
    // is not an object.
    for (const nlohmann::json& ignored : std::vector<nlohmann::json>{
             {{"type", "publickey"},
              {"service", "com.brimble.ssh.identity"},
              {"account", "id"},
              {"token", "t"}},
             {{"type", "password"}, {"server", "alpha"}, {"port", 22}, {"user", "root"}, {"token", ""}},
             {{"type", "password"}, {"server", "alpha"}, {"port", "22"}, {"user", "root"}, {"token", "t"}},
             {{"type", "password"}, {"server", "alpha"}, {"port", 70000}, {"user", "root"}, {"token", "t"}},
             {{"type", "password"}, {"port", 22}, {"user", "root"}, {"token", "t"}},
             {{"type", "password"}, {"server", "al pha"}, {"port", 22}, {"user", "root"}, {"token", "t"}},
             {{"server", "alpha"}, {"port", 22}, {"user", "root"}, {"token", "t"}},
             nlohmann::json::array()}) {
        EXPECT_TRUE(HalvexAuthHelper::tryUpdateKeychainWithDictionary(ignored, nullptr, backend)) << ignored;
    }
    // The item count is unchanged, and the record with an empty token did not clear "pw".
    EXPECT_EQ(backend->items().size(), before);
    EXPECT_EQ(p.token(), "pw");
}

} // namespace
