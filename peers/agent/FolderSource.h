#pragma once
// The server as a folder under the root mapping: files are read straight from it.

#include <memory>
#include <string>

#include "ServerSource.h"

namespace tallowick::agent {

std::unique_ptr<ServerSource> makeFolderSource(std::string folder, const platform::FileSystem& fs);

} // namespace tallowick::agent
