// Clang's thread-safety annotations: with clang and -Wthread-safety the compiler checks
// that a field marked GUARDED_BY(mu) is touched only with mu held, and that a function
// marked REQUIRES(mu) is called only so. Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define QUORVAL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUORVAL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) QUORVAL_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY QUORVAL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(mu) QUORVAL_THREAD_ANNOTATION(guarded_by(mu))
#define REQUIRES(...) QUORVAL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QUORVAL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUORVAL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
