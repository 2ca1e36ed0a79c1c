/* vessrin.h from C, as a C program uses it: results, stops from a callback
 * and from another thread, failures with their errno, what could not be
 * read, and bytes that are no text in names and in the text. Prints one line
 * per failed check and ends with status 1 if there was any. */
#define _POSIX_C_SOURCE 200809L

#include <Vessrin/vessrin.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Grows over the whole program and is not reset between cases; main turns it into the exit status. */
static int failures;

/* A failed check does not leave its case: it is counted and the next statement runs. The condition
   is evaluated once, which matters because many of them run a search or change the handle.
   current_case may be declared further down, since the name is looked up where the macro is used. */
#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            fprintf(stderr, "%s:%d: %s: failed: %s\n", __FILE__, __LINE__, current_case, #condition);                  \
            ++failures;                                                                                                \
        }                                                                                                              \
    } while (0)

/* Set by each case before its first CHECK, and so before new_search, whose own checks print it
   too. */
static const char* current_case = "";

/* --- a tree on disk */

static char tree_root[256];

/* The length is passed because contents may hold a NUL, where strlen would stop. A short write
   counts as a failure, and any failure ends the program, since the cases expect exact file counts.
   The parent directory must have been made before. */
static void make_file(const char* relative, const char* content, size_t length)
{
    char path[512];
    snprintf(path, sizeof path, "%s/%s", tree_root, relative);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, content, length) != (ssize_t)length) {
        perror(path);
        exit(1);
    }
    close(fd);
}

/* Makes one level only, so parents come first: "sub" before "sub/deep". A directory that already
   exists is a failure as well, so a name can be made once per tree. */
static void make_dir(const char* relative)
{
    char path[512];
    snprintf(path, sizeof path, "%s/%s", tree_root, relative);
    if (mkdir(path, 0755) != 0) {
        perror(path);
        exit(1);
    }
}

/* --- what the callbacks saw */

#define MAX_FOUND 64
/* Slot i of paths and lengths belongs to call i + 1. A zeroed struct is ready for use, and setting
   count back to 0 is enough to reuse it, because holds looks at no slot beyond count. */
struct found {
    char paths[MAX_FOUND][512];
    size_t lengths[MAX_FOUND];
    int count;
    int stop_after; /* the call that returns non-zero; 0: none */
};

/* Takes no lock, so the count is right only if the search makes its calls one at a time, with
   several threads too. */
static int collect(void* context, const char* path, size_t length)
{
    struct found* found = context;
    if (found->count < MAX_FOUND && length < sizeof found->paths[0]) {
        memcpy(found->paths[found->count], path, length);
        found->paths[found->count][length] = '\0';
        found->lengths[found->count] = length;
    }
    /* Counts the call even when the path did not fit or all slots are taken, so the checks on
       count see every result. */
    ++found->count;
    /* The count is already raised here and is at least 1, so a stop_after of 0 never matches. With
       1, the first call returns non-zero. */
    return found->count == found->stop_after;
}

/* Whether `found` holds the path ROOT/relative. */
static int holds(const struct found* found, const char* relative, size_t relative_length)
{
    char expected[512];
    /* snprintf returns the length of "ROOT/", which is where the relative name goes. That name is
       copied by length, and the comparison below goes by length and bytes, so no terminator is
       needed. */
    size_t prefix = (size_t)snprintf(expected, sizeof expected, "%s/", tree_root);
    memcpy(expected + prefix, relative, relative_length);
    for (int i = 0; i < found->count && i < MAX_FOUND; ++i)
        if (found->lengths[i] == prefix + relative_length && memcmp(found->paths[i], expected, found->lengths[i]) == 0)
            return 1;
    return 0;
}

/* A recursive search of the tree with settings most cases share. The setters must accept even a
   missing root or a thread count of 0; such values are expected to fail only in the run. The
   caller frees the handle. */
