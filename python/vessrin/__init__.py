"""Which files under a directory hold a text: libVessrin's search from Python.

    import vessrin
    for path in vessrin.search("src", "TODO", patterns=("*.c", "*.h")):
        print(path)

The search runs on threads of its own while you loop; each path comes as
soon as its file is found. Leaving the loop early, or Search.stop() from any
thread, stops it. The package calls libVessrin's C interface (vessrin.h)
through ctypes: it finds libVessrin.so.1 where the system's loader does, or
at the path in the environment variable VESSRIN_LIBRARY.
"""

import collections
import ctypes
import errno
import functools
import os
import threading
import time

__all__ = ["search", "Search", "Unreadable"]
__version__ = "1.0.0"

# A directory or file that the search could not read, and why: what it holds
# is missing from the results. `error` is an OSError with its errno.
Unreadable = collections.namedtuple("Unreadable", "path error")

# How long the loop lets paths gather after it has taken some (seconds).
_GATHERING = 0.0002

# vessrin.h's run results.
_WHOLE, _STOPPED, _FAILED = 0, 1, 2

# Paths hold no NUL, so c_char_p hands them over whole, as bytes.
_RESULT_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t)
_UNREADABLE_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_int)


@functools.lru_cache(maxsize=None)
def _library():
    lib = ctypes.CDLL(os.environ.get("VESSRIN_LIBRARY") or "libVessrin.so.1")
    handle = ctypes.c_void_p
    for name, args in (
        ("vessrin_set_root", [ctypes.c_char_p]),
        ("vessrin_add_pattern", [ctypes.c_char_p]),
        ("vessrin_add_excluded_directory", [ctypes.c_char_p]),
        ("vessrin_set_recursive", [ctypes.c_int]),
        ("vessrin_set_ignore_case", [ctypes.c_int]),
        ("vessrin_set_text", [ctypes.c_char_p, ctypes.c_size_t]),
        ("vessrin_set_threads", [ctypes.c_int]),
        ("vessrin_on_unreadable", [_UNREADABLE_FN, ctypes.c_void_p]),
        ("vessrin_run", [_RESULT_FN, ctypes.c_void_p]),
        ("vessrin_error", []),
    ):
        function = getattr(lib, name)
        function.argtypes = [handle] + args
        function.restype = ctypes.c_int
    lib.vessrin_new.argtypes = []
    lib.vessrin_new.restype = handle
    lib.vessrin_free.argtypes = [handle]
    lib.vessrin_free.restype = None
    lib.vessrin_stop.argtypes = [handle]
    lib.vessrin_stop.restype = None
    lib.vessrin_message.argtypes = [handle]
    lib.vessrin_message.restype = ctypes.c_char_p
    return lib


def _name(value, what):
    """A path or pattern as the system takes it: bytes without NUL."""
    name = os.fsencode(value)
    if b"\0" in name:
        raise ValueError(what + " holds a NUL byte")
    return name


def _names(values, what):
    if isinstance(values, (str, bytes, os.PathLike)):
        values = (values,)
    return [_name(value, what) for value in values]


def search(root, text, *, patterns=("*.*",), recursive=True, threads=None, ignore_case=False, exclude=()):
    """Searches the files under `root` whose names match one of `patterns`
    for `text` (str, as UTF-8, or bytes) within one line; returns a Search
    that yields each path found, as soon as it is found: str (decoded as
    os.fsdecode does, so any name round-trips through os.fsencode), or bytes
    when `root` is bytes. `patterns` and `exclude` are file- and
    directory-name patterns ("*.txt", "Makefile", "*.*" for every name); a
    recursive search enters no directory whose name one of `exclude`
    selects. `threads` is how many threads search; None means as many as
    the cores this process may run on.

    A root that cannot be searched raises the matching OSError
    (FileNotFoundError, NotADirectoryError, PermissionError, ...) when the
    loop begins."""
    return Search(root, text, patterns, recursive, threads, ignore_case, exclude)


