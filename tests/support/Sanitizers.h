#pragma once
// Which sanitizer the tests are built with, as gcc and clang each say it: gcc defines
// __SANITIZE_ADDRESS__ / __SANITIZE_THREAD__, clang answers __has_feature.

#if defined(__SANITIZE_ADDRESS__)
#define TALLOWICK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALLOWICK_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define TALLOWICK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TALLOWICK_TSAN 1
#endif
#endif
