#pragma once

namespace nimbrel::testing {

// True in ThreadSanitizer builds. libvips hands work between its worker threads with
// glib's futex-based locks, which ThreadSanitizer cannot see: every pipeline would be
// reported as racing, so tests that run libvips skip there.
inline bool UnderThreadSanitizer() {
#if defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

}  // namespace nimbrel::testing