static vessrin_search* new_search(const char* root, const char* text, size_t length, int threads)
{
    vessrin_search* s = vessrin_new();
    CHECK(s != NULL);
    CHECK(vessrin_set_root(s, root) == 0);
    CHECK(vessrin_add_pattern(s, "*.*") == 0);
    CHECK(vessrin_set_recursive(s, 1) == 0);
    CHECK(vessrin_set_text(s, text, length) == 0);
    CHECK(vessrin_set_threads(s, threads) == 0);
    return s;
}

/* --- the cases */

/* The files that hold the text, at any depth, with one thread and with
 * four; names and text with bytes that are no UTF-8, and a NUL in the text. */
static void results(void)
{
    static const char odd_name[] = "sub/\xff\xfe name\n.bin";
    static const char text[] = "ne\0e\xc3";
    /* The step of 3 gives just the two values 1 and 4. */
    for (int threads = 1; threads <= 4; threads += 3) {
        current_case = threads == 1 ? "results, one thread" : "results, four threads";
        struct found found = {0};
        vessrin_search* s = new_search(tree_root, text, sizeof text - 1, threads);
        CHECK(vessrin_run(s, collect, &found) == VESSRIN_WHOLE);
        CHECK(vessrin_error(s) == 0 && strcmp(vessrin_message(s), "") == 0);
        /* The three are the files written from `needle` in main; the other four hold only
           something close to the text. */
        CHECK(found.count == 3);
        CHECK(holds(&found, "a.txt", 5));
        CHECK(holds(&found, "sub/deep/c.log", 14));
        CHECK(holds(&found, odd_name, sizeof odd_name - 1));
        vessrin_free(s);
    }

    current_case = "patterns split at '#', one directory left out, any case";
    struct found found = {0};
    vessrin_search* s = vessrin_new();
    CHECK(vessrin_set_root(s, tree_root) == 0);
    CHECK(vessrin_add_patterns(s, "*.log#*.txt") == 0);
    CHECK(vessrin_add_excluded_directory(s, "deep") == 0);
    CHECK(vessrin_set_recursive(s, 1) == 0);
    CHECK(vessrin_set_ignore_case(s, 1) == 0);
    CHECK(vessrin_set_text(s, "PLAIN", 5) == 0);
    CHECK(vessrin_run(s, collect, &found) == VESSRIN_WHOLE);
    /* "plain" stands in a.txt, sub/b.log, sub/deep/c.log and the .bin file. The excluded directory
       drops c.log and the patterns drop the .bin file, which leaves two. */
    CHECK(found.count == 2 && holds(&found, "a.txt", 5) && holds(&found, "sub/b.log", 9));
    /* A second run of the same handle gives the same. */
    found.count = 0;
    CHECK(vessrin_run(s, collect, &found) == VESSRIN_WHOLE && found.count == 2);
    vessrin_free(s);
}

static void stop_from_the_callback(void)
{
    current_case = "stop from the callback";
    struct found found = {0};
    found.stop_after = 1;
    /* An empty text is found in every file, so this search has seven results and a stop after the
       first one cuts something off. */
    vessrin_search* s = new_search(tree_root, "", 0, 4);
    CHECK(vessrin_run(s, collect, &found) == VESSRIN_STOPPED);
    CHECK(found.count == 1);
    CHECK(vessrin_error(s) == 0);
    /* The next run is whole again. */
    found.count = 0;
    /* Left at 1, it would stop this run at its first result too. */
    found.stop_after = 0;
    CHECK(vessrin_run(s, collect, &found) == VESSRIN_WHOLE);
    /* Seven is every file main made, "f" included: the pattern "*.*" also takes a name without a
       dot. */
    CHECK(found.count == 7);
    vessrin_free(s);
}

static void* stop_search(void* search)
{
    vessrin_stop(search);
    return NULL;
}

struct stopping {
    vessrin_search* search;
    int calls;
};

