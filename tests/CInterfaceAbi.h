/* What tests/CInterfaceAbi*.c write out of each released version of
 * vessrin.h: its functions, each as a program built against that version
 * links it. */
#ifndef CINTERFACE_ABI_H
#define CINTERFACE_ABI_H

#include <stddef.h>

typedef void (*any_function)(void);

struct versioned_function {
    const char* name;
    any_function linked;
};

struct interface_version {
    const char* version; /* the node of vessrin.map */
    const struct versioned_function* functions;
    size_t count;
};

extern const struct interface_version interface_1_0;
extern const struct interface_version interface_1_1;

#endif
