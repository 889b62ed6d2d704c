// Thread-safety annotations: what each mutex guards and what each function
// needs held, said in the code and checked by clang's -Wthread-safety (the
// CI's clang build turns every finding into an error). Other compilers see
// nothing.
//
//   platform::Mutex lock_;
//   int count_ GUARDED_BY(lock_) = 0;      // read and written under lock_
//   void Add() EXCLUDES(lock_);            // takes lock_ itself
//   void AddLocked() REQUIRES(lock_);      // the caller holds lock_
//
// A lambda that reads guarded fields under a lock its caller holds says so:
// [this]() REQUIRES(lock_) { ... }. Fields only one thread touches carry no
// annotation but a comment naming that thread.
#pragma once

#if defined(__clang__)
#define ZV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZV_THREAD_ANNOTATION(x)
#endif

// On a class: it is a capability (a mutex) of the named kind.
#define CAPABILITY(x) ZV_THREAD_ANNOTATION(capability(x))
// On a class: an RAII holder of a capability (MutexLock).
#define SCOPED_CAPABILITY ZV_THREAD_ANNOTATION(scoped_lockable)

// On a field: read and written only while holding x.
#define GUARDED_BY(x) ZV_THREAD_ANNOTATION(guarded_by(x))
// On a pointer field: what it points to is read and written only under x.
#define PT_GUARDED_BY(x) ZV_THREAD_ANNOTATION(pt_guarded_by(x))

// On a mutex: the lock order.
#define ACQUIRED_BEFORE(...) ZV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// On a function: the caller holds (REQUIRES) or does not hold (EXCLUDES) the
// capabilities.
#define REQUIRES(...) ZV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) ZV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// On a function: it takes, releases or tries to take the capabilities (none
// named: the object itself).
#define ACQUIRE(...) ZV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// On a function: from here on the capability counts as held (checked at run
// time, if at all, by the function).
#define ASSERT_CAPABILITY(x) ZV_THREAD_ANNOTATION(assert_capability(x))
// On a function: it returns a reference to the capability.
#define RETURN_CAPABILITY(x) ZV_THREAD_ANNOTATION(lock_returned(x))

// On a function: not analysed. Only where the analysis cannot follow, with a
// comment saying why the code is right.
#define NO_THREAD_SAFETY_ANALYSIS ZV_THREAD_ANNOTATION(no_thread_safety_analysis)