/* At the first result, another thread stops the search and ends; nothing is
 * handed on after that. */
static int stop_from_a_thread(void* context, const char* path, size_t length)
{
    struct stopping* stopping = context;
    (void)path;
    (void)length;
    if (++stopping->calls == 1) {
        pthread_t thread;
        CHECK(pthread_create(&thread, NULL, stop_search, stopping->search) == 0);
        /* Joining inside the callback makes sure the stop has been made before the first call
           returns, so exactly one call can be expected. It also requires that vessrin_stop does
           not wait for the running callback, or both threads would hang. */
        CHECK(pthread_join(thread, NULL) == 0);
    }
    /* Zero asks for no stop, so the run can end as stopped only through the other thread. */
    return 0;
}

static void stop_from_another_thread(void)
{
    current_case = "stop from another thread";
    vessrin_search* s = new_search(tree_root, "", 0, 4);
    struct stopping stopping = {s, 0};
    CHECK(vessrin_run(s, stop_from_a_thread, &stopping) == VESSRIN_STOPPED);
    CHECK(stopping.calls == 1);
    /* A stop while no run goes on does nothing. */
    vessrin_stop(s);
    struct found found = {0};
    CHECK(vessrin_run(s, collect, &found) == VESSRIN_WHOLE && found.count == 7);
    vessrin_free(s);
}

struct racing {
    vessrin_search* search;
    unsigned spins;
};

static void* stop_after_spinning(void* context)
{
    struct racing* racing = context;
    /* volatile keeps the compiler from dropping the empty loop, which is the delay before the
       stop. */
    for (volatile unsigned i = 0; i < racing->spins; ++i) {
    }
    vessrin_stop(racing->search);
    return NULL;
}

/* A stop from another thread at any moment, also while the run starts or
 * ends: a run that says it was whole handed on every result. */
static void stop_racing_the_run(void)
{
    current_case = "a stop racing the run";
    vessrin_search* s = new_search(tree_root, "", 0, 4);
    /* A fixed seed gives the same delays in every execution; only the scheduling differs. */
    unsigned seed = 7;
    for (int round = 0; round < 200; ++round) {
        seed = seed * 1103515245u + 12345u;
        /* The unsigned product wraps, which is well defined. With 32 bits the first round goes
           from 7 to 3429651764, and modulo 400000 that is 51764 spins. */
        struct racing racing = {s, seed % 400000};
        struct found found = {0};
        pthread_t thread;
        CHECK(pthread_create(&thread, NULL, stop_after_spinning, &racing) == 0);
        const vessrin_end end = vessrin_run(s, collect, &found);
        /* The join must come before the round ends: the thread reads `racing` on this stack frame,
           and a late stop would hit the next round's run. */
        CHECK(pthread_join(thread, NULL) == 0);
        CHECK(end == VESSRIN_STOPPED || (end == VESSRIN_WHOLE && found.count == 7));
    }
    vessrin_free(s);
}

struct nesting {
    vessrin_search* search;
    int calls;
    vessrin_end inner;
    int inner_error;
};

/* Starts a second run on the busy handle at the first result only. The error is read at once,
   inside the callback, because the outer run is expected to leave 0 in the same handle when it
   ends. */
static int run_within(void* context, const char* path, size_t length)
{
    struct nesting* nesting = context;
    (void)path;
    (void)length;
    if (++nesting->calls == 1) {
        struct found found = {0};
        nesting->inner = vessrin_run(nesting->search, collect, &found);
        nesting->inner_error = vessrin_error(nesting->search);
    }
    return 0;
}

