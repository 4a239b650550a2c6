#pragma once
// Unpacking an archive where only the install helper can write, with libarchive. Every entry is
// looked at before anything is written: one with an absolute path, a ".." component, a link
// that leads outside the folder, a hard link or anything but a file, a folder or such a link
// refuses the whole archive.

#include <string>

namespace tallowick::installhelper {

// Unpacks the archive (a host path) into `folder`, an existing folder. False, with the reason
// in `error`, when the archive is refused or cannot be read; nothing is then written.
bool unpackInto(const std::string& archive, const std::string& folder, std::string& error);

// True when `target`, the target of a symbolic link at `entry` (both relative to the folder
// the archive unpacks into), stays inside that folder.
bool linkStaysInside(const std::string& entry, const std::string& target);

} // namespace tallowick::installhelper
