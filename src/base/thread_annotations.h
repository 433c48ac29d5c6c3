/*
 * Routes every annotation through one switch macro, so a declaration carries a clang attribute or
 * nothing at all. The checks happen at compile time only; the macros take no lock themselves.
 */
#pragma once

// Lock annotations that clang's -Wthread-safety checks: which mutex guards a
// field, which a function needs held or must not hold. Empty for other
// compilers.

#if defined(__clang__)
#define QUILLORA_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define QUILLORA_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) QUILLORA_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY QUILLORA_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) QUILLORA_THREAD_ATTRIBUTE(guarded_by(x))
// Guards the object a pointer leads to; the pointer itself needs GUARDED_BY.
#define PT_GUARDED_BY(x) QUILLORA_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) QUILLORA_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QUILLORA_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define REQUIRES(...) QUILLORA_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QUILLORA_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUILLORA_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// The first argument is the return value that means the lock was taken.
#define TRY_ACQUIRE(...) QUILLORA_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) QUILLORA_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) QUILLORA_THREAD_ATTRIBUTE(assert_capability(x))
#define RETURN_CAPABILITY(x) QUILLORA_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QUILLORA_THREAD_ATTRIBUTE(no_thread_safety_analysis)