static void failures_and_errno(void)
{
    char missing[512], file[512];
    snprintf(missing, sizeof missing, "%s/missing", tree_root);
    snprintf(file, sizeof file, "%s/a.txt", tree_root);
    /* The two thread cases also have a bad root, one missing and one a file. They expect EINVAL
       all the same, so the thread count must be reported ahead of the root. */
    static const struct {
        const char* name;
        int use_file; /* the root is: 0 missing, 1 a file, 2 empty */
        int threads;
        int error;
    } cases[] = {
        {"a missing root", 0, 1, ENOENT}, {"a root that is a file", 1, 1, ENOTDIR},  {"an empty root", 2, 1, ENOENT},
        {"no thread", 0, 0, EINVAL},      {"a thread count below 0", 1, -3, EINVAL},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        current_case = cases[i].name;
        const char* root = cases[i].use_file == 0 ? missing : cases[i].use_file == 1 ? file : "";
        struct found found = {0};
        vessrin_search* s = new_search(root, "", 0, cases[i].threads);
        CHECK(vessrin_run(s, collect, &found) == VESSRIN_FAILED);
        CHECK(vessrin_error(s) == cases[i].error);
        CHECK(found.count == 0);
        /* Errors of the root and of the thread count have different messages; EINVAL occurs in the
           table only for the latter. */
        if (cases[i].error != EINVAL)
            CHECK(strncmp(vessrin_message(s), "cannot search ", 14) == 0);
        else
            CHECK(strstr(vessrin_message(s), "thread") != NULL);
        vessrin_free(s);
    }

    current_case = "a run started from within a run";
    vessrin_search* nested = new_search(tree_root, "", 0, 2);
    /* inner starts as VESSRIN_WHOLE so that the check for VESSRIN_FAILED cannot pass unless the
       inner run took place. */
    struct nesting nesting = {nested, 0, VESSRIN_WHOLE, 0};
    CHECK(vessrin_run(nested, run_within, &nesting) == VESSRIN_WHOLE);
    CHECK(nesting.inner == VESSRIN_FAILED && nesting.inner_error == EBUSY);
    /* The refused inner run must neither cut the outer one short nor leave its EBUSY in the
       handle. */
    CHECK(nesting.calls == 7 && vessrin_error(nested) == 0);
    vessrin_free(nested);

    current_case = "null handles and strings";
    vessrin_search* s = vessrin_new();
    CHECK(vessrin_set_root(NULL, "x") == EINVAL);
    CHECK(vessrin_set_root(s, NULL) == EINVAL);
    CHECK(vessrin_add_pattern(s, NULL) == EINVAL);
    CHECK(vessrin_add_patterns(s, NULL) == EINVAL);
    CHECK(vessrin_set_text(s, NULL, 3) == EINVAL);
    /* A null text is accepted with length 0, as the empty text; with length 3 above it is refused. */
    CHECK(vessrin_set_text(s, NULL, 0) == 0);
    /* Without a handle there is none to ask for the error, so only the result is checked. */
    CHECK(vessrin_run(NULL, collect, NULL) == VESSRIN_FAILED);
    CHECK(vessrin_run(s, NULL, NULL) == VESSRIN_FAILED && vessrin_error(s) == EINVAL);
    vessrin_stop(NULL);
    vessrin_free(NULL);
    vessrin_free(s);
}

struct unreadable {
    char path[512];
    int error;
    int count;
};

/* Copies length + 1 bytes and so relies on the path ending in a NUL, unlike collect, which adds
   its own. Returning 0 lets the search go on. */
static int note_unreadable(void* context, const char* path, size_t length, int error)
{
    struct unreadable* seen = context;
    if (length < sizeof seen->path)
        memcpy(seen->path, path, length + 1);
    seen->error = error;
    ++seen->count;
    return 0;
}

/* This process's own memory, read from its start, fails with EIO for every
 * user, root too: a file that lists but cannot be read. */
