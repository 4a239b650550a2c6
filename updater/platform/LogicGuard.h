#pragma once
// Read before every source of the logic (the compiler's -include): the C library calls that
// reach the system around the platform services are made errors, and with the folder of
// stand-in headers in logic-guard/ first on the logic's include path, so is any POSIX header.
//
// The C++ library's own headers come first, so that what they declare or include for
// themselves stays theirs: <cstdlib> and <cstdio> declare the poisoned names, and so do the
// C++ library's <stdlib.h> and <stdio.h> (which libxml2's headers include) once more; <atomic>
// includes <unistd.h> for its waits. Only then is the logic's own code marked as begun.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdio.h>
#include <stdlib.h>

#define TALLOWICK_LOGIC_CODE 1

#pragma GCC poison getenv setenv unsetenv putenv tmpfile system popen fork
