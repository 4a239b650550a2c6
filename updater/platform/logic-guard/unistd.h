// The C++ library includes <unistd.h> itself (LogicGuard.h lets it do so before the logic's code
// begins); the logic may not.
#ifdef TALLOWICK_LOGIC_CODE
#error "the logic reaches the system through updater/platform/ only"
#else
#include_next <unistd.h>
#endif
