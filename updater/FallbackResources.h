#pragma once

namespace tallowick {

// The resources folder the program falls back to when none is installed beside it and
// TALLOWICK_RESOURCES names none: the source tree's for a development build, the installed one
// for a package (TALLOWICK_FALLBACK_RESOURCES). Defined in a source the build writes, so that no
// compile command carries the path.
extern const char fallbackResources[];

} // namespace tallowick
