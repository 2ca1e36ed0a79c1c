#ifndef VESSRIN_EXPORT_H
#define VESSRIN_EXPORT_H

/* What libVessrin exports: the library is built with every symbol hidden,
 * and VESSRIN_API marks the interface its callers use, the C++ one and the
 * C one of vessrin.h. Everything else stays inside it, so that a caller's own
 * function or class of the same name as an internal one changes nothing in
 * the library. The Windows program links everything into one executable,
 * where nothing is exported. C and C++ alike read this header. */
#if defined(_WIN32)
#define VESSRIN_API
#elif defined(__GNUC__)
#define VESSRIN_API __attribute__((visibility("default")))
#else
#define VESSRIN_API
#endif

#endif
