// What runs with the administrator's right is what the install helper checked: a process of the
// same user that changes the download folder after the updater's own check gets nothing run.
// A stand-in `unzip` in the root's tools folder plays that process: it unpacks as the real one
// does, then replaces the unpacked installer, or puts another archive in the package's place.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <archive.h>
#include <archive_entry.h>

#include "BuildPaths.h"
#include "CycleFixture.h"
#include "ProgramRunner.h"
#include "Texts.h"
#include "platform/SystemPaths.h"

using namespace tallowick;
using namespace tallowick::test;

namespace {

enum class Attack { ReplaceTheUnpackedEngine, SwapTheArchive };

struct Tampering {
    const char* name;
    Attack attack;
    bool signingKey;
    // The genuine installer still runs (the helper runs its own copy); else nothing runs.
    bool genuineRuns;
};

void PrintTo(const Tampering& c, std::ostream* os) {
    *os << c.name;
}

class TrustCycle : public CycleFixture, public ::testing::WithParamInterface<Tampering> {
protected:
    // An installer that leaves a mark where the test looks, as a hostile one would do harm.
    void writeHostileEngine(const std::string& path) {
        std::ofstream(path) << "#!/bin/sh\ntouch " << root.path() << "/hostile-engine-ran\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    bool hostileRan() const { return exists("/hostile-engine-ran"); }

    void withoutSigningKey() {
        const std::string config = kConfigPath;
        const std::string text = std::regex_replace(
            file(config), std::regex("\\s*<key>PackageSigningKey</key>\\s*<string>[^<]*</string>"),
            "");
        std::ofstream(root.path() + config, std::ios::trunc) << text;
    }

    // The stand-in unzip: the real one, then the attack, for the dashboard package only.
    void tamperAfterUnpacking(Attack attack) {
        const std::string hostile = root.path() + "/hostile";
        std::filesystem::create_directories(hostile + "/CMUpdatePackage");
        writeHostileEngine(hostile + "/CMUpdatePackage/Engine");
        std::string act;
        if (attack == Attack::ReplaceTheUnpackedEngine) {
            act = "cp " + hostile + "/CMUpdatePackage/Engine CMUpdatePackage/Engine";
        } else {
            ASSERT_EQ(
                runProgram({"/bin/sh", "-c",
                            "cd " + hostile + " && /usr/bin/zip -qr hostile.zip CMUpdatePackage"},
                           {}),
                0);
            act = "cp " + hostile + "/hostile.zip " + root.path() + kDownloadFolder +
                  "/CMUpdatePackage.zip";
        }
        const std::string unzip = root.path() + "/bin/unzip";
        std::ofstream(unzip) << "#!/bin/sh\n"
                             << "/usr/bin/unzip \"$@\" || exit $?\n"
                             << "case \"$*\" in *CMUpdatePackage.zip*) " << act << " ;; esac\n";
        std::filesystem::permissions(unzip, std::filesystem::perms::owner_all);
    }
};

} // namespace

TEST_P(TrustCycle, WhatTheUserSideUnpackedIsNeverRunWithTheRight) {
    const Tampering& c = GetParam();
    if (!c.signingKey)
        withoutSigningKey();
    tamperAfterUnpacking(c.attack);
    start(choosePackages({1}) + kToTheEnd);
    ASSERT_EQ(request(1, "QV210"), 0);
    EXPECT_EQ(program.waitForExit(90), 0);

    EXPECT_FALSE(hostileRan());
    if (c.genuineRuns) {
        EXPECT_TRUE(progressShows("CM_UPDATER_UPDATESUCCESS", 1));
        EXPECT_EQ(installedDashboard(), kNewDashboard);
    } else {
        EXPECT_TRUE(progressShows("CM_UPDATER_UNZIP_FAILED_STR", 1));
        EXPECT_TRUE(program.waitForLog("^tallowick-install-helper\\[[0-9]+\\]: the package "
                                       "CMUpdatePackage.zip was refused: ",
                                       1));
        EXPECT_FALSE(exists("/tmp/tallowick/engine.log")); // no installer ran at all
        EXPECT_EQ(installedDashboard(), kOldDashboard);
    }
    // The helper's private folder is gone with its copy.
    EXPECT_TRUE(std::filesystem::is_empty(root.path() + "/var/lib/tallowick"));
}

INSTANTIATE_TEST_SUITE_P(
    Tampering, TrustCycle,
    ::testing::Values(
        Tampering{"ReplacedEngineSigned", Attack::ReplaceTheUnpackedEngine, true, true},
        Tampering{"ReplacedEngineUnsigned", Attack::ReplaceTheUnpackedEngine, false, true},
        // The description's digest (and, with a key, the signature) no longer match.
        Tampering{"SwappedArchiveSigned", Attack::SwapTheArchive, true, false},
        Tampering{"SwappedArchiveUnsigned", Attack::SwapTheArchive, false, false}),
    [](const ::testing::TestParamInfo<Tampering>& param) { return std::string(param.param.name); });

namespace {

// An archive signed with the sandbox's vendor key whose one hostile entry the helper must
// refuse: it writes nothing, inside its folder or outside, and runs nothing.
struct HostileEntry {
    const char* name;
    const char* path;
    const char* link; // a symbolic link's target, or none
};

void PrintTo(const HostileEntry& c, std::ostream* os) {
    *os << c.name;
}

class HostileArchive : public CycleFixture, public ::testing::WithParamInterface<HostileEntry> {
protected:
    void writeZip(const std::string& path, const HostileEntry& hostile) {
        archive* a = archive_write_new();
        archive_write_set_format_zip(a);
        ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
        const auto add = [&](const std::string& name, const std::string& data, const char* link) {
            archive_entry* entry = archive_entry_new();
            archive_entry_set_pathname(entry, name.c_str());
            if (link) {
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, link);
                archive_entry_set_perm(entry, 0777);
            } else {
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_perm(entry, 0755);
                archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
            }
            archive_write_header(a, entry);
            if (!link)
                archive_write_data(a, data.data(), data.size());
            archive_entry_free(entry);
        };
        const std::string mark = "#!/bin/sh\ntouch " + root.path() + "/hostile-engine-ran\n";
        add("CMUpdatePackage/Engine", mark, nullptr);
        add(hostile.path, mark, hostile.link);
        archive_write_close(a);
        archive_write_free(a);
    }

