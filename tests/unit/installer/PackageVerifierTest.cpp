#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "TempRoot.h"
#include "TestSigning.h"
#include "installer/PackageVerifier.h"

using namespace tallowick;
using namespace tallowick::test;

namespace {

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

class PackageVerifierTest : public ::testing::Test {
protected:
    PackageVerifierTest() {
        // Larger than one read chunk, so that the digest is taken over several.
        std::mt19937 random(13);
        content.resize(2 * 1024 * 1024 + 4321);
        for (char& c : content)
            c = static_cast<char>(random());
        write(archive, content);
    }

    static void write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    std::string verdict(const PackageAttributes& attributes, const std::optional<std::string>& key,
                        const std::string& path) const {
        const PackageVerdict v = verifyPackage(attributes, key, path);
        EXPECT_EQ(v.accepted, v.reason.empty()) << v.reason;
        return v.accepted ? "accepted" : v.reason;
    }
    std::string verdict(const PackageAttributes& attributes,
                        const std::optional<std::string>& key) const {
        return verdict(attributes, key, archive);
    }

    TempRoot root;
    std::string archive = root.path() + "/FirmwareUpdatePackage.zip";
    std::string content;
    SigningKey vendor;
    SigningKey stranger;
};

enum class Digest { Match, UpperCase, Mismatch, Malformed, Absent };
enum class Signature { Valid, AnotherKey, Corrupted, Absent };

} // namespace

TEST_F(PackageVerifierTest, DecidesByDigestSignatureAndKey) {
    struct Row {
        Digest digest;
        Signature signature;
        const char* withKey;
        const char* withoutKey;
    };
    const char* ok = "accepted";
    const Row rows[] = {
        {Digest::Match, Signature::Valid, ok, ok},
        {Digest::Match, Signature::AnotherKey, "signature does not verify", ok},
        {Digest::Match, Signature::Corrupted, "signature does not verify", ok},
        {Digest::Match, Signature::Absent, "no signature", ok},
        {Digest::UpperCase, Signature::Valid, ok, ok},
        {Digest::UpperCase, Signature::AnotherKey, "signature does not verify", ok},
        {Digest::UpperCase, Signature::Corrupted, "signature does not verify", ok},
        {Digest::UpperCase, Signature::Absent, "no signature", ok},
        {Digest::Mismatch, Signature::Valid, "digest mismatch", "digest mismatch"},
        {Digest::Mismatch, Signature::AnotherKey, "digest mismatch", "digest mismatch"},
        {Digest::Mismatch, Signature::Corrupted, "digest mismatch", "digest mismatch"},
        {Digest::Mismatch, Signature::Absent, "no signature", "digest mismatch"},
        {Digest::Malformed, Signature::Valid, "malformed digest", "malformed digest"},
        {Digest::Malformed, Signature::AnotherKey, "malformed digest", "malformed digest"},
        {Digest::Malformed, Signature::Corrupted, "malformed digest", "malformed digest"},
        {Digest::Malformed, Signature::Absent, "no signature", "malformed digest"},
        {Digest::Absent, Signature::Valid, ok, ok},
        {Digest::Absent, Signature::AnotherKey, "signature does not verify", ok},
        {Digest::Absent, Signature::Corrupted, "signature does not verify", ok},
        {Digest::Absent, Signature::Absent, "no signature", ok},
    };

    const std::string digest = sha256Hex(content);
    const std::string valid = vendor.sign(content);
    std::string corrupted = valid;
    corrupted[0] = corrupted[0] == 'A' ? 'B' : 'A';
    std::string altered = content;
    altered[content.size() / 2] ^= 1;
    for (const Row& row : rows) {
        PackageAttributes a;
        switch (row.digest) {
        case Digest::Match:
            a.sha256 = digest;
            break;
        case Digest::UpperCase:
            a.sha256 = upper(digest);
            break;
        case Digest::Mismatch:
            a.sha256 = sha256Hex(altered);
            break;
        case Digest::Malformed:
            a.sha256 = digest.substr(1);
            break;
        case Digest::Absent:
            break;
        }
        switch (row.signature) {
        case Signature::Valid:
            a.signature = valid;
            break;
        case Signature::AnotherKey:
            a.signature = stranger.sign(content);
            break;
        case Signature::Corrupted:
            a.signature = corrupted;
            break;
        case Signature::Absent:
            break;
        }
        const std::string where = "digest " + std::to_string(static_cast<int>(row.digest)) +
                                  ", signature " + std::to_string(static_cast<int>(row.signature));
        EXPECT_EQ(verdict(a, vendor.publicPem()), row.withKey) << where << ", key configured";
        EXPECT_EQ(verdict(a, std::nullopt), row.withoutKey) << where << ", no key";
    }
}

