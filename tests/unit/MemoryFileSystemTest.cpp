// The in-memory file system answers as the real files do: each case runs on both, in a fresh
// root, and the catalogue's reader and writer give the same results over either.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BuildPaths.h"
#include "CaptureLogSink.h"
#include "MemoryFileSystem.h"
#include "StaticServices.h"
#include "TempRoot.h"
#include "catalogue/XMLParse.h"
#include "platform/Log.h"
#include "platform/Plist.h"
#include "platform/posix/PosixFileSystem.h"

namespace tallowick::test {
namespace {

using Names = std::vector<std::string>;

Names sorted(Names names) {
    std::sort(names.begin(), names.end());
    return names;
}

struct RealFiles {
    TempRoot root;
    platform::PosixFileSystem fs{root.path()};
};

struct MemoryFiles {
    MemoryFileSystem fs;
};

template <typename Files> class FileSystemContract : public ::testing::Test {
protected:
    Files files;
};

using Backends = ::testing::Types<RealFiles, MemoryFiles>;
TYPED_TEST_SUITE(FileSystemContract, Backends);

TYPED_TEST(FileSystemContract, WritesReadsAndListsFilesInFolders) {
    const platform::FileSystem& fs = this->files.fs;
    EXPECT_TRUE(fs.isDirectory("/"));
    EXPECT_FALSE(fs.writeFileAtomically("/missing/f", "x")); // no folder is made on the way
    EXPECT_FALSE(fs.fileExists("/missing"));

    ASSERT_TRUE(fs.createDirectories("/a//b/"));
    ASSERT_TRUE(fs.createDirectories("/a/b")); // already there
    ASSERT_TRUE(fs.writeFileAtomically("/a/b/f", "old"));
    ASSERT_TRUE(fs.writeFileAtomically("a/./b/f", "new contents")); // the same file
    EXPECT_EQ(fs.readFile("/a/b/f"), "new contents");
    EXPECT_EQ(fs.fileSize("/a/b/f"), 12u);
    EXPECT_TRUE(fs.fileExists("/a/b/f"));
    EXPECT_FALSE(fs.isDirectory("/a/b/f"));

    EXPECT_FALSE(fs.readFile("/a/b").has_value()); // a folder is not a readable file
    EXPECT_FALSE(fs.writeFileAtomically("/a/b", "x"));
    EXPECT_FALSE(fs.readFile("/a/b/none").has_value());
    EXPECT_FALSE(fs.fileSize("/a/b/none").has_value());
    EXPECT_FALSE(fs.createDirectories("/a/b/f/c")); // a file on the way

    ASSERT_TRUE(fs.writeFileAtomically("/a/g", ""));
    EXPECT_EQ(fs.readFile("/a/g"), "");
    EXPECT_EQ(sorted(fs.contentsOfDirectory("/a")), (Names{"b", "g"}));
    EXPECT_EQ(sorted(fs.contentsOfDirectory("/")), (Names{"a"}));
    EXPECT_TRUE(fs.contentsOfDirectory("/a/g").empty());
    EXPECT_TRUE(fs.contentsOfDirectory("/none").empty());
}

TYPED_TEST(FileSystemContract, RemovesAWholeFolderAndNothingBeside) {
    const platform::FileSystem& fs = this->files.fs;
    ASSERT_TRUE(fs.createDirectories("/a/b"));
    ASSERT_TRUE(fs.writeFileAtomically("/a/b/f", "1"));
    ASSERT_TRUE(fs.writeFileAtomically("/a-b", "beside")); // sorts between "/a" and "/a/b"
    ASSERT_TRUE(fs.writeFileAtomically("/ab", "beside"));

    EXPECT_TRUE(fs.removeItem("/a"));
    EXPECT_FALSE(fs.fileExists("/a/b/f"));
    EXPECT_FALSE(fs.fileExists("/a"));
    EXPECT_EQ(fs.readFile("/a-b"), "beside");
    EXPECT_EQ(fs.readFile("/ab"), "beside");
    EXPECT_FALSE(fs.removeItem("/a")); // nothing there any more
    EXPECT_TRUE(fs.removeItem("/ab"));
    EXPECT_EQ(sorted(fs.contentsOfDirectory("/")), (Names{"a-b"}));
}

TYPED_TEST(FileSystemContract, MovesAsRenameDoes) {
    const platform::FileSystem& fs = this->files.fs;
    ASSERT_TRUE(fs.createDirectories("/d/sub"));
    ASSERT_TRUE(fs.writeFileAtomically("/d/sub/f", "inside"));
    ASSERT_TRUE(fs.createDirectories("/d-x"));
    ASSERT_TRUE(fs.writeFileAtomically("/d-x/keep", "beside"));
    ASSERT_TRUE(fs.writeFileAtomically("/f1", "one"));
    ASSERT_TRUE(fs.writeFileAtomically("/f2", "two"));
    ASSERT_TRUE(fs.createDirectories("/empty"));

    EXPECT_TRUE(fs.moveItem("/f1", "/f2")); // a file replaces a file
    EXPECT_FALSE(fs.fileExists("/f1"));
    EXPECT_EQ(fs.readFile("/f2"), "one");
    EXPECT_FALSE(fs.moveItem("/f2", "/d"));       // nor onto a folder
    EXPECT_FALSE(fs.moveItem("/d", "/f2"));       // nor a folder onto a file
    EXPECT_FALSE(fs.moveItem("/d", "/d/sub/in")); // nor into itself
    EXPECT_FALSE(fs.moveItem("/none", "/x"));
    EXPECT_FALSE(fs.moveItem("/f2", "/missing/f")); // nor into a missing folder
    EXPECT_FALSE(fs.moveItem("/empty", "/d"));      // a folder that holds something stays

    EXPECT_TRUE(fs.moveItem("/d", "/empty")); // an empty folder is replaced
    EXPECT_EQ(fs.readFile("/empty/sub/f"), "inside");
    EXPECT_FALSE(fs.fileExists("/d"));
    EXPECT_EQ(fs.readFile("/d-x/keep"), "beside");
    EXPECT_EQ(sorted(fs.contentsOfDirectory("/")), (Names{"d-x", "empty", "f2"}));
}

// The catalogue's reader and writer, over the real files and over memory: the same description
// read from every data file, the same selection file written.
TEST(MemoryFileSystem, CarriesTheCatalogueAsTheRealFilesDo) {
    constexpr const char* kPath = "/Library/Description.xml";
    TempRoot root;
    const platform::PosixFileSystem real(root.path());
    const MemoryFileSystem memory;
    ASSERT_TRUE(real.createDirectories("/Library"));
    ASSERT_TRUE(memory.createDirectories("/Library"));
    platform::Log log{std::make_shared<CaptureLogSink>()};
    CountingSound sound;

    auto read = [&](const platform::FileSystem& fs, plist::Dictionary& description) {
        return XMLParse::initWithFilePath(kPath, fs, log, sound)->getUpdateInfo(description);
    };
    const std::filesystem::path data = std::string(tallowick::test::build::testData) + "/catalogue";
    int readable = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data)) {
        const std::string name = entry.path().filename().string();
        const std::optional<std::string> bytes =
            platform::PosixFileSystem("/").readFile(entry.path().string());
        ASSERT_TRUE(bytes) << name;
        ASSERT_TRUE(real.writeFileAtomically(kPath, *bytes));
        ASSERT_TRUE(memory.writeFileAtomically(kPath, *bytes));
        plist::Dictionary fromReal, fromMemory;
        const bool realRead = read(real, fromReal);
        EXPECT_EQ(read(memory, fromMemory), realRead) << name;
        EXPECT_EQ(fromMemory, fromReal) << name;
        readable += realRead ? 1 : 0;
    }
    EXPECT_GT(readable, 0);

    const plist::Dictionary selection{
        {"Version", "1.2"},
        {"UpdateFile", plist::Array{plist::Dictionary{{"UpdateFile", "Firmware"},
                                                      {"Filename", "Firmware.zip"}}}}};
    constexpr const char* kSelection = "/Library/Selection.xml";
    ASSERT_TRUE(
        XMLParse::initWithFilePath(kPath, real, log, sound)->createResult(kSelection, selection));
    ASSERT_TRUE(
        XMLParse::initWithFilePath(kPath, memory, log, sound)->createResult(kSelection, selection));
    EXPECT_EQ(memory.readFile(kSelection), real.readFile(kSelection));
    EXPECT_FALSE(XMLParse::initWithFilePath(kPath, memory, log, sound)
                     ->createResult("/missing/Selection.xml", selection));
}

} // namespace
} // namespace tallowick::test
