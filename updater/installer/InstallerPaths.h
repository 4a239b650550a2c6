#pragma once
// The fixed names and commands of the dashboard step and of flashing (the paths are the
// system's, in platform/SystemPaths.h).

#include "platform/SystemPaths.h"

namespace tallowick {

inline constexpr const char* kEngineArgument = "-u";
inline constexpr const char* kAdminRight = "system.privilege.admin";

// Every composed command is built in a buffer of this size and must stay below it.
inline constexpr int kCommandBufferSize = 1024;

} // namespace tallowick