static void what_could_not_be_read(void)
{
    current_case = "what could not be read";
    struct found found = {0};
    struct unreadable seen = {"", 0, 0};
    vessrin_search* s = vessrin_new();
    /* Recursion stays unset: /proc/self/task has a "mem" for each thread, and finding those would
       break the count of one. */
    CHECK(vessrin_set_root(s, "/proc/self") == 0);
    CHECK(vessrin_add_pattern(s, "mem") == 0);
    CHECK(vessrin_set_text(s, "x", 1) == 0);
    CHECK(vessrin_on_unreadable(s, note_unreadable, &seen) == 0);
    /* An unreadable file does not make the run fail; it is told through the callback alone. */
    CHECK(vessrin_run(s, collect, &found) == VESSRIN_WHOLE);
    CHECK(found.count == 0);
    CHECK(seen.count == 1 && strcmp(seen.path, "/proc/self/mem") == 0 && seen.error == EIO);
    vessrin_free(s);
}

/* --- the line mode */

struct lines_seen {
    uint64_t numbers[8];
    uint64_t offsets[8];
    char texts[8][32];
    int cuts[8];
    int count;
    int stop_after; /* the call that returns non-zero; 0: none */
    /* Raised for each call whose path is exactly that of lines.txt, so it must equal count at the
       end. */
    int paths_right;
};

/* The path is compared as a string, which needs its NUL and shows that path_length agrees with it.
   The line is copied by length and terminated here. Calls beyond the eight slots are still
   counted. */
static int collect_line(void* context, const char* path, size_t path_length, uint64_t number, uint64_t offset,
                        const char* line, size_t line_length, int cut)
{
    struct lines_seen* seen = context;
    char expected[512];
    snprintf(expected, sizeof expected, "%s/lines/lines.txt", tree_root);
    seen->paths_right += strlen(expected) == path_length && strcmp(path, expected) == 0;
    if (seen->count < 8 && line_length < sizeof seen->texts[0]) {
        seen->numbers[seen->count] = number;
        seen->offsets[seen->count] = offset;
        memcpy(seen->texts[seen->count], line, line_length);
        seen->texts[seen->count][line_length] = '\0';
        seen->cuts[seen->count] = cut;
    }
    ++seen->count;
    return seen->count == seen->stop_after;
}

/* The context is an array of two: files reported, then the sum of their lines. */
static int collect_count(void* context, const char* path, size_t length, uint64_t count)
{
    uint64_t* counts = context;
    (void)path;
    (void)length;
    counts[0] += 1;
    counts[1] += count;
    return 0;
}

/* One file of CRLF and LF lines without a final line end, beside one
 * without the text: each line that holds it, numbered, with its offset and
 * its bytes, under each limit; and the counts. */
