#pragma once
// The install helper: the one program that runs with administrator rights. The updater starts
// it (through the authorization) with the downloaded dashboard package; it checks and unpacks
// its own copy of the package where only it can write, and runs the package's Engine from there.

namespace tallowick {

// Its name, in the program's auxiliary folder ("libexec/tallowick" under the prefix).
inline constexpr const char* kInstallHelperName = "tallowick-install-helper";
// The argument that gives the installer its temporary folder.
inline constexpr const char* kInstallHelperTmpDirOption = "--tmpdir";
// Its exit codes besides Engine's own: the package was refused (nothing ran); the helper could
// not do its work; the package holds no installer.
inline constexpr int kInstallHelperRefused = 100;
inline constexpr int kInstallHelperFailed = 101;
// The package holds no installer to run.
inline constexpr int kInstallHelperNoInstaller = 102;

} // namespace tallowick
