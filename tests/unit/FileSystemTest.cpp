/*
 * Checks three things about the POSIX file system. isSafeRoot decides which roots it accepts.
 * resolve places absolute paths under a root. An atomic write either replaces a file's whole
 * content or fails without leaving anything behind.
 */
#include <gtest/gtest.h>

#include "ControllerFixture.h"
#include "platform/FileSystem.h"
#include "platform/posix/PosixFileSystem.h"

using tallowick::platform::PosixFileSystem;
using tallowick::test::TempRoot;

TEST(FileSystemRoot, RefusesRootsThatWouldBreakAShellCommand) {
    TempRoot root;
    struct Case {
        std::string root;
        bool safe;
    };
    // Each refused root is relative, empty, missing, or holds a blank, quote, dollar, semicolon,
    // backquote or newline; only the temporary root and "/" pass.
    const Case cases[] = {
        {root.path(), true},
        {"/", true},
        {"relative/path", false},
        {"", false},
        {root.path() + "/does-not-exist", false},
        {"/tmp/with blank", false},
        {"/tmp/quote'd", false},
        {"/tmp/$HOME", false},
        {"/tmp/a;rm", false},
        {"/tmp/a`b`", false},
        {"/tmp/a\nb", false},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(PosixFileSystem::isSafeRoot(c.root, error), c.safe) << c.root;
        // The error text is filled exactly when the root is refused, so an accepted root leaves it
        // empty.
        EXPECT_EQ(error.empty(), c.safe) << c.root;
    }
}

TEST(FileSystemRoot, ResolvesSystemPathsUnderTheRoot) {
    // A trailing slash on the root is not doubled: "/r/" with "/System/Library/x" gives
    // "/r/System/Library/x", and root "/" returns the path unchanged.
    EXPECT_EQ(PosixFileSystem("/r/").resolve("/System/Library/x"), "/r/System/Library/x");
    EXPECT_EQ(PosixFileSystem("/").resolve("/usr/lib/dunLib.dylib"), "/usr/lib/dunLib.dylib");
}

TEST(FileSystemWrites, AtomicWriteReplacesWholeOrLeavesTheOldFile) {
    TempRoot root;
    PosixFileSystem fs(root.path());
    ASSERT_TRUE(fs.createDirectories("/a/b"));
    ASSERT_TRUE(fs.writeFileAtomically("/a/b/f.txt", "old"));
    ASSERT_TRUE(fs.writeFileAtomically("/a/b/f.txt", "new contents"));
    EXPECT_EQ(fs.readFile("/a/b/f.txt"), "new contents");

    // Fails when the folder is missing, creating neither the folder nor a leftover temporary file,
    // as the listing of /a/b below still shows only f.txt.
    EXPECT_FALSE(fs.writeFileAtomically("/missing/f.txt", "x"));
    EXPECT_FALSE(fs.fileExists("/missing"));
    EXPECT_EQ(fs.contentsOfDirectory("/a/b"), std::vector<std::string>{"f.txt"});
    EXPECT_FALSE(fs.readFile("/a/b").has_value()); // a folder is not a readable file
}
