// The transport's value types: HTTP request heads, URLs, host keys and
// private keys read from files.

#include "HalvexCore/HalvexCoreErrors.h"
#include "HalvexCore/HalvexHostKeyParser.h"
#include "HalvexCore/HalvexPrivateKeyParser.h"
#include "HalvexCore/VyHTTPMessage.h"
#include "TestPeers.h"

#include <gtest/gtest.h>

namespace {

TEST(VyHTTPMessage, ParsesARequestHeadAndRewritesAFieldKeepingTheBody) {
    auto msg = VyHTTPMessage::makeRequestWithData(
        "GET http://example.com:8080/a/b?q=1 HTTP/1.1\r\nHost: example.com:8080\r\nconnection: keep-alive\r\n"
        "Proxy-Connection: keep-alive\r\n\r\nBODY");
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->method(), "GET");
    auto url = msg->url();
    EXPECT_EQ(url.scheme, "http");
    EXPECT_EQ(url.host, "example.com");
    EXPECT_EQ(url.port, 8080);
    EXPECT_EQ(url.path, "/a/b?q=1");
    EXPECT_EQ(msg->headerField("CONNECTION"), "keep-alive");
    msg->setHeaderField("Connection", "Close");
    EXPECT_EQ(msg->serializedData(),
              "GET http://example.com:8080/a/b?q=1 HTTP/1.1\r\nHost: example.com:8080\r\n"
              "Connection: Close\r\nProxy-Connection: keep-alive\r\n\r\nBODY");
    msg->setHeaderField("X-New", "1");
    EXPECT_NE(msg->serializedData().find("X-New: 1\r\n\r\nBODY"), std::string::npos);
}

TEST(VyHTTPMessage, RejectsIncompleteOrMalformedHeads) {
    EXPECT_FALSE(VyHTTPMessage::makeRequestWithData("GET / HTTP/1.1\r\nHost: x\r\n"));
    EXPECT_FALSE(VyHTTPMessage::makeRequestWithData("\r\n\r\n"));
    EXPECT_FALSE(VyHTTPMessage::makeRequestWithData("GARBAGE\r\n\r\n"));
    EXPECT_FALSE(VyHTTPMessage::makeRequestWithData("GET / FTP/1.0\r\n\r\n"));
    EXPECT_FALSE(VyHTTPMessage::makeRequestWithData("GET / HTTP/1.1\r\nno colon here\r\n\r\n"));
    EXPECT_TRUE(VyHTTPMessage::makeRequestWithData("CONNECT host:443 HTTP/1.1\r\n\r\n"));
}

TEST(VyURL, ConnectTargetsReadAsSchemeWithoutHostUntilPrefixed) {
    // "host:443" has no host of its own, as URL parsers read it; with
    // "http://" in front it gives host and port.
    auto bare = VyURL::parse("example.com:443");
    EXPECT_TRUE(bare.host.empty());
    EXPECT_FALSE(bare.text.empty());
    auto fixed = VyURL::parse("http://" + bare.text);
    EXPECT_EQ(fixed.host, "example.com");
    EXPECT_EQ(fixed.port, 443);
    auto ip = VyURL::parse("10.1.2.3:22");
    EXPECT_TRUE(ip.host.empty());
    auto v6 = VyURL::parse("http://[2001:db8::1]:8443/x");
    EXPECT_EQ(v6.host, "2001:db8::1");
    EXPECT_EQ(v6.port, 8443);
    EXPECT_EQ(VyURL::parse("http://user:pw@h/").host, "h");
    EXPECT_EQ(VyURL::parse("http://h:99999/").port, 0) << "an out-of-range port counts as absent";
    EXPECT_EQ(VyURL::parse("http://h/").port, 0);
    EXPECT_TRUE(VyURL::parse("/just/a/path").host.empty());
}

