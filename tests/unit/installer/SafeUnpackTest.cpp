// The install helper's unpacking: what an archive may hold, and that a refused archive writes
// nothing, neither inside its folder nor beside it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "SafeUnpack.h"
#include "TempRoot.h"

using namespace tallowick;

namespace {

// One archive member. folder wins over link, and an empty link makes a regular file holding data;
// writeZip picks the kind in that order.
struct Entry {
    std::string path;
    std::string data;      // a file's contents
    std::string link = {}; // a symbolic link's target
    bool folder = false;
};

// Writes a zip archive of the entries.
void writeZip(const std::string& path, const std::vector<Entry>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // ASSERT_EQ returns from writeZip on failure, so no entries are written to an archive that
    // could not be opened.
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        if (e.folder) {
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
        } else if (!e.link.empty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.link.c_str());
            archive_entry_set_perm(entry, 0777);
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0755);
            // A regular file's size goes in its header before the data is written, taken from
            // data, for example 17 bytes for the Engine script.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        }
        archive_write_header(a, entry);
        // Only regular files carry a body; folders and links are header-only.
        if (!e.folder && e.link.empty())
            archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

} // namespace

TEST(SafeUnpack, LinksMayOnlyPointInsideTheFolder) {
    struct Case {
        const char* entry;
        const char* target;
        bool inside;
    };
    // Each target is judged from the entry's own folder. "Pkg/bin/tool" with "../Engine" climbs
    // from Pkg/bin to Pkg and stays inside. "Pkg/link" with "../../outside" climbs from Pkg to the
    // top and then out. An empty or absolute target counts as outside.
    const Case cases[] = {
        {"Pkg/Engine", "Engine.real", true},
        {"Pkg/bin/tool", "../Engine", true},
        {"Pkg/a/b/c", "../../x", true},
        {"Pkg/link", "../../outside", false},
        {"top", "..", false},
        {"Pkg/link", "/etc/passwd", false},
        {"Pkg/link", "", false},
        {"Pkg/x/../../..", "a", true},
        {"Pkg/./link", "./././../Pkg/ok", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(installhelper::linkStaysInside(c.entry, c.target), c.inside)
            << c.entry << " -> " << c.target;
}

TEST(SafeUnpack, AHostileEntryRefusesTheWholeArchiveAndWritesNothing) {
    const std::vector<Entry> good = {
        {"CMUpdatePackage/", "", "", true},
        {"CMUpdatePackage/Engine", "#!/bin/sh\nexit 0\n"},
        {"CMUpdatePackage/current", "", "Engine"},
    };
    struct Case {
        const char* name;
        Entry hostile;
    };
    const Case cases[] = {
        {"dot-dot", {"CMUpdatePackage/../../escaped", "x"}},
        {"absolute", {"/tmp/tallowick-absolute-entry", "x"}},
        {"link outside", {"CMUpdatePackage/out", "", "../../.."}},
        {"absolute link", {"CMUpdatePackage/etc", "", "/etc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempRoot place;
        const std::string archive = place.path() + "/package.zip";
        // The target sits two folders deep. "CMUpdatePackage/../../escaped" would land at
        // private/escaped, and the link "../../.." would point at place itself, so both escapes
        // fall inside the temporary root where they can be checked.
        const std::string folder = place.path() + "/private/inner";
        std::filesystem::create_directories(folder);
        std::vector<Entry> entries = good;
        // The hostile entry goes right after the folder entry. An unpacker that created entries as
        // it read them would already have made CMUpdatePackage, which the emptiness check below
        // would catch.
        entries.insert(entries.begin() + 1, c.hostile);
        writeZip(archive, entries);

        std::string error;
        EXPECT_FALSE(installhelper::unpackInto(archive, folder, error));
        // A refusal must say what the archive holds, not just fail.
        EXPECT_NE(error.find("the archive holds"), std::string::npos) << error;
        EXPECT_TRUE(std::filesystem::is_empty(folder));
        EXPECT_FALSE(std::filesystem::exists(place.path() + "/escaped"));
        EXPECT_FALSE(std::filesystem::exists(place.path() + "/private/escaped"));
        // The absolute entry is looked for at its literal path, outside the temporary root.
        EXPECT_FALSE(std::filesystem::exists("/tmp/tallowick-absolute-entry"));
    }

    // The same archive without the hostile entry unpacks, its link and its program's mode kept.
    test::TempRoot place;
    const std::string archive = place.path() + "/package.zip";
    writeZip(archive, good);
    std::string error;
    ASSERT_TRUE(installhelper::unpackInto(archive, place.path(), error)) << error;
    const std::string engine = place.path() + "/CMUpdatePackage/Engine";
    EXPECT_TRUE(std::filesystem::is_regular_file(engine));
    EXPECT_NE(std::filesystem::status(engine).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
    // The link keeps its relative target as written rather than being resolved.
    EXPECT_EQ(std::filesystem::read_symlink(place.path() + "/CMUpdatePackage/current"), "Engine");
}

TEST(SafeUnpack, SomethingThatIsNoArchiveIsRefused) {
    test::TempRoot place;
    const std::string archive = place.path() + "/package.zip";
    // A plain text file and a path that does not exist must both be refused.
    std::ofstream(archive) << "not an archive at all";
    std::string error;
    EXPECT_FALSE(installhelper::unpackInto(archive, place.path(), error));
    EXPECT_FALSE(installhelper::unpackInto(place.path() + "/missing.zip", place.path(), error));
}
