#pragma once
// The server as a file://, http:// or https:// address, read through libcurl.

#include <memory>
#include <string>

#include "ServerSource.h"

namespace tallowick::agent {

std::unique_ptr<ServerSource> makeCurlSource(std::string base);

} // namespace tallowick::agent
