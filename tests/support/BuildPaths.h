#pragma once

// The folders, programs and files a test finds only once the build is configured. They are
// defined in sources the build writes into the build tree (tallowick_add_paths, in
// cmake/GeneratedPaths.cmake), never passed as compile definitions: a compile command that
// carries no path of the tree is the same in every clone, so a new clone reuses the compile
// cache for everything but those few generated files. Each group is defined by the library
// named above it; a test that uses one links that library.
namespace tallowick::test::build {

// test_build_paths (linked with test_tempdir, so by every test program).
// The source tree's top.
extern const char sourceTree[];
// The build tree's top.
extern const char buildTree[];
// scripts/sandbox, which lays out a root against this build tree's peers (--build-dir).
extern const char sandboxScript[];
// The test data in the source tree (tests/data).
extern const char testData[];
// The program's resources in the source tree (updater/resources).
extern const char resources[];
// The folder of the built programs (the build tree's bin).
extern const char programs[];

// flash_peer_paths: the stand-in flashing libraries under their fixed names, and the folder of
// their variants that each lack one function.
extern const char peerLibraries[];
extern const char peerVariants[];

// peer_program_paths: the stand-in peers' programs.
extern const char engineProgram[];
extern const char dashboardProgram[];
// The folder of the swapper's tools (the daemon, launchctl and killall).
extern const char swapperTools[];

// Kestrun's read-back test: the cross-built Kestrun.exe and the tools that read it.
extern const char kestrunExe[];
extern const char kestrunWindres[];
extern const char kestrunObjdump[];

// Kestrun's tests under Wine: the driver, the Windows stand-ins, Wine, and the folders of the
// shared prefixes and of each case.
extern const char kestrunRunExe[];
extern const char wintools[];
extern const char wine[];
extern const char wineserver[];
extern const char winePrefixes[];
extern const char wineCases[];

// The tests under a virtual X server: the server and the tools that drive it and the
// accessibility bus.
extern const char xvfbProgram[];
extern const char xdotoolProgram[];
extern const char dbusDaemonProgram[];
extern const char atSpiBusLauncher[];

// The package's tests: the built package and the tools that check it.
extern const char debianPackage[];
extern const char lintian[];
extern const char appstreamcli[];

} // namespace tallowick::test::build