class Search:
    """One search, run once, by looping over it. Search.stop() ends it from
    any thread. Once the loop has ended, Search.unreadable lists what the
    search could not read (Unreadable: path, OSError), and Search.whole
    tells whether it ran whole (True) or was stopped (False); it is None
    before, and after a search that raised."""

    def __init__(self, root, text, patterns=("*.*",), recursive=True, threads=None, ignore_case=False, exclude=()):
        self._root = os.fspath(root)
        self._as_bytes = isinstance(self._root, bytes)
        if isinstance(text, str):
            self._text = text.encode("utf-8")
        elif isinstance(text, (bytes, bytearray, memoryview)):
            self._text = bytes(text)
        else:
            raise TypeError("text must be str or bytes, not %s" % type(text).__name__)
        if threads is None:
            threads = len(os.sched_getaffinity(0))
        if threads < 1:
            raise ValueError("threads must be 1 or more, not %d" % threads)
        settings = [
            ("vessrin_set_root", _name(self._root, "root")),
            ("vessrin_set_text", self._text, len(self._text)),
            ("vessrin_set_recursive", 1 if recursive else 0),
            ("vessrin_set_ignore_case", 1 if ignore_case else 0),
            ("vessrin_set_threads", threads),
        ]
        settings += [("vessrin_add_pattern", p) for p in _names(patterns, "a pattern")]
        settings += [("vessrin_add_excluded_directory", p) for p in _names(exclude, "an excluded directory")]
        self.unreadable = []
        self.whole = None
        self._lib = _library()
        self._lock = threading.Lock()  # guards _handle against stop() from other threads
        self._stopping = False
        self._started = False
        self._handle = self._lib.vessrin_new()
        if not self._handle:
            raise MemoryError("no room for a search")
        for name, *args in settings:
            error = getattr(self._lib, name)(self._handle, *args)
            if error:
                self._free()
                raise OSError(error, os.strerror(error))

    def __iter__(self):
        with self._lock:
            if self._started:
                raise RuntimeError("a Search runs once")
            self._started = True
        return self._results()

    def stop(self):
        """Ends the search within milliseconds, from any thread: the loop
        ends after the paths already found."""
        with self._lock:
            self._stopping = True
            if self._handle:
                self._lib.vessrin_stop(self._handle)

    def _decode(self, path):
        return path if self._as_bytes else os.fsdecode(path)

    def _results(self):
        found = collections.deque()
        ended = []
        # The loop waits only when nothing is there, and says so: a path found
        # while it runs costs the search no wake.
        wake = threading.Event()
        waiting = False

        # On the search's thread: each path is kept, the loop woken if it waits.
        def on_result(_context, path, _length):
            found.append(path)
            if waiting:
                wake.set()
            return 1 if self._stopping else 0

        def on_unreadable(_context, path, _length, error):
            name = self._decode(path)
            self.unreadable.append(Unreadable(name, OSError(error, os.strerror(error), name)))
            return 0

        result_fn = _RESULT_FN(on_result)
        unreadable_fn = _UNREADABLE_FN(on_unreadable)

        def run():
            end = _STOPPED
            if not self._stopping:
                self._lib.vessrin_on_unreadable(self._handle, unreadable_fn, None)
                end = self._lib.vessrin_run(self._handle, result_fn, None)
            ended.append(end)
            wake.set()

        runner = threading.Thread(target=run, name="vessrin search", daemon=True)
        runner.start()
        try:
            gather = 0.0
            while True:
                if found:
                    while found:
                        yield self._decode(found.popleft())
                    # Those found next come together a moment later: one
                    # wake for them all, not one each, and the search's
                    # thread hands them over without waiting for this one.
                    gather = _GATHERING
                elif ended:
                    break
                elif gather:
                    time.sleep(gather)
                    gather = 0.0
                else:
                    waiting = True
                    if not found and not ended:
                        wake.wait()
                    wake.clear()
                    waiting = False
        finally:
            self.stop()
            runner.join()
            failure = self._failure() if ended and ended[0] == _FAILED else None
            if ended and ended[0] != _FAILED:
                self.whole = ended[0] == _WHOLE
            self._free()
        if failure is not None:
            raise failure

    def _failure(self):
        error = self._lib.vessrin_error(self._handle)
        message = os.fsdecode(self._lib.vessrin_message(self._handle))
        if error == errno.EINVAL:
            return ValueError(message)
        if message.startswith("cannot search "):
            return OSError(error, os.strerror(error), self._root)
        return OSError(error, message)

    def _free(self):
        with self._lock:
            handle, self._handle = self._handle, None
        if handle:
            self._lib.vessrin_free(handle)

    def __del__(self):
        if getattr(self, "_lock", None) is not None:
            self._free()
