#pragma once
// Included first by every backend header (layer/, posix/, qt/, headless/): the logic, read after
// LogicGuard.h, may not include them; it sees the interfaces in platform/ alone.

#ifdef TALLOWICK_LOGIC_CODE
#error "the logic reaches the system through updater/platform/ only"
#endif
