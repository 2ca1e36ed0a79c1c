/* Version 1.1 of the C interface as it was released: the line mode. Written
 * out here and never to be changed, as CInterfaceAbi.c is for 1.0. */
#include <Vessrin/vessrin.h>

#include "CInterfaceAbi.h"

#include <stdint.h>

typedef char unlimited_is_the_largest[VESSRIN_UNLIMITED == UINT64_MAX ? 1 : -1];

/* The callbacks; an initialisation of another type fails under -Werror. */
static int (*const line_fn)(void*, const char*, size_t, uint64_t, uint64_t, const char*, size_t,
                            int) = (vessrin_line_fn)0;
static int (*const count_fn)(void*, const char*, size_t, uint64_t) = (vessrin_count_fn)0;

static int (*const set_line_limits_1_1)(vessrin_search*, uint64_t, uint64_t) = vessrin_set_line_limits;
static vessrin_end (*const run_lines_1_1)(vessrin_search*,
                                          int (*)(void*, const char*, size_t, uint64_t, uint64_t, const char*, size_t,
                                                  int),
                                          void*) = vessrin_run_lines;
static vessrin_end (*const run_counts_1_1)(vessrin_search*, int (*)(void*, const char*, size_t, uint64_t),
                                           void*) = vessrin_run_counts;

static const struct versioned_function functions_1_1[] = {
    {"vessrin_set_line_limits", (any_function)set_line_limits_1_1},
    {"vessrin_run_lines", (any_function)run_lines_1_1},
    {"vessrin_run_counts", (any_function)run_counts_1_1},
};
const struct interface_version interface_1_1 = {"VESSRIN_1.1", functions_1_1,
                                                sizeof functions_1_1 / sizeof functions_1_1[0]};

/* Used, for -Werror: the callbacks' types are what is checked. */
const void* const callbacks_1_1[] = {&line_fn, &count_fn};
