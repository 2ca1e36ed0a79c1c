#pragma once

#include "Export.h"
#include "NeedsCxx17.h"

// How a search runs, stage by stage, and the folder that holds each (under
// Vessrin/; the installed headers, this one among them, in include/Vessrin/):
//   command line     -> cp.h parses it; SearchCommand/SearchCommand.h reads
//                       the options and sets up this facade, for all three
//                       programs
//   TextSearch       -> facade/: this facade (Exec.h, Exec.cpp) keeps the
//                       settings and starts, stops and hands out one search
//                       at a time; libVessrin's self-test main is
//                       selftest/SelfTestMain.cpp
//   the run          -> facade/: one search from start to end (SearchRun.cpp)
//                       opens the root once, for both stages
//                       (FileSystem::Root), wires them and holds all the
//                       search holds
//   FileMgr          -> finder/: the finder lists the matching files
//                       (FileMgr.cpp); a recursive search walks the tree
//                       (ReadAheadWalk.cpp)
//   FileResultQueue  -> queues/: holds the paths listed, then those found,
//                       one queue each, by role (SearchQueues.h:
//                       ListedPaths, FoundPaths; FileResultQueue.cpp over
//                       BlockingQueue.h, which stores strings as
//                       FrontCodedStrings.h codes them).
//                       Its first names stay: save is BlockingQueue::enQ,
//                       get is deQ_nonempty, a take that never waits ("" when
//                       empty), hasmore says whether a path waits now
//   TextSearchAsynch -> scan/: the worker pool (its threads: `tpool`) takes
//                       each path (TextSearchAsynch.cpp)
//   the scan         -> scan/: reads the file in blocks (TextSearch.cpp); the
//                       matcher finds the text in each (NeedleMatcher.cpp)
//   the line mode    -> scan/: each matching line of a file (LineScan.cpp), a
//                       large file's in ranges (SharedScans.cpp); searchLines
//                       hands on each file's lines together (LineResults.h)
//   results          -> facade/: searchEach hands each on as it is found;
//                       getResult drains the run's output queue;
//                       getUnreadable hands out what could not be read
//                       (Unreadable.h)
//   the threads      -> threads/: every thread of a search starts in
//                       ThreadCrew.cpp; what they share (FirstFailure.h)
//   ASCII case       -> text/: one fold for the patterns and the caseless
//                       scan (AsciiCase.h)
// The listing and the scan overlap: the workers take each path as soon as
// the finder has saved it.
// Beneath: filesystem/, the file-system layer: the general file API
// (FileSystem.h, FileSystem.cpp) and what a search needs of the file system
// (SearchFileSystem.h and .cpp: the root, listings, the block reader; the
// patterns, PatternLookup.cpp), over one backend per build:
// posix/FileSystemPosix.inc or win32/FileSystemWin32.inc, each with its own
// header.
//   a directory listed -> DirectoryReader::visit, in the backend
//   a file opened      -> BlockReader, in the backend, through win32/Win32Api.h
//                         in the Windows build; below a search's root over
//                         POSIX through posix/ConfinedRoot.cpp
//   a worker's next files opened together, and read ahead
//                      -> FileBatch.h, in the backend, through
//                         posix/UringFiles.cpp (io_uring) where the system
//                         allows it
//   Windows differs    -> filesystem/win32/, and nowhere above the layer:
//                         the echo of the root and the empty text ask it
//                         (SearchFileSystem.h). On other systems the Windows
//                         backend runs on our own Win32 layer,
//                         Win32Emulation/ (beside Vessrin/, in no product)
//   the locks          -> each guarded member names its mutex (ThreadSafety.h):
//                         BlockingQueue.h, ReadAheadWalk.h, FirstFailure.h,
//                         Unreadable.h, SharedScans.h, TextSearchAsynch.h,
//                         ThreadCrew.h, Exec.h

