#pragma once

// What libVessrin exports: the library is built with every symbol hidden,
// and VESSRIN_API marks the interface its callers use. Everything else stays
// inside it, so that a caller's own function or class of the same name as an
// internal one changes nothing in the library. The Windows program links
// everything into one executable, where nothing is exported.
#if defined(_WIN32)
#define VESSRIN_API
#else
#define VESSRIN_API __attribute__((visibility("default")))
#endif