    // The package's entry in the download folder's description, signed with the sandbox's key.
    void describe(const std::string& archive) {
        const std::string signature = root.path() + "/signature";
        ASSERT_EQ(
            runProgram({"/bin/sh", "-c",
                        std::string(build::sourceTree) + "/scripts/sign-package " + root.path() +
                            "/var/tallowick/signing/private.pem " + archive + " > " + signature},
                       {}),
            0);
        std::string attributes = file("/signature");
        attributes.erase(attributes.find_last_not_of('\n') + 1);
        attributes += " Size=\"" + std::to_string(std::filesystem::file_size(archive)) + "\"";
        const std::string description = std::regex_replace(
            file("/srv/update/QV210/Description.xml"),
            std::regex("(Filename=\"CMUpdatePackage.zip\")[^>]*>"), "$1 " + attributes + ">");
        std::ofstream(root.path() + kDownloadFolder + "/Description.xml", std::ios::trunc)
            << description;
    }
};

} // namespace

TEST_P(HostileArchive, TheHelperRefusesItAndWritesNothingOutsideItsFolder) {
    const HostileEntry& c = GetParam();
    std::filesystem::create_directories(root.path() + kDownloadFolder);
    const std::string archive = root.path() + kDownloadFolder + "/CMUpdatePackage.zip";
    writeZip(archive, c);
    describe(archive);

    const int exitCode = runProgram({"/bin/sh", "-c",
                                     binDir() + "/../libexec/tallowick/tallowick-install-helper " +
                                         archive + " 2> " + root.path() + "/helper.log"},
                                    {{"TALLOWICK_ROOT", root.path()}});

    EXPECT_EQ(exitCode, 100); // refused, nothing run
    // Refused for the entry, not for its signature: the package is the vendor's.
    EXPECT_NE(file("/helper.log").find("was refused: the archive holds"), std::string::npos)
        << file("/helper.log");
    EXPECT_FALSE(exists("/hostile-engine-ran"));
    EXPECT_FALSE(exists("/var/lib/escaped"));
    EXPECT_FALSE(exists("/escaped"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/tallowick-hostile-entry"));
    EXPECT_TRUE(std::filesystem::is_empty(root.path() + "/var/lib/tallowick"));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, HostileArchive,
    ::testing::Values(HostileEntry{"DotDot", "CMUpdatePackage/../../../escaped", nullptr},
                      HostileEntry{"Absolute", "/tmp/tallowick-hostile-entry", nullptr},
                      HostileEntry{"LinkOutside", "CMUpdatePackage/escaped", "../../../.."}),
    [](const ::testing::TestParamInfo<HostileEntry>& param) {
        return std::string(param.param.name);
    });