// The facade of the search: give it a root, file-name patterns, the
// recursion flag, the search string and a thread count, start the search,
// then take the paths of the matching files one by one, or have each handed
// to you as it is found.
//
// Built, it searches "." without recursion on one thread for the empty
// string (which every listed file holds) with no file pattern, and no
// pattern selects no file: without addFilePatterns there is no result
// (the programs give "*.*" when -f is left out). A program that links
// libVessrin without a main of its own runs the library's self-test main.
//
// Threads. One thread at a time owns a TextSearch: it calls the setters and
// addFilePatterns and destroys it, never while a search runs. One search
// runs at a time on it: startSearch, searchEach or searchLines called while one runs
// (from another thread, or from within onResult) throws std::logic_error at
// once, and the search that runs goes on unharmed. getResult, stop and
// getUnreadable may be called from any thread at any time, stop also from
// within onResult; while startSearch runs, the empty string from getResult
// only means that no result is there yet. Each search starts afresh: the
// results an earlier one left in the queue, not taken by getResult, and the
// places it could not read, not taken by getUnreadable, are dropped when the
// next search starts, whether the earlier one was whole, stopped or failed.
// The threads of a search are its own and have ended when startSearch or
// searchEach returns; each asks for a small stack. startSearch lists on
// the calling thread, which needs little stack of its own at any depth.
//
// Memory. The library sets no option of the process: glibc's malloc gives
// each thread that allocates an arena of its own, up to eight for each core,
// each reserving 64 MiB of address space. A program that runs many searches'
// threads under a limit of address space (ulimit -v) caps them itself, as the
// programs do (mallopt(M_ARENA_MAX, ...), or MALLOC_ARENA_MAX).
//
// Errors. startSearch and searchEach throw when the answer cannot be whole
// (below), on the thread that called them, once every thread of the search
// has ended; results already handed on stay valid. What onResult throws
// stops the search and leaves searchEach the same way. Both throw
// std::logic_error while a search runs (Threads). The setters throw only
// std::bad_alloc; stop throws nothing.

#include "FileMgr.h"
#include "FileResultQueue.h"
#include "LineResults.h"
#include "SearchSettings.h"
#include "TextSearchAsynch.h"
#include "ThreadSafety.h"
#include "Unreadable.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vessrin::detail {
class SearchRun;
}

// How a search ended.
enum class SearchEnd {
    whole,   // every listed file was scanned: the results are all there are
    stopped, // stop ended it early: the results are some of them
};

class VESSRIN_API TextSearch {
public:
    TextSearch();
    ~TextSearch() {}
    // A search in progress refers to it: a TextSearch stays where it was built.
    TextSearch(const TextSearch&) = delete;
    TextSearch& operator=(const TextSearch&) = delete;

    // Also writes "TextSearch received root: ROOT" to standard output.
    void setRoot(std::string input)
    {
        echoRoot(input);
        settings.root = std::move(input);
    }
    // The same without the echo, for a caller whose standard output carries
    // its own results alone.
    void setRootQuietly(std::string input) { settings.root = std::move(input); }
    void addFilePatterns(std::string input) { settings.filePatterns.push_back(std::move(input)); }
    // A shell glob, as fnmatch(3) takes it, that selects file names beside
    // the patterns: a file either selects is listed (once for each pattern
    // that selects it, or else once). A glob that holds a '/' is matched
    // against the file's path below the root, '*' and '?' within one name.
    // With "!" before it, a glob excludes what it matches, whatever selects
    // it; with no pattern and only such globs, every other file is listed.
    // Called once for each glob; none at construction. The Windows build's
    // listing takes none.
    void addGlob(std::string input) { settings.globs.push_back(std::move(input)); }
    void setRecur(bool input) { settings.recur = input; }
    // A directory-name pattern, under the rules of addFilePatterns: the
    // search enters no directory below the root that it selects, at any
    // depth. Called once for each pattern; none at construction.
    void addExcludedDirectory(std::string input) { settings.excludedDirectories.push_back(std::move(input)); }
    void setSearchPatterns(std::string input) { settings.text = std::move(input); }
    // With true, a root that is a regular file (or a link to one) is searched
    // as that one file, its path as given, whatever the patterns and the
    // excluded directories say. Off at construction: such a root cannot be
    // searched (startSearch throws, as for a root that is missing).
    void setFileRootSearched(bool input) { settings.fileRootSearched = input; }
    // With true, ASCII letters of the search string match in either case;
    // every other byte only itself. Off at construction.
    void setIgnoreCase(bool input) { settings.ignoreCase = input; }
    void setThreadCount(int input) { settings.threads = input; }
    // The cores a search may run on, at least 1 (over POSIX this process's
    // CPU affinity, which taskset and container limits narrow): the thread
    // count of a caller that wants them all.
    static int coresToRunOn();

    // Lists on this thread while the workers scan; returns when the search
    // is complete or stopped. The results then wait for getResult, with one
    // worker in the order the files were listed. Throws
    // std::invalid_argument, before anything is listed, when the thread
    // count is below 1, and std::system_error when the root cannot be
    // searched (it is missing, empty, holds a NUL, is no directory, unless a file
    // root is searched, or cannot be listed): its code is the errno value, its what() reads
    // "cannot search ROOT: " and the reason. When the answer cannot be whole
    // it throws why, once every thread it started has ended:
    // std::system_error when descriptors or memory ran short opening a
    // directory or file (EMFILE, ENFILE, ENOMEM; what() names it),
    // std::bad_alloc when memory ran out, whose what() says so and while
    // doing what ("out of memory while listing the directories", or while
    // starting the search, scanning the files, handing on the results).
    // Without any thread to be had, the
    // calling thread does the whole search. What cannot be read for another
    // reason is handed out by getUnreadable.
    void startSearch();
    // The next result, or the empty string when none is left.
    std::string getResult();

