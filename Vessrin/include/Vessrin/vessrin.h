/* vessrin.h: the C interface of libVessrin, for C and for any language that
 * calls C (Python's ctypes, Rust, Go, C#). It stays the same for every
 * library of the same SONAME: its functions are versioned (VESSRIN_1.0, and
 * the line mode at the end VESSRIN_1.1) and none is ever changed or removed;
 * later ones come in later versions. Its types are opaque or plain C, so a
 * program built against it keeps running whatever becomes of the C++ facade
 * inside (docs/c-api.md).
 *
 * One search, as a program uses it:
 *
 *     vessrin_search* s = vessrin_new();
 *     vessrin_set_root(s, "src");
 *     vessrin_add_patterns(s, "*.c#*.h");
 *     vessrin_set_recursive(s, 1);
 *     vessrin_set_text(s, "TODO", 4);
 *     if (vessrin_run(s, print_path, NULL) == VESSRIN_FAILED)
 *         fprintf(stderr, "%s\n", vessrin_message(s));
 *     vessrin_free(s);
 *
 * Threads. The thread that made a handle, or any one thread at a time, owns
 * it: it calls the setters, vessrin_run and vessrin_free, never two at once
 * and never while a run goes on. vessrin_stop alone may be called from any
 * thread at any time while the handle exists, from the callbacks too. The
 * callbacks run on the thread that called vessrin_run, one at a time.
 *
 * Errors. No C++ exception leaves these functions. A setter returns 0, or an
 * errno value: EINVAL for a null handle or string, ENOMEM when memory ran
 * out (the setting is then not made). vessrin_run tells how the search
 * ended; after VESSRIN_FAILED, vessrin_error and vessrin_message say why.
 */
#ifndef VESSRIN_H
#define VESSRIN_H

#include "Export.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A search and its settings; made by vessrin_new, freed by vessrin_free. */
typedef struct vessrin_search vessrin_search;

/* How a run ended. */
typedef enum vessrin_end {
    VESSRIN_WHOLE = 0,   /* every listed file was scanned: the results are all there are */
    VESSRIN_STOPPED = 1, /* a callback or vessrin_stop ended it: the results are some of them */
    VESSRIN_FAILED = 2   /* the answer cannot be whole: vessrin_error, vessrin_message */
} vessrin_end;

/* Called with the path of each file found, as soon as it is found. `path`
 * is NUL-terminated and `length` bytes long (a name may hold any byte but
 * NUL), valid during the call only. A non-zero return stops the search: no
 * callback follows, and the run ends VESSRIN_STOPPED. */
typedef int (*vessrin_result_fn)(void* context, const char* path, size_t length);

/* Called with each directory the search could not list and each file it
 * could not open or read, and the errno value that says why (EACCES, EIO):
 * what it holds is missing from the results. Symbolic links below the root,
 * devices, pipes, sockets and entries that vanish during the search are left
 * out by design and never come here. A non-zero return stops the search. */
typedef int (*vessrin_unreadable_fn)(void* context, const char* path, size_t length, int error);

/* A new search: root ".", no file pattern (so no result until one is
 * added), no excluded directory, no recursion, exact case, the empty text
 * (which every listed file holds), one thread. NULL when memory ran out.
 * Any thread; the handle then belongs to it. */
VESSRIN_API vessrin_search* vessrin_new(void);

/* Frees the handle and all it holds; NULL does nothing. The owner only,
 * never during a run, and no vessrin_stop may follow or overlap it. */
VESSRIN_API void vessrin_free(vessrin_search* search);

/* The setters: the owner only, never during a run. Each holds for every run
 * that follows; the last value counts, patterns accumulate. */

/* The directory searched, a NUL-terminated path as the system takes it:
 * results begin with it unchanged, then "/" and one name per level. */
VESSRIN_API int vessrin_set_root(vessrin_search* search, const char* root);
/* One file-name pattern ("*.txt", "Makefile", "*.*" for every file). */
VESSRIN_API int vessrin_add_pattern(vessrin_search* search, const char* pattern);
/* A list of patterns separated by '#', split as the programs' -f splits
 * it ("*.c#*.h" is two patterns). */
VESSRIN_API int vessrin_add_patterns(vessrin_search* search, const char* list);
/* A directory-name pattern: a recursive search enters no directory below
 * the root whose name it selects. */
VESSRIN_API int vessrin_add_excluded_directory(vessrin_search* search, const char* pattern);
/* Non-zero: the subdirectories too, all the way down. */
VESSRIN_API int vessrin_set_recursive(vessrin_search* search, int recursive);
/* Non-zero: ASCII letters of the text match in either case, every other
 * byte only itself. */
