/*
 * Tests verifyPackage, which decides from PackageAttributes whether a downloaded archive is
 * accepted. The attributes hold a hex SHA-256, a base64 signature and a size text, and they are
 * checked against an optional PEM key or a SigningConfig; a refusal carries its reason. It also
 * tests packageAttributes and packageSigningKey, which read these values from plist data. The
 * fixture writes a random archive larger than one read chunk under a temporary root and holds two
 * signing keys. Later tests cover sparse, piped, unmappable and shrinking archives, and then the
 * installer's firmware step refusing every package when the configuration file is there but
 * unreadable, and a background job that throws.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "BuildPaths.h"
#include "InstallerFixture.h"
#include "ReadFile.h"
#include "Sanitizers.h"
#include "TempRoot.h"
#include "TestSigning.h"
#include "installer/PackageVerifier.h"
#include "platform/SystemPaths.h"

using namespace tallowick;
using namespace tallowick::test;

namespace {

// Each byte goes through unsigned char because std::toupper on a negative char value is undefined.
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
        // 2 * 1048576 + 4321 = 2101473 bytes.
        content.resize(2 * 1024 * 1024 + 4321);
        for (char& c : content)
            c = static_cast<char>(random());
        write(archive, content);
    }

    // Truncates the file and writes the bytes in binary mode.
    static void write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Also checks that accepted holds exactly when the reason is empty, then returns "accepted" or
    // the reason.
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

    // root is declared before archive, so its path exists when archive's initializer reads it.
    TempRoot root;
    std::string archive = root.path() + "/FirmwareUpdatePackage.zip";
    std::string content;
    // vendor's public PEM is the configured key; stranger signs with a different key.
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
    // With a key, a missing signature is reported before any digest problem; a malformed digest
    // comes next, then a digest mismatch, then a signature that fails to verify; without a key,
    // the signature is ignored; an absent digest skips the digest check.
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
    // Swaps the first character between 'A' and 'B', so it stays base64 and fails on verification
    // rather than on its form.
    corrupted[0] = corrupted[0] == 'A' ? 'B' : 'A';
    std::string altered = content;
    // Flips one bit in the middle of the content, so its digest differs from the archive's.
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
            // Dropping the first character leaves 63 hex digits.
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

// Any mix of upper and lower case passes; an empty text, 65 digits, a non-hex digit, surrounding
// whitespace or a prefix each give "malformed digest".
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
    // Too short, too long, the same length with a different end, a non-base64 character, an
    // embedded space and an '=' followed by another character: each is malformed.
    for (const std::string& text :
         {std::string(), valid.substr(0, 86), valid + "AAAA", valid.substr(0, 86) + "AA",
          "*" + valid.substr(1), valid.substr(0, 40) + " " + valid.substr(41),
          valid.substr(0, 86) + "=A"}) {
        EXPECT_EQ(verdict({std::nullopt, text}, vendor.publicPem()), "malformed signature") << text;
    }
}

// The archive is correctly signed, so only the key can refuse it.
TEST_F(PackageVerifierTest, AKeyThatCannotCheckRefusesEveryArchive) {
    const PackageAttributes signedPackage{sha256Hex(content), vendor.sign(content)};
    std::string indented;
    for (char c : vendor.publicPem()) {
        indented.push_back(c);
        if (c == '\n')
            indented += "\t\t";
    }
    // Leading whitespace and tab-indented lines around the PEM are still read as the vendor key.
    EXPECT_EQ(verdict(signedPackage, "\n\t\t" + indented), "accepted");
    // An empty text, plain text, an RSA key and a cut-off PEM each refuse the archive.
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
    // root.path() is a directory, which cannot be read as an archive.
    EXPECT_EQ(verdict({digest, signature}, std::nullopt, root.path()), "unreadable archive");
    // Nothing asked: today's behaviour, the archive is not looked at.
    EXPECT_EQ(verdict({}, std::nullopt, missing), "accepted");

    // Once it exists, an empty file is checked normally against the digest and signature of "".
    write(missing, "");
    EXPECT_EQ(verdict({sha256Hex(""), vendor.sign("")}, vendor.publicPem(), missing), "accepted");
}

TEST(PackageAttributesTest, ReadsTheNamedPackageAndTheKeyFromTheirDictionaries) {
    // The non-dictionary entry is skipped; the first FirmwareUpdatePackage entry wins, giving "cd"
    // rather than "ef"; the array under Signature is read as "".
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

    // No configuration or no key gives nullopt; a text gives itself; a value that is not a text
    // gives "".
    EXPECT_EQ(packageSigningKey(std::nullopt), std::nullopt);
    EXPECT_EQ(packageSigningKey(plist::Dictionary{{"Language", plist::Dictionary{}}}),
              std::nullopt);
    EXPECT_EQ(packageSigningKey(plist::Dictionary{{"PackageSigningKey", "PEM"}}), "PEM");
    EXPECT_EQ(packageSigningKey(plist::Dictionary{{"PackageSigningKey", 7}}), "");
}

TEST(PackageAttributesTest, ReadsTheSizeAsItStands) {
    const plist::Array list = {
        plist::Dictionary{{"Filename", "CMUpdatePackage.zip"}, {"Size", " 9216 "}},
        plist::Dictionary{{"Filename", "FirmwareUpdatePackage.zip"}, {"Size", 18432}},
        plist::Dictionary{{"Filename", "Other.zip"}},
    };
    // The size is kept as written, spaces included; the check of its form is left to
    // verifyPackage.
    EXPECT_EQ(packageAttributes(list, "CMUpdatePackage.zip").size, " 9216 ");
    // Not a text: there, but empty, so it is refused as malformed.
    EXPECT_EQ(packageAttributes(list, "FirmwareUpdatePackage.zip").size, "");
    EXPECT_EQ(packageAttributes(list, "Other.zip").size, std::nullopt);
}

namespace {

// A file of `bytes` that holds nothing but holes: it takes no room on the disk.
bool makeSparse(const std::string& path, std::uint64_t bytes) {
    // Creates or empties the file, then extends it with resize_file; false makes the caller skip
    // its test.
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    std::error_code ec;
    std::filesystem::resize_file(path, bytes, ec);
    return !ec;
}

// Scans /proc/self/maps for a line ending in the path, which tells whether this process has the
// file mapped right now.
bool mapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.ends_with(" " + path))
            return true;
    return false;
}

} // namespace

TEST_F(PackageVerifierTest, ASizeThatIsNotTheArchivesRefusesItBeforeItIsRead) {
    const std::string n = std::to_string(content.size());
    const std::string digest = sha256Hex(content);
    const std::string signature = vendor.sign(content);
    struct Case {
        std::string size;
        const char* verdict;
    };
    // Surrounding whitespace is accepted; only plain decimal digits are a size; a 23-digit value
    // is malformed rather than wrapped around; "0" or n + 1 is a mismatch.
    const Case cases[] = {
        {n, "accepted"},
        {" " + n + "\r\n", "accepted"},
        {std::to_string(content.size() + 1), "size mismatch"},
        {"0", "size mismatch"},
        {"", "malformed size"},
        {"-" + n, "malformed size"},
        {"+" + n, "malformed size"},
        {n + " bytes", "malformed size"},
        {"0x" + n, "malformed size"},
        {"1e6", "malformed size"},
        {"99999999999999999999999", "malformed size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Size \"" + c.size + "\"");
        EXPECT_EQ(verdict({digest, signature, c.size}, vendor.publicPem()), c.verdict);
        EXPECT_EQ(verdict({digest, std::nullopt, c.size}, std::nullopt), c.verdict);
        // With nothing else asked, the size alone is checked: the archive is not read.
        EXPECT_EQ(verdict({std::nullopt, std::nullopt, c.size}, std::nullopt), c.verdict);
    }
    // A size alone and no archive at all: nothing is read, and there is nothing to unpack.
    EXPECT_EQ(verdict({std::nullopt, std::nullopt, n}, std::nullopt, root.path() + "/missing.zip"),
              "accepted");
    // A size alone is still checked against a directory, which is refused; a missing file with a
    // size alone is accepted.
    EXPECT_EQ(verdict({std::nullopt, std::nullopt, n}, std::nullopt, root.path()),
              "unreadable archive");

    // 30 GB of holes in place of the archive, with a digest and a signature that would fail
    // too: refused for its size, so at once; reading it first would have found the digest.
    const std::string huge = root.path() + "/Huge.zip";
    // 30ull << 30 is 32212254720 bytes, all holes.
    if (!makeSparse(huge, 30ull << 30))
        GTEST_SKIP() << "this file system takes no sparse file of 30 GB";
    // The size is compared before any byte is read, so the mismatch is reported rather than the
    // digest.
    EXPECT_EQ(verdict({sha256Hex("other"), signature, n}, vendor.publicPem(), huge),
              "size mismatch");
    EXPECT_EQ(verdict({sha256Hex("other"), std::nullopt, n}, std::nullopt, huge), "size mismatch");
}

TEST_F(PackageVerifierTest, AnEmptyArchiveIsCheckedLikeAnyOther) {
    const std::string empty = root.path() + "/Empty.zip";
    write(empty, "");
    struct Case {
        const char* name;
        PackageAttributes attributes;
        const char* withKey;
        const char* withoutKey;
    };
    const Case cases[] = {
        {"its own", {sha256Hex(""), vendor.sign(""), "0"}, "accepted", "accepted"},
        {"no size", {sha256Hex(""), vendor.sign("")}, "accepted", "accepted"},
        {"a size", {sha256Hex(""), vendor.sign(""), "10"}, "size mismatch", "size mismatch"},
        {"another digest", {sha256Hex("x"), vendor.sign("")}, "digest mismatch", "digest mismatch"},
        {"another signature",
         {sha256Hex(""), vendor.sign("x")},
         "signature does not verify",
         "accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verdict(c.attributes, vendor.publicPem(), empty), c.withKey);
        EXPECT_EQ(verdict(c.attributes, std::nullopt, empty), c.withoutKey);
    }
}

TEST_F(PackageVerifierTest, AConfigurationThatCouldNotBeReadRefusesEveryArchive) {
    // A package signed with the key the configuration might have named, and one that asks
    // for nothing: both are refused, even though the archive is not looked at.
    const PackageAttributes signedPackage{sha256Hex(content), vendor.sign(content),
                                          std::to_string(content.size())};
    const std::string missing = root.path() + "/missing.zip";
    // A readable configuration with the vendor key accepts the signed package with an empty
    // reason.
    EXPECT_EQ(verifyPackage(signedPackage, SigningConfig{vendor.publicPem()}, archive).reason, "");
    for (const PackageAttributes& a : {signedPackage, PackageAttributes{}}) {
        for (const std::string& path : {archive, missing}) {
            // With no key and the second field set, every case is refused, even empty attributes
            // and a missing file.
            const PackageVerdict v = verifyPackage(a, SigningConfig{std::nullopt, true}, path);
            EXPECT_FALSE(v.accepted);
            EXPECT_EQ(v.reason, "unreadable configuration");
        }
    }
}

// In place of the archive, a named pipe (no writer ever comes): refused without waiting.
TEST_F(PackageVerifierTest, ANamedPipeInPlaceOfTheArchiveIsRefusedAtOnce) {
    const std::string pipe = root.path() + "/Pipe.zip";
    // Opening a FIFO for reading would block until a writer came, so a refusal here shows the
    // check does not wait on it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(verdict({sha256Hex(content), std::nullopt}, std::nullopt, pipe),
              "unreadable archive");
    // Even a size of "0" alone is refused for a pipe.
    EXPECT_EQ(verdict({std::nullopt, std::nullopt, "0"}, std::nullopt, pipe), "unreadable archive");
}

#if !defined(TALLOWICK_ASAN) && !defined(TALLOWICK_TSAN)
namespace {

// Leaves the process what it has now and 64 MB more, far less than the archive, then checks
// it; exits 0 when it was refused as unreadable.
[[noreturn]] void checkWithLittleAddressSpace(const std::string& path, std::uint64_t bytes) {
    // The first field of statm is the process's total size in pages.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    // For example, 20000 pages of 4096 bytes give 81920000 bytes, plus 67108864 for the 64 MB.
    const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (64ull << 20);
    const struct rlimit rl = {limit, limit};
    // Exit code 2 shows the limit could not be set; EXPECT_EXIT then fails.
    if (::setrlimit(RLIMIT_AS, &rl) != 0)
        std::_Exit(2);
    const PackageVerdict v =
        verifyPackage({sha256Hex(""), std::nullopt, std::to_string(bytes)}, std::nullopt, path);
    // _Exit ends the child at once, with no destructors or atexit handlers run under the limit.
    std::_Exit(v.reason == "unreadable archive" ? 0 : 1);
}

} // namespace
#endif

// The archive is mapped, not read into memory: one that cannot be mapped (here, more than the
// address space the process may still take) is refused.
TEST_F(PackageVerifierTest, AnArchiveThatCannotBeMappedIsRefused) {
#if defined(TALLOWICK_ASAN) || defined(TALLOWICK_TSAN)
    GTEST_SKIP() << "the sanitizers need the address space this test takes away";
#else
    const std::string big = root.path() + "/Big.zip";
    // 1ull << 30 bytes, or 1 GiB.
    const std::uint64_t bytes = 1ull << 30;
    if (!makeSparse(big, bytes))
        GTEST_SKIP() << "this file system takes no sparse file of 1 GB";
    // The threadsafe style re-runs the test binary in the child, so the address-space limit never
    // touches this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(checkWithLittleAddressSpace(big, bytes), ::testing::ExitedWithCode(0), "");
#endif
}

// An archive cut short while its mapping is read makes the pages past its new end fault: the
// archive is refused and the program goes on. The cut comes once the archive is mapped; with
// 256 MB to take the digest of, it lands while that is under way.
TEST_F(PackageVerifierTest, AnArchiveShortenedWhileItIsReadIsRefused) {
    const std::string shrinking = root.path() + "/Shrinking.zip";
    // 256 MiB, enough that digesting it lasts past the truncation.
    const std::uint64_t bytes = 256ull << 20;
    if (!makeSparse(shrinking, bytes))
        GTEST_SKIP() << "this file system takes no sparse file";
    PackageVerdict v;
    std::atomic<bool> done{false};
    // The check runs on its own thread while this one waits for the mapping to appear.
    std::thread checker([&] {
        v = verifyPackage({sha256Hex("other"), std::nullopt, std::to_string(bytes)}, std::nullopt,
                          shrinking);
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Stops waiting when the file is mapped, when the check has already ended, or after 30
    // seconds.
    while (!done && !mapped(shrinking) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Cuts the file to zero length while it is mapped, so pages past the new end fault when read.
    ASSERT_EQ(::truncate(shrinking.c_str(), 0), 0);
    checker.join();
    EXPECT_FALSE(v.accepted);
    // The digest of the zeros put in place of the missing pages is not the archive's either.
    EXPECT_TRUE(v.reason == "archive changed while read" || v.reason == "digest mismatch")
        << v.reason;
}

// The package step takes the configuration as the program read it at its start.
namespace {

// Reads a prepared plist from the build's test data folder.
std::string dataFile(const std::string& name) {
    return test::readFile(std::string(test::build::testData) + "/plist/" + name);
}

enum class Config { Missing, Data, Empty, Folder, NamedPipe, TooLarge };

struct ConfigCase {
    const char* name;
    Config kind;
    const char* dataFile;
    const char* why; // the reason the log gives; none when there is nothing to refuse
};

// Gives gtest the case's name to print in failure messages.
void PrintTo(const ConfigCase& c, std::ostream* os) {
    *os << c.name;
}

class PackageStepTest : public InstallerFixture {
protected:
    // The firmware step for an unsigned package of the size its entry gives; true when the
    // package was unpacked, false when it was refused.
    bool firmwareStep() {
        afterDownload(MODULE_FIRMWARE);
        control->m_DeviceType = "QV210";
        // Size "3" matches the three bytes of "zip", so only the configuration can refuse the
        // package.
        control->m_PackageList = {plist::Dictionary{
            {"Filename", "FirmwareUpdatePackage.zip"}, {"Size", "3"}, {"checkstate", true}}};
        fs.writeFileAtomically(kFirmwareArchive, "zip");
        set().application->beginSheet(*set().m_MakeSureModemWnd, *set().m_UpdateWnd);
        shell.clear();
        // Confirming the MakeSure sheet runs the firmware step, which checks the package before it
        // unpacks.
        control->MakeSureOK(set().m_MakeSureOKBtn);
        const auto commands = shell.commands();
        // Unpacked means an unzip command was issued.
        return std::any_of(commands.begin(), commands.end(),
                           [](const std::string& c) { return c.find("unzip -u") != c.npos; });
    }
};

class ConfigurationStepTest : public PackageStepTest,
                              public ::testing::WithParamInterface<ConfigCase> {};

} // namespace

TEST_P(ConfigurationStepTest, AConfigurationThatIsThereButUnreadableRefusesEveryPackage) {
    const ConfigCase& c = GetParam();
    ASSERT_TRUE(fs.createDirectories(kConfigFolder));
    switch (c.kind) {
    case Config::Missing:
        break;
    case Config::Data:
        fs.writeFileAtomically(kConfigPath, dataFile(c.dataFile));
        break;
    case Config::Empty:
        fs.writeFileAtomically(kConfigPath, "");
        break;
    case Config::Folder:
        fs.createDirectories(kConfigPath);
        break;
    case Config::NamedPipe:
        // A FIFO at the configuration path; the reason in its row says it is not opened.
        ASSERT_EQ(::mkfifo(fs.resolve(kConfigPath).c_str(), 0600), 0);
        break;
    // The 2 MB comment keeps the file well formed while making it larger than the loader takes.
    case Config::TooLarge:
        // A well-formed configuration, but of 2 MB.
        fs.writeFileAtomically(kConfigPath, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--" +
                                                std::string(2 << 20, '-') +
                                                "-->\n<plist version=\"1.0\"><dict/></plist>\n");
        break;
    }
    // The setup gives a file at the path for every kind except Missing.
    ASSERT_EQ(fs.fileExists(kConfigPath), c.kind != Config::Missing);
    logSink->clear();
    // The configuration is read once here; firmwareStep later uses what was read, not the file.
    control->LoadCfgFile();
    // The load line names the path, the reason and the consequence; it is logged once, and only
    // when there is a reason.
    const std::string loadLine = std::string(kConfigPath) + " cannot be read (" +
                                 (c.why ? c.why : "") + "): every update package will be refused";
    EXPECT_EQ(logSink->count(loadLine), c.why ? 1u : 0u)
        << ::testing::PrintToString(logSink->lines());

    const bool unpacked = firmwareStep();

    // Only a missing configuration lets the package through to be unpacked.
    EXPECT_EQ(unpacked, c.why == nullptr);
    EXPECT_EQ(logSink->count(
                  "The package FirmwareUpdatePackage.zip was refused: unreadable configuration"),
              c.why ? 1u : 0u);
    // Every case ends with the firmware failure line: refused, or unpacked with a flashing start
    // that fails under this root.
    EXPECT_EQ(control->m_ProcessViewList.back(), text("CM_UPDATER_UPDATE_FIRMWARE_FAILED_STR"));
    EXPECT_EQ(control->m_UpdateState, STATE_FINISHED);
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, ConfigurationStepTest,
    ::testing::Values(
        // No configuration: no key, and unsigned packages are used as they are.
        ConfigCase{"Missing", Config::Missing, nullptr, nullptr},
        ConfigCase{"CutOff", Config::Data, "config-garbled.plist", "not an XML property list"},
        ConfigCase{"Binary", Config::Data, "hostile-binary-key.plist", "not an XML property list"},
        ConfigCase{"AnArray", Config::Data, "config-array-root.plist", "not a dictionary"},
        ConfigCase{"Empty", Config::Empty, nullptr, "empty or not a file"},
        ConfigCase{"AFolder", Config::Folder, nullptr, "not a readable file"},
        // Not opened: the start would wait for a writer that never comes.
        ConfigCase{"ANamedPipe", Config::NamedPipe, nullptr, "empty or not a file"},
        ConfigCase{"TooLarge", Config::TooLarge, nullptr, "too large"}),
    [](const auto& param) { return std::string(param.param.name); });

// A job of a step that throws ends that step as a failure; the program and the runner go on.
TEST_F(PackageStepTest, AStepWhoseJobThrowsEndsAsAFailure) {
    // The threaded runner runs step jobs on another thread, so results come back to the loop only
    // as posted tasks.
    HoldingTaskRunner& runner = background.threaded();
    // Three rounds of waiting for the runner and running the loop's pending tasks, so that jobs
    // posted by tasks also finish.
    const auto settle = [&] {
        for (int i = 0; i < 3; ++i) {
            runner.waitIdle();
            loop.runPending();
        }
    };
    afterDownload(MODULE_BOTH);
    // The first shell command throws, inside the step's job.
    shell.observer = [](const std::string&) { throw std::runtime_error("no shell today"); };
    ::testing::internal::CaptureStderr();
    control->StartUIUpdate();
    settle();
    const std::string written = ::testing::internal::GetCapturedStderr();

    // The runner reports the exception on stderr and keeps running.
    EXPECT_NE(written.find("A background job failed: no shell today"), std::string::npos)
        << written;
    EXPECT_EQ(control->m_UpdateState, STATE_FINISHED);
    EXPECT_EQ(control->m_SelectedModule, MODULE_FIRMWARE); // the dashboard was dropped
    EXPECT_TRUE(set().m_OKCancelBtn->isEnabled());
    // The step failed before the right was asked for.
    EXPECT_TRUE(authorization.calls().empty());

    // The next cycle's step runs on the same runner.
    shell.observer = nullptr;
    afterDownload(MODULE_CM);
    control->StartUIUpdate();
    settle();
    const auto calls = authorization.calls();
    // The next cycle reaches the execute call on the same runner, so the runner survived the
    // exception.
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.starts_with("execute "); }));
}