    // Runs a search and calls onResult with the path of each file found, as
    // soon as it is found: on this thread, one at a time, with one worker in
    // the order the files were listed. After the results handed on last,
    // those found in the next fifth of a millisecond come together at its
    // end. Returns once the search is whole, or stopped; no result is handed on
    // after stop. The results do not pass through getResult. Throws as
    // startSearch does.
    SearchEnd searchEach(const std::function<void(const std::string& path)>& onResult);

    // The line mode. A line ends at a line feed alone: a carriage return
    // before it stays part of the line (as grep prints it), and a file that
    // does not end with a line feed still ends its last line. Files are read
    // as bytes: a NUL is a byte like any other, and a hole of a sparse file
    // reads as NUL bytes. setIgnoreCase applies.
    static constexpr std::uint64_t unlimited = vessrin::detail::noLimit;
    struct LineOptions {
        // The first this many matching lines of each file; the rest of the
        // file is not read. 0 finds no line in any file.
        std::uint64_t maxPerFile = unlimited;
        // At most this many bytes of a line are handed on; a longer line is
        // handed on cut to them, and says so. Unlimited, each line is held
        // whole, however long: a file of one 100 MB line costs 100 MB.
        std::uint64_t maxLineBytes = unlimited;
        // Only how many lines of each file match, without their bytes.
        bool countOnly = false;
    };
    // One line that holds the search string.
    struct MatchedLine {
        std::uint64_t number;  // from 1
        std::uint64_t offset;  // of its first byte in the file
        std::string_view text; // its bytes without the line end, valid during the call
        bool cut;              // longer than maxLineBytes: text is its start
    };
    // The matching lines of one file, valid during the call that hands them.
    class FileMatches {
    public:
        explicit FileMatches(const vessrin::detail::FileLines& file) : file_(file) {}
        // As the results of searchEach spell it.
        const std::string& path() const { return file_.path; }
        // How many of its lines matched, at most maxPerFile; at least 1.
        std::uint64_t count() const { return file_.found.count; }
        // The lines (none with countOnly), in the file's order.
        std::size_t size() const { return file_.found.lines.size(); }
        MatchedLine operator[](std::size_t i) const
        {
            const auto& line = file_.found.lines[i];
            return {line.number, line.offset, file_.found.text(line), line.cut};
        }

    private:
        const vessrin::detail::FileLines& file_;
    };
    // Runs a search as searchEach does, and calls onFile once for each file
    // that holds the search string in a line, as soon as the file is
    // scanned, with all of its matching lines together: on this thread, one
    // file at a time, the files in the order searchEach hands them on (with
    // one worker, the order they were listed). A file of several matching
    // lines is read once; its lines are held until the file is scanned, so
    // the limits also bound what one file holds. A file listed twice is
    // handed on twice. Returns and throws as searchEach does; what the search
    // could not read, also a file read only in part, is handed out by
    // getUnreadable. startSearch, getResult and searchEach keep handing out
    // paths alone.
    SearchEnd searchLines(const LineOptions& options, const std::function<void(const FileMatches& file)>& onFile);

    // Ends the search that runs now within milliseconds: no file is listed
    // or scanned further, no result is handed on any more, and the search
    // says it was stopped; one that was whole by then may say so. With no
    // search running it does nothing: a search that starts later runs whole.
    void stop() noexcept;

    // How the last search ended.
    SearchEnd searchEnd() const { return ended; }

    // What getUnreadable answers.
    enum class Take {
        taken,   // `into` holds the next one
        noneYet, // none waits, but the search still runs
        end,     // the search is over and every one was taken (also before any search)
    };
    // What the search could not read below the root, beside the results:
    // each directory it could not list and each file it could not open or
    // read, with the path as the results spell it and the reason: the
    // directories first, then the files, each oldest first (with one thread,
    // in listing order; while the search runs, each as it comes). What those
    // hold is missing from the results; they are all the search left out
    // against its will.
    // Left out by design, and never here: symbolic links below the root,
    // devices, pipes, sockets, and entries that vanished while it ran. Any
    // thread may call it, also while the search runs.
    Take getUnreadable(Unreadable& into);

private:
    // Writes "TextSearch received root: ROOT", but not in the Windows build.
    static void echoRoot(const std::string& root);

    // Starts a search, unless one runs, and has `how` run it.
    SearchEnd run(const std::function<SearchEnd(vessrin::detail::SearchRun& search)>& how);
    // The last search started, if any.
    std::shared_ptr<vessrin::detail::SearchRun> lastRun();

    vessrin::detail::SearchSettings settings;
    // Guards which search is the last; held only to start or stop one, or
    // to look which one it is.
    CheckedMutex runs;
    std::shared_ptr<vessrin::detail::SearchRun> last VESSRIN_GUARDED_BY(runs);
    SearchEnd ended = SearchEnd::whole;
};
