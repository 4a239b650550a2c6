// The agent checks each downloaded package against the "SHA256" and "Signature" the server
// published for it, with the updater's configured key, and reports a failed check as a failed
// download; the SkipPackageCheck switch serves packages unchecked.

#include <gtest/gtest.h>

#include <map>

#include "AgentHarness.h"
#include "TestSigning.h"
#include "platform/SystemPaths.h"

using namespace agenttest;
using tallowick::test::sha256Hex;
using tallowick::test::SigningKey;

namespace {

class PackageCheckTest : public AgentFixture {
protected:
    // An empty field means serve leaves that attribute out.
    struct Published {
        std::string sha256;
        std::string signature;
    };

    // The server's description with the given attributes on each package (none left out when
    // empty), and the packages themselves.
    void serve(const std::map<std::string, Published>& published,
               const std::map<std::string, std::string>& bytes) {
        std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UpdateInfo>\n"
                        "  <PackageDescription><Version>2.0</Version></PackageDescription>\n"
                        "  <UpdateFiles>\n";
        // std::map iterates in key order, so the packages appear sorted by file name.
        for (const auto& [name, p] : published) {
            x += "    <UpdateFile Filename=\"" + name + "\" Version=\"2.0\"";
            if (!p.sha256.empty())
                x += " SHA256=\"" + p.sha256 + "\"";
            if (!p.signature.empty())
                x += " Signature=\"" + p.signature + "\"";
            x += ">The package</UpdateFile>\n";
        }
        x += "  </UpdateFiles>\n</UpdateInfo>\n";
        // The published attributes and the served bytes are set separately, so a package can be
        // served differently from what was published.
        putDescription("QV230", x);
        for (const auto& [name, content] : bytes)
            putPackage("QV230", name, content);
    }

    // The key goes into the updater's configuration as a plist string. Removing that file leaves
    // the agent with no key.
    void configureKey(const std::string& pem) {
        write(tallowick::kConfigPath,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
              "<dict>\n<key>PackageSigningKey</key>\n<string>" +
                  pem + "</string>\n</dict>\n</plist>\n");
    }

    // The digest and signature are computed over the given bytes with the given key.
    Published publish(const std::string& bytes, const SigningKey& key) const {
        return {sha256Hex(bytes), key.sign(bytes)};
    }

    void downloadBoth() {
        check("QV230");
        writeSelection({kFirmware, kDashboard});
        download();
    }

    const std::string firmware = packageBytes('F', 4500);
    const std::string dashboard = packageBytes('C', 2000);
    // Only vendor's public key is ever configured; stranger signs packages that must not verify.
    SigningKey vendor;
    SigningKey stranger;
};

} // namespace

TEST_F(PackageCheckTest, PublishedPackagesThatMatchAreDownloaded) {
    configureKey(vendor.publicPem());
    serve({{kFirmware, publish(firmware, vendor)}, {kDashboard, publish(dashboard, vendor)}},
          {{kFirmware, firmware}, {kDashboard, dashboard}});
    downloadBoth();
    // Exactly one finished line, and it reports success.
    EXPECT_EQ(recorder.linesStartingWith("finished"), std::vector<std::string>{"finished 1"});
    EXPECT_EQ(read(downloaded(kFirmware)), firmware);
    EXPECT_EQ(read(downloaded(kDashboard)), dashboard);
}

TEST_F(PackageCheckTest, APackageThatFailsItsCheckIsAFailedDownloadAndIsNotKept) {
    std::string altered = dashboard;
    // Flipping the lowest bit of byte 7 leaves the size unchanged but breaks the published digest.
    altered[7] ^= 1;
    struct Case {
        const char* name;
        bool key;
        Published dashboardAttributes;
        std::string served;
        const char* reason;
    };
    // With a valid vendor signature over the original bytes, altered bytes are still refused as a
    // digest mismatch. With a key configured, a missing signature is refused even when the digest
    // matches.
    const Case cases[] = {
        {"altered on the way, no key",
         false,
         {sha256Hex(dashboard), ""},
         altered,
         "digest mismatch"},
        {"altered on the way, key", true, publish(dashboard, vendor), altered, "digest mismatch"},
        {"signed with another key", true, publish(dashboard, stranger), dashboard,
         "signature does not verify"},
        {"not signed, key", true, {sha256Hex(dashboard), ""}, dashboard, "no signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        // The whole download folder goes, so nothing from the previous case is reused.
        fs.removeItem(tallowick::kDownloadFolder);
        if (c.key)
            configureKey(vendor.publicPem());
        else
            fs.removeItem(tallowick::kConfigPath);
        serve({{kFirmware, publish(firmware, vendor)}, {kDashboard, c.dashboardAttributes}},
              {{kFirmware, firmware}, {kDashboard, c.served}});
        const std::string failed =
            std::string("download: failed: ") + kDashboard + " refused: " + c.reason;
        // Counting before and after requires exactly one new journal entry, whatever earlier cases
        // left in the journal.
        const std::size_t before = journalCount(failed);
        downloadBoth();
        // One refused package makes the whole download fail, even though the firmware itself
        // passes.
        EXPECT_EQ(recorder.linesStartingWith("finished"), std::vector<std::string>{"finished 0"});
        EXPECT_EQ(journalCount(failed), before + 1);
        EXPECT_FALSE(exists(downloaded(kDashboard)));
        EXPECT_FALSE(exists(partial(kDashboard)));
    }
}

TEST_F(PackageCheckTest, TheFaultSwitchServesAPackageUnchecked) {
    std::string altered = firmware;
    altered[0] ^= 1;
    configureKey(vendor.publicPem());
    serve({{kFirmware, publish(firmware, vendor)}, {kDashboard, publish(dashboard, vendor)}},
          {{kFirmware, altered}, {kDashboard, dashboard}});
    // The switch is set after the key, so the key is configured but ignored.
    reconfigure("SkipPackageCheck=true");
    downloadBoth();
    EXPECT_EQ(recorder.linesStartingWith("finished"), std::vector<std::string>{"finished 1"});
    EXPECT_EQ(read(downloaded(kFirmware)), altered);
    // The unchecked firmware is journalled exactly once.
    EXPECT_EQ(journalCount(std::string("download: ") + kFirmware + " served unchecked"), 1u);
}