VESSRIN_API int vessrin_set_ignore_case(vessrin_search* search, int ignore_case);
/* The text to find within one line: `length` bytes, any of them (NUL too). */
VESSRIN_API int vessrin_set_text(vessrin_search* search, const char* text, size_t length);
/* How many threads search; vessrin_run refuses a count below 1. */
VESSRIN_API int vessrin_set_threads(vessrin_search* search, int threads);

/* Has vessrin_run call `on_unreadable` (NULL: none) with what could not be
 * read, each as it comes, the rest before vessrin_run returns. The owner
 * only, never during a run. Returns 0, or EINVAL for a null handle. */
VESSRIN_API int vessrin_on_unreadable(vessrin_search* search, vessrin_unreadable_fn on_unreadable, void* context);

/* Runs the search on the calling thread and threads of its own, and calls
 * `on_result` with each path found. Returns once the search is whole,
 * stopped or failed; the threads of the search have ended by then.
 * VESSRIN_FAILED, with results already handed on still valid:
 *   - EINVAL: a null handle or `on_result`, or a thread count below 1;
 *   - the root cannot be searched: ENOENT, ENOTDIR, EACCES, ELOOP, ... (an
 *     empty root is ENOENT); the message reads "cannot search ROOT: " and
 *     the reason;
 *   - descriptors or memory ran short: EMFILE, ENFILE, ENOMEM;
 *   - EBUSY: a callback called vessrin_run on the handle whose run calls it
 *     (that run goes on unharmed).
 * The owner only; one run at a time. */
VESSRIN_API vessrin_end vessrin_run(vessrin_search* search, vessrin_result_fn on_result, void* context);

/* Ends the run that goes on within milliseconds: nothing is listed or
 * scanned further, no callback follows, and the run ends VESSRIN_STOPPED.
 * Made while no run goes on, it does nothing. Any thread, any time while
 * the handle exists; it never waits for the run. */
VESSRIN_API void vessrin_stop(vessrin_search* search);

/* Why the last run failed: an errno value, 0 after a run that did not fail
 * (or before any). The owner only. */
VESSRIN_API int vessrin_error(const vessrin_search* search);
/* The same in words, NUL-terminated, valid until the next run or
 * vessrin_free: "" after a run that did not fail. The owner only. */
VESSRIN_API const char* vessrin_message(const vessrin_search* search);

/* --- Version 1.1: the matching lines (the line mode). A line ends at a line
 * feed alone: a carriage return before it stays part of the line, as grep
 * prints it; a file without a final line feed still ends its last line.
 * Files are read as bytes, NUL bytes too. vessrin_set_ignore_case applies,
 * and vessrin_on_unreadable's callback hears what could not be read, also a
 * file read only in part. */

/* For vessrin_set_line_limits: no limit. */
#define VESSRIN_UNLIMITED UINT64_MAX

/* Called by vessrin_run_lines with each line that holds the text: `path`
 * as vessrin_run hands it on (NUL-terminated), `number` from 1, `offset`
 * that of the line's first byte in the file, and `line`, its `line_length`
 * bytes without the line end (not NUL-terminated). `cut` is non-zero when
 * the line was longer than the limit of vessrin_set_line_limits: `line` is
 * then its start. All valid during the call only. The lines of one file
 * come one after another, in the file's order, as soon as the file is
 * scanned; the files in the order vessrin_run hands them on. A file two
 * patterns select comes twice. A non-zero return stops the search. */
typedef int (*vessrin_line_fn)(void* context, const char* path, size_t path_length, uint64_t number, uint64_t offset,
                               const char* line, size_t line_length, int cut);

/* Called by vessrin_run_counts once for each file with at least one line
 * that holds the text, with how many of its lines do (at most the limit per
 * file). A non-zero return stops the search. */
typedef int (*vessrin_count_fn)(void* context, const char* path, size_t length, uint64_t count);

/* The limits of the line mode: the first `per_file` matching lines of each
 * file (the rest of the file is not read; 0 finds none), and at most
 * `line_bytes` bytes handed on of one line (a longer one comes cut). Both
 * VESSRIN_UNLIMITED at vessrin_new: a line is then held whole, however long,
 * so a file of one 100 MB line costs 100 MB. The owner only, never during a
 * run. Returns 0, or EINVAL for a null handle. */
VESSRIN_API int vessrin_set_line_limits(vessrin_search* search, uint64_t per_file, uint64_t line_bytes);

/* vessrin_run, with each matching line handed to `on_line` in place of each
 * path; each file is read once. Returns, fails and stops as vessrin_run. */
VESSRIN_API vessrin_end vessrin_run_lines(vessrin_search* search, vessrin_line_fn on_line, void* context);

/* vessrin_run, with the count of matching lines of each file handed to
 * `on_count`; no line is kept. Returns, fails and stops as vessrin_run. */
VESSRIN_API vessrin_end vessrin_run_counts(vessrin_search* search, vessrin_count_fn on_count, void* context);

#ifdef __cplusplus
}
#endif

#endif /* VESSRIN_H */