class KeyFiles : public ::testing::Test {
protected:
    void SetUp() override {
        d = dir.path;
        ASSERT_EQ(peers::runProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", d + "/ed"}), 0);
        ASSERT_EQ(
            peers::runProgram({"ssh-keygen", "-q", "-t", "ecdsa", "-N", "", "-m", "PEM", "-f", d + "/ec"}),
            0);
        ASSERT_EQ(peers::runProgram(
                      {"ssh-keygen", "-q", "-t", "ed25519", "-N", "secret words", "-f", d + "/ed_enc"}),
                  0);
        ASSERT_EQ(peers::runProgram({"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-m", "PKCS8", "-N",
                                     "pkcs8-pass", "-f", d + "/rsa8"}),
                  0);
    }
    static std::string blobOf(const std::string& pubFile) {
        std::istringstream s(peers::readFile(pubFile));
        std::string type, blob;
        s >> type >> blob;
        return blob;
    }
    static std::string fingerprintOf(const std::string& pubFile) {
        std::string out;
        peers::runProgram({"ssh-keygen", "-l", "-E", "sha256", "-f", pubFile}, {}, &out);
        std::istringstream s(out);
        std::string bits, fp;
        s >> bits >> fp;
        return fp;
    }
    peers::TempDir dir;
    std::string d;
};

TEST_F(KeyFiles, HostKeyFromBase64TakesTheTypeFromTheBlob) {
    Error e;
    auto ed = HalvexHostKeyParser::parserFromBase64(blobOf(d + "/ed.pub"), 0, &e);
    ASSERT_TRUE(ed) << e.localizedDescription;
    EXPECT_EQ(ed->typeName(), "ssh-ed25519");
    EXPECT_EQ(ed->base64(), blobOf(d + "/ed.pub"));
    EXPECT_EQ(ed->fingerprint(), fingerprintOf(d + "/ed.pub"));
    auto ec = HalvexHostKeyParser::parserFromBase64(blobOf(d + "/ec.pub"), 0, &e);
    ASSERT_TRUE(ec);
    EXPECT_EQ(ec->typeName(), "ecdsa-sha2-nistp256");
    EXPECT_NE(ec->keyType(), ed->keyType());
    // Stored type and key read back the same.
    auto again = HalvexHostKeyParser::parserFromBase64(ec->base64(), ec->keyType(), &e);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fingerprint(), ec->fingerprint());
    // A key stored under another type is not taken for that type.
    e = {};
    EXPECT_FALSE(HalvexHostKeyParser::parserFromBase64(ed->base64(), ec->keyType(), &e));
    EXPECT_EQ(e.domain, HalvexCoreErrorDomain);
    EXPECT_EQ(e.code, HalvexCoreErrorConfiguration);
}

TEST_F(KeyFiles, HostKeyRejectsTextThatIsNoKey) {
    for (std::string bad :
         {"", "not base64 !!", "AAAA", "AAAAB3NzaC1yc2EAAAADAQABAAAAgQ", "AAAAC3NzaC1lZDI1NTE5"}) {
        Error e;
        EXPECT_FALSE(HalvexHostKeyParser::parserFromBase64(bad, 0, &e)) << bad;
        EXPECT_EQ(e.code, HalvexCoreErrorConfiguration) << bad;
        EXPECT_FALSE(e.localizedDescription.empty());
    }
}

TEST_F(KeyFiles, PrivateKeysInEveryFormatAskForThePassphraseOnlyWhenEncrypted) {
    int asked = 0;
    auto handler = [&] {
        ++asked;
        return std::string("secret words");
    };
    Error e;
    EXPECT_TRUE(HalvexPrivateKeyParser::parserFromFilePath(d + "/ed", handler, &e)) << e.localizedDescription;
    EXPECT_TRUE(HalvexPrivateKeyParser::parserFromFilePath(d + "/ec", handler, &e)) << e.localizedDescription;
    EXPECT_EQ(asked, 0);
    auto enc = HalvexPrivateKeyParser::parserFromFilePath(d + "/ed_enc", handler, &e);
    ASSERT_TRUE(enc) << e.localizedDescription;
    EXPECT_NE(enc->key(), nullptr);
    EXPECT_EQ(asked, 1);
    auto pk8 = HalvexPrivateKeyParser::parserFromFilePath(
        d + "/rsa8", [] { return std::string("pkcs8-pass"); }, &e);
    EXPECT_TRUE(pk8) << e.localizedDescription;
}

TEST_F(KeyFiles, PrivateKeyFailuresAreConfigurationErrors) {
    Error e;
    EXPECT_FALSE(HalvexPrivateKeyParser::parserFromFilePath(
        d + "/ed_enc", [] { return std::string("wrong"); }, &e));
    EXPECT_EQ(e.code, HalvexCoreErrorConfiguration);
    EXPECT_NE(e.localizedDescription.find("passphrase"), std::string::npos);
    e = {};
    EXPECT_FALSE(HalvexPrivateKeyParser::parserFromFilePath(d + "/ed_enc", {}, &e))
        << "no handler, no passphrase";
    EXPECT_EQ(e.code, HalvexCoreErrorConfiguration);
    e = {};
    EXPECT_FALSE(HalvexPrivateKeyParser::parserFromFilePath(d + "/missing", {}, &e));
    EXPECT_EQ(e.code, HalvexCoreErrorConfiguration);
    peers::writeFile(d + "/junk",
                     "-----BEGIN OPENSSH PRIVATE KEY-----\ngarbage\n-----END OPENSSH PRIVATE KEY-----\n");
    e = {};
    EXPECT_FALSE(HalvexPrivateKeyParser::parserFromFilePath(d + "/junk", {}, &e));
    EXPECT_EQ(e.domain, HalvexCoreErrorDomain);
    EXPECT_FALSE(HalvexPrivateKeyParser::parserFromFilePath(d + "/ed.pub", {}, nullptr))
        << "null error is fine";
}

} // namespace
