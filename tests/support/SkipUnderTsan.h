#pragma once
// Qt and libdbus are not built for ThreadSanitizer: their own locking shows as races, so
// the tests that run their threads are left to the other builds.

#if defined(__SANITIZE_THREAD__)
#define KESTROVA_SKIP_UNDER_TSAN() GTEST_SKIP() << "Qt's threads are not instrumented for ThreadSanitizer"
#else
#define KESTROVA_SKIP_UNDER_TSAN() (void)0
#endif

// A fork once threads run ends the program under ThreadSanitizer: tests that start another
// program (a reader of what was written) leave that part to the other builds.
#if defined(__SANITIZE_THREAD__)
#define KESTROVA_SKIP_CHILD_PROCESS_UNDER_TSAN()                                                             \
    GTEST_SKIP() << "ThreadSanitizer cannot follow a fork of a threaded program"
#else
#define KESTROVA_SKIP_CHILD_PROCESS_UNDER_TSAN() (void)0
#endif
