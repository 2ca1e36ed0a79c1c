/* The C interface as version 1.0 of it was released: the type of each
 * function and callback and the values of vessrin_end, written out here and
 * never to be changed (a later version gets a file of its own). Built
 * against today's vessrin.h, this program fails to compile when the header
 * no longer gives what a program built against 1.0 relies on; run with the
 * library's path, it fails when the library no longer exports each function
 * under the version VESSRIN_1.0, as such a program asks the loader for it.
 * main checks every version so far: the later ones each in a file of their
 * own (CInterfaceAbi1_1.c). */
#define _GNU_SOURCE

#include <Vessrin/vessrin.h>

#include "CInterfaceAbi.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#define SAME_VALUE(name, value) typedef char name##_is_##value[(name) == (value) ? 1 : -1]
SAME_VALUE(VESSRIN_WHOLE, 0);
SAME_VALUE(VESSRIN_STOPPED, 1);
SAME_VALUE(VESSRIN_FAILED, 2);
typedef char vessrin_end_is_an_int[sizeof(vessrin_end) == sizeof(int) ? 1 : -1];

/* The callbacks; an initialisation of another type fails under -Werror. */
static int (*const result_fn)(void*, const char*, size_t) = (vessrin_result_fn)0;
static int (*const unreadable_fn)(void*, const char*, size_t, int) = (vessrin_unreadable_fn)0;

/* Each function, by the type it had in 1.0. */
static vessrin_search* (*const new_1_0)(void) = vessrin_new;
static void (*const free_1_0)(vessrin_search*) = vessrin_free;
static int (*const set_root_1_0)(vessrin_search*, const char*) = vessrin_set_root;
static int (*const add_pattern_1_0)(vessrin_search*, const char*) = vessrin_add_pattern;
static int (*const add_patterns_1_0)(vessrin_search*, const char*) = vessrin_add_patterns;
static int (*const add_excluded_directory_1_0)(vessrin_search*, const char*) = vessrin_add_excluded_directory;
static int (*const set_recursive_1_0)(vessrin_search*, int) = vessrin_set_recursive;
static int (*const set_ignore_case_1_0)(vessrin_search*, int) = vessrin_set_ignore_case;
static int (*const set_text_1_0)(vessrin_search*, const char*, size_t) = vessrin_set_text;
static int (*const set_threads_1_0)(vessrin_search*, int) = vessrin_set_threads;
static int (*const on_unreadable_1_0)(vessrin_search*, int (*)(void*, const char*, size_t, int),
                                      void*) = vessrin_on_unreadable;
static vessrin_end (*const run_1_0)(vessrin_search*, int (*)(void*, const char*, size_t), void*) = vessrin_run;
static void (*const stop_1_0)(vessrin_search*) = vessrin_stop;
static int (*const error_1_0)(const vessrin_search*) = vessrin_error;
static const char* (*const message_1_0)(const vessrin_search*) = vessrin_message;

static const struct versioned_function functions_1_0[] = {
    {"vessrin_new", (any_function)new_1_0},
    {"vessrin_free", (any_function)free_1_0},
    {"vessrin_set_root", (any_function)set_root_1_0},
    {"vessrin_add_pattern", (any_function)add_pattern_1_0},
    {"vessrin_add_patterns", (any_function)add_patterns_1_0},
    {"vessrin_add_excluded_directory", (any_function)add_excluded_directory_1_0},
    {"vessrin_set_recursive", (any_function)set_recursive_1_0},
    {"vessrin_set_ignore_case", (any_function)set_ignore_case_1_0},
    {"vessrin_set_text", (any_function)set_text_1_0},
    {"vessrin_set_threads", (any_function)set_threads_1_0},
    {"vessrin_on_unreadable", (any_function)on_unreadable_1_0},
    {"vessrin_run", (any_function)run_1_0},
    {"vessrin_stop", (any_function)stop_1_0},
    {"vessrin_error", (any_function)error_1_0},
    {"vessrin_message", (any_function)message_1_0},
};
const struct interface_version interface_1_0 = {"VESSRIN_1.0", functions_1_0,
                                                sizeof functions_1_0 / sizeof functions_1_0[0]};

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: CInterfaceAbi LIBRARY\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    static const struct interface_version* const versions[] = {&interface_1_0, &interface_1_1};
    int failures = 0;
    for (size_t v = 0; v < sizeof versions / sizeof versions[0]; ++v)
        for (size_t i = 0; i < versions[v]->count; ++i) {
            const struct versioned_function* function = &versions[v]->functions[i];
            void* versioned = dlvsym(library, function->name, versions[v]->version);
            any_function found;
            memcpy(&found, &versioned, sizeof found); /* the loader's object pointer, as a function */
            if (versioned == NULL || found != function->linked) {
                fprintf(stderr, "%s@%s: %s\n", function->name, versions[v]->version,
                        versioned == NULL ? "not exported" : "not the function this program is linked to");
                ++failures;
            }
        }
    (void)result_fn;
    (void)unreadable_fn;
    return failures != 0;
}
