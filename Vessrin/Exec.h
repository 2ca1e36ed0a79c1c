#pragma once

// How a search runs, stage by stage, and the file that holds each:
//   command line     -> cp.h parses it; SearchCommand.h (SearchCommand/)
//                       reads the options and sets up this facade, for all
//                       three programs
//   TextSearch       -> this facade (Exec.h, Exec.cpp) wires the stages and
//                       opens the root once, for both (FileSystem::Root);
//                       libVessrin's self-test main is SelfTestMain.cpp
//   FileMgr          -> the finder lists the matching files (FileMgr.cpp);
//                       a recursive search walks the tree (ReadAheadWalk.cpp)
//   FileResultQueue  -> holds the paths listed, then those found
//                       (FileResultQueue.cpp over BlockingQueue.h)
//   TextSearchAsynch -> the worker pool takes each path (TextSearchAsynch.cpp)
//   the scan         -> reads the file in blocks (TextSearch.cpp); the
//                       matcher finds the text in each (NeedleMatcher.cpp)
//   results          -> getResult drains the output queue; getUnreadable
//                       hands out what could not be read (Unreadable.h)
// Beneath: the file-system layer (FileSystem.h, one backend per build:
// FileSystemPosix.inc or FileSystemWin32.inc, each with its own header).
//   a directory listed -> Directory::visit, in the backend
//   a file opened      -> BlockReader, in the backend, through win32/ in the
//                         Windows build; below a search's root over POSIX
//                         through posix/ConfinedRoot.cpp
//   Windows differs    -> FileSystemWin32.inc and win32/; above the layer,
//                         Platform.h alone
//   the locks          -> each guarded member names its mutex (ThreadSafety.h):
//                         BlockingQueue.h, ReadAheadWalk.h, FirstFailure.h,
//                         Unreadable.h

// The facade of the search: give it a root, file-name patterns, the
// recursion flag, the search string and a thread count, start the search,
// then take the paths of the matching files one by one.
//
// Built, it searches "." without recursion on one thread for the empty
// string (which every listed file holds) with no file pattern, and no
// pattern selects no file: without addFilePatterns there is no result
// (the programs give "*.*" when -f is left out). It holds no lock: call its
// members from one thread at a time, getUnreadable aside. The threads of a search are its own
// and have ended when startSearch returns. A program that links libVessrin
// without a main of its own runs the library's self-test main.

#include "FileMgr.h"
#include "FileResultQueue.h"
#include "Platform.h"
#include "TextSearchAsynch.h"
#include "Unreadable.h"

#include <atomic>
#include <iostream>
#include <string>
#include <utility>

class TextSearch {
public:
    TextSearch();
    ~TextSearch() {}
    // The members point into each other: a TextSearch stays where it was built.
    TextSearch(const TextSearch&) = delete;
    TextSearch& operator=(const TextSearch&) = delete;

    // Also writes "TextSearch received root: ROOT" to standard output.
    void setRoot(std::string input)
    {
        echoRoot(input);
        mgr.setRoot(std::move(input));
    }
    // The same without the echo, for a caller whose standard output carries
    // its own results alone.
    void setRootQuietly(std::string input) { mgr.setRoot(std::move(input)); }
    void addFilePatterns(std::string input) { mgr.addPattern(std::move(input)); }
    void setRecur(bool input) { mgr.setRecur(input); }
    // A directory-name pattern, under the rules of addFilePatterns: the
    // search enters no directory below the root that it selects, at any
    // depth. Called once for each pattern; none at construction.
    void addExcludedDirectory(std::string input) { mgr.addExcludedDirectory(std::move(input)); }
    void setSearchPatterns(std::string input) { t.setPattern(std::move(input)); }
    // With true, ASCII letters of the search string match in either case;
    // every other byte only itself. Off at construction.
    void setIgnoreCase(bool input) { t.setIgnoreCase(input); }
    void setThreadCount(int input)
    {
        t.setThreadCount(input);
        mgr.setListingThreads(input);
    }

    // Lists, then scans; returns when the search is complete. Throws
    // std::invalid_argument, before anything is listed, when the thread
    // count is below 1, and std::system_error when the root cannot be
    // searched (it is missing, empty, holds a NUL, is no directory or cannot
    // be listed): its code is the errno value, its what() reads
    // "cannot search ROOT: " and the reason. When the answer cannot be whole
    // it throws why, once every thread it started has ended:
    // std::system_error when descriptors or memory ran short opening a
    // directory or file (EMFILE, ENFILE, ENOMEM; what() names it),
    // std::bad_alloc when memory ran out. Without any thread to be had, the
    // calling thread does the whole search. What cannot be read for another
    // reason is handed out by getUnreadable.
    void startSearch();
    // The next result, or the empty string when none is left.
    std::string getResult();

    // What getUnreadable answers.
    enum class Take {
        taken,   // `into` holds the next one
        noneYet, // none waits, but the search still runs
        end,     // the search is over and every one was taken (also before any search)
    };
    // What the search could not read below the root, beside the results:
    // each directory it could not list and each file it could not open or
    // read, with the path as the results spell it and the reason, oldest
    // first (with one thread, in listing order). What those hold is missing
    // from the results; they are all the search left out against its will.
    // Left out by design, and never here: symbolic links below the root,
    // devices, pipes, sockets, and entries that vanished while it ran. Any
    // thread may call it, also while the search runs.
    Take getUnreadable(Unreadable& into);

private:
    static void echoRoot(const std::string& root)
    {
        if constexpr (platform::echoesRoot)
            std::cout << "TextSearch received root: " << root << "\n" << std::flush;
    }

    FileResultQueue in;
    FileResultQueue out;
    UnreadableLog unreadable;
    std::atomic<bool> searching{false};
    FileMgr mgr;
    TextSearchAsynch t; // the worker pool (a program's `t` is its facade)
};