static void matching_lines(void)
{
    static const char content[] = "x\r\nhas needle\r\nno\nneedle needle\nlast needle";
    make_dir("lines");
    make_file("lines/lines.txt", content, sizeof content - 1);
    make_file("lines/none.txt", "no match\n", 9);
    char root[512];
    snprintf(root, sizeof root, "%s/lines", tree_root);
    static const struct {
        const char* name;
        uint64_t per_file, line_bytes;
        int count;
        const char* texts[3];
    } cases[] = {
        {"lines, no limit", VESSRIN_UNLIMITED, VESSRIN_UNLIMITED, 3, {"has needle\r", "needle needle", "last needle"}},
        {"lines, two a file", 2, VESSRIN_UNLIMITED, 2, {"has needle\r", "needle needle", ""}},
        {"lines cut to four bytes", VESSRIN_UNLIMITED, 4, 3, {"has ", "need", "last"}},
    };
    static const uint64_t numbers[] = {2, 4, 5}, offsets[] = {3, 18, 32};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        current_case = cases[i].name;
        struct lines_seen seen = {0};
        vessrin_search* s = new_search(root, "needle", 6, 2);
        CHECK(vessrin_set_line_limits(s, cases[i].per_file, cases[i].line_bytes) == 0);
        CHECK(vessrin_run_lines(s, collect_line, &seen) == VESSRIN_WHOLE);
        CHECK(seen.count == cases[i].count && seen.paths_right == cases[i].count);
        for (int line = 0; line < cases[i].count && line < seen.count; ++line) {
            CHECK(seen.numbers[line] == numbers[line] && seen.offsets[line] == offsets[line]);
            /* The texts keep the '\r' of a CRLF line but not the '\n'. "needle needle" comes once
               although it matches twice. A cut keeps the start of the line, so "has " no longer
               shows the match. */
            CHECK(strcmp(seen.texts[line], cases[i].texts[line]) == 0);
            /* Every matching line is longer than four bytes, so under that limit each is marked as
               cut, and otherwise none is. */
            CHECK(seen.cuts[line] == (cases[i].line_bytes == 4));
        }
        uint64_t counts[2] = {0, 0}; /* files, lines */
        CHECK(vessrin_run_counts(s, collect_count, counts) == VESSRIN_WHOLE);
        /* The file without the text is not reported, not even with a count of 0. The limit of
           lines per file holds for counts too, while cutting lines does not change them. */
        CHECK(counts[0] == 1 && counts[1] == (uint64_t)cases[i].count);
        vessrin_free(s);
    }

    current_case = "lines in either case, stopped from the line callback";
    struct lines_seen seen = {0};
    seen.stop_after = 2;
    vessrin_search* s = new_search(root, "NEEDLE", 6, 1);
    CHECK(vessrin_set_ignore_case(s, 1) == 0);
    CHECK(vessrin_run_lines(s, collect_line, &seen) == VESSRIN_STOPPED);
    CHECK(seen.count == 2 && seen.numbers[1] == 4);
    CHECK(vessrin_run_lines(s, NULL, NULL) == VESSRIN_FAILED && vessrin_error(s) == EINVAL);
    CHECK(vessrin_run_counts(s, NULL, NULL) == VESSRIN_FAILED && vessrin_error(s) == EINVAL);
    CHECK(vessrin_set_line_limits(NULL, 1, 1) == EINVAL);
    vessrin_free(s);
}

int main(void)
{
    const char* tmp = getenv("TMPDIR");
    /* An empty TMPDIR is treated like an unset one. mkdtemp then replaces the X's in tree_root
       itself, so every later path is built on the real name. */
    snprintf(tree_root, sizeof tree_root, "%s/vessrin-c-XXXXXX", tmp != NULL && *tmp != '\0' ? tmp : "/tmp");
    if (mkdtemp(tree_root) == NULL) {
        perror("mkdtemp");
        return 1;
    }
    static const char needle[] = "one ne\0e\xc3 plain\n";
    /* sizeof - 1 gives all 16 bytes; strlen would stop at the NUL after 6. */
    make_file("a.txt", needle, sizeof needle - 1);
    make_dir("sub");
    make_file("sub/b.log", "plain, no needle\n", 17);
    make_file("sub/\xff\xfe name\n.bin", needle, sizeof needle - 1);
    make_dir("sub/deep");
    make_file("sub/deep/c.log", needle, sizeof needle - 1);
    /* Near misses of the text searched for in results: here a space stands where the NUL should
       be, e.txt has a line feed before the NUL, and "f" ends right after it. */
    make_file("sub/deep/d.txt", "ne e\n", 5);
    make_file("e.txt", "ne\n\0e\n", 6);
    make_file("f", "ne\0", 3);

    results();
    stop_from_the_callback();
    stop_from_another_thread();
    stop_racing_the_run();
    failures_and_errno();
    what_could_not_be_read();
    /* Has to stay last: it adds two files below tree_root, and the cases before it expect seven in
       the whole tree. */
    matching_lines();

    char command[600];
    snprintf(command, sizeof command, "rm -rf '%s'", tree_root);
    if (system(command) != 0)
        fprintf(stderr, "could not remove %s\n", tree_root);
    if (failures != 0)
        fprintf(stderr, "%d checks failed\n", failures);
    /* Not the count itself, as an exit status keeps only its low eight bits and 256 failures would
       read as success. */
    return failures != 0;
}