TEST_F(PackageVerifierTest, OnlySixtyFourHexDigitsAreADigest) {
    const std::string digest = sha256Hex(content);
    std::string mixed = digest;
    for (std::size_t i = 0; i < mixed.size(); i += 2)
        mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
    EXPECT_EQ(verdict({mixed, std::nullopt}, std::nullopt), "accepted");
    for (const std::string& text : {std::string(), digest + "0", digest.substr(0, 63) + "g",
                                    " " + digest, digest + "\n", "sha256:" + digest}) {
        EXPECT_EQ(verdict({text, std::nullopt}, std::nullopt), "malformed digest") << text;
    }
}

TEST_F(PackageVerifierTest, ASignatureIsEightyEightBase64Characters) {
    const std::string valid = vendor.sign(content);
    ASSERT_EQ(valid.size(), 88u);
    for (const std::string& text :
         {std::string(), valid.substr(0, 86), valid + "AAAA", valid.substr(0, 86) + "AA",
          "*" + valid.substr(1), valid.substr(0, 40) + " " + valid.substr(41),
          valid.substr(0, 86) + "=A"}) {
        EXPECT_EQ(verdict({std::nullopt, text}, vendor.publicPem()), "malformed signature") << text;
    }
}

TEST_F(PackageVerifierTest, AKeyThatCannotCheckRefusesEveryArchive) {
    const PackageAttributes signedPackage{sha256Hex(content), vendor.sign(content)};
    std::string indented;
    for (char c : vendor.publicPem()) {
        indented.push_back(c);
        if (c == '\n')
            indented += "\t\t";
    }
    EXPECT_EQ(verdict(signedPackage, "\n\t\t" + indented), "accepted");
    for (const std::string& key : {std::string(), std::string("not a key"), rsaPublicPem(),
                                   vendor.publicPem().substr(0, 40)}) {
        EXPECT_EQ(verdict(signedPackage, key), "unusable signing key") << key;
    }
}

TEST_F(PackageVerifierTest, AnArchiveThatCannotBeReadIsRefusedWhenAnythingIsAsked) {
    const std::string missing = root.path() + "/CMUpdatePackage.zip";
    const std::string digest = sha256Hex(content);
    const std::string signature = vendor.sign(content);
    EXPECT_EQ(verdict({digest, std::nullopt}, std::nullopt, missing), "unreadable archive");
    EXPECT_EQ(verdict({std::nullopt, signature}, vendor.publicPem(), missing),
              "unreadable archive");
    EXPECT_EQ(verdict({digest, signature}, std::nullopt, root.path()), "unreadable archive");
    // Nothing asked: today's behaviour, the archive is not looked at.
    EXPECT_EQ(verdict({}, std::nullopt, missing), "accepted");

    write(missing, "");
    EXPECT_EQ(verdict({sha256Hex(""), vendor.sign("")}, vendor.publicPem(), missing), "accepted");
}

TEST(PackageAttributesTest, ReadsTheNamedPackageAndTheKeyFromTheirDictionaries) {
    const plist::Array list = {
        plist::Value("not an entry"),
        plist::Dictionary{{"Filename", "CMUpdatePackage.zip"}, {"SHA256", "ab"}},
        plist::Dictionary{{"Filename", "FirmwareUpdatePackage.zip"},
                          {"SHA256", "cd"},
                          {"Signature", plist::Array{}},
                          {"checkstate", 1}},
        plist::Dictionary{{"Filename", "FirmwareUpdatePackage.zip"}, {"SHA256", "ef"}},
    };
    const PackageAttributes dashboard = packageAttributes(list, "CMUpdatePackage.zip");
    EXPECT_EQ(dashboard.sha256, "ab");
    EXPECT_EQ(dashboard.signature, std::nullopt);
    // The first entry of that name; a value that is not a text is there, but empty.
    const PackageAttributes firmware = packageAttributes(list, "FirmwareUpdatePackage.zip");
    EXPECT_EQ(firmware.sha256, "cd");
    EXPECT_EQ(firmware.signature, "");
    const PackageAttributes none = packageAttributes(list, "Other.zip");
    EXPECT_FALSE(none.sha256 || none.signature);

    EXPECT_EQ(packageSigningKey(std::nullopt), std::nullopt);
    EXPECT_EQ(packageSigningKey(plist::Dictionary{{"Language", plist::Dictionary{}}}),
              std::nullopt);
    EXPECT_EQ(packageSigningKey(plist::Dictionary{{"PackageSigningKey", "PEM"}}), "PEM");
    EXPECT_EQ(packageSigningKey(plist::Dictionary{{"PackageSigningKey", 7}}), "");
}
