"""The vessrin package as a Python program uses it, against the C++ facade
(the vessrin program) on the same trees.

Environment, set by the build's test (tests/CMakeLists.txt): VESSRIN_LIBRARY,
the library to load; VESSRIN_PROGRAM, the vessrin program; VESSRIN_OPEN_GATE,
a program that holds the opening of files in a directory until told."""

import errno
import os
import shutil
import subprocess
import sys
import tempfile
import threading

import pytest

import vessrin

PROGRAM = os.environ.get("VESSRIN_PROGRAM")
OPEN_GATE = os.environ.get("VESSRIN_OPEN_GATE")

# The programs built with a sanitizer carry its run time; only the
# interpreter has it preloaded.
PROGRAM_ENV = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}

NEEDLE = b"needle \xc3\xa9"  # "needle é" in UTF-8
# Names that are no UTF-8, and one with a line feed.
ODD_NAMES = (b"\xff\xfe.txt", b"line\nfeed.txt", b"caf\xe9.log")


@pytest.fixture
def tree(tmp_path):
    """A small tree: the needle in some files at every depth, names of any bytes."""
    root = os.fsencode(tmp_path)
    files = {
        b"a.txt": NEEDLE + b"\n",
        b"b.log": b"no match here\n",
        b"sub/c.txt": b"first\n" + NEEDLE.upper() + b"\n",
        b"sub/deep/d.txt": NEEDLE,
        b"skip/e.txt": NEEDLE,
        b"split.txt": b"need\nle \xc3\xa9\n",
    }
    for name in ODD_NAMES:
        files[b"sub/" + name] = NEEDLE
    for relative, content in files.items():
        path = os.path.join(root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    return root


def facade(root, text, *options):
    """What the C++ facade finds, as bytes, through the vessrin program."""
    if not PROGRAM:
        pytest.skip("VESSRIN_PROGRAM is not set: no C++ facade to compare with")
    run = subprocess.run(
        [PROGRAM, "-0", "-p", root, "-s", text, *options], capture_output=True, check=True, env=PROGRAM_ENV
    )
    return set(run.stdout.split(b"\0")) - {b""}


@pytest.mark.parametrize(
    "kwargs, options",
    [
        ({}, ["-r"]),
        ({"recursive": False}, []),
        ({"patterns": ("*.txt",), "threads": 1}, ["-r", "-f", "*.txt", "-t", "1"]),
        ({"patterns": ("*.log", "*.bin")}, ["-r", "-f", "*.log#*.bin"]),
        ({"exclude": ("skip", "deep")}, ["-r", "-x", "skip#deep"]),
        ({"ignore_case": True, "threads": 3}, ["-r", "-i", "-t", "3"]),
    ],
)
def test_results_are_the_facades(tree, kwargs, options):
    expected = facade(tree, NEEDLE, *options)
    assert expected, "the tree holds matches for every case"
    as_bytes = list(vessrin.search(tree, NEEDLE, **kwargs))
    assert all(isinstance(path, bytes) for path in as_bytes)
    assert len(as_bytes) == len(expected) and set(as_bytes) == expected
    # A str root and a str text give the same, as str that round-trips.
    as_str = list(vessrin.search(os.fsdecode(tree), NEEDLE.decode("utf-8"), **kwargs))
    assert all(isinstance(path, str) for path in as_str)
    assert {os.fsencode(path) for path in as_str} == expected


def test_names_of_any_bytes_come_whole(tree):
    found = set(vessrin.search(os.fsdecode(tree), NEEDLE, patterns=("*.txt", "*.log")))
    for name in ODD_NAMES:
        path = os.fsdecode(os.path.join(tree, b"sub", name))
        assert path in found
        with open(path, "rb") as f:  # the str opens the very file
            assert f.read() == NEEDLE


def test_an_empty_text_selects_every_file_and_a_text_across_lines_none(tree):
    every = set(vessrin.search(tree, b""))
    assert os.path.join(tree, b"b.log") in every and len(every) == 6 + len(ODD_NAMES)
    assert list(vessrin.search(tree, b"need\nle")) == []


@pytest.mark.parametrize(
    "root, error_type, error",
    [
        ("missing", FileNotFoundError, errno.ENOENT),
        ("a.txt", NotADirectoryError, errno.ENOTDIR),
        ("", FileNotFoundError, errno.ENOENT),
    ],
)
def test_a_root_that_cannot_be_searched_raises_when_the_loop_begins(tree, root, error_type, error):
    path = os.path.join(os.fsdecode(tree), root) if root else ""
    search = vessrin.search(path, "x")  # nothing raised yet
    with pytest.raises(error_type) as raised:
        next(iter(search))
    assert raised.value.errno == error and raised.value.filename == path


def test_a_root_the_user_may_not_read_raises_permission_error():
    base = tempfile.mkdtemp()
    try:
        os.chmod(base, 0o755)
        closed = os.path.join(base, "closed")
        os.mkdir(closed, 0o000)
        if os.geteuid() != 0:
            with pytest.raises(PermissionError) as raised:
                list(vessrin.search(closed, "x"))
            assert raised.value.errno == errno.EACCES and raised.value.filename == closed
            return
        # As root every directory opens: the case runs as nobody, in a child.
        script = (
            "import sys\n"
            "try:\n"
            "    import vessrin\n"
            "    vessrin._library()\n"
            "except (ImportError, OSError) as e:\n"
            "    print(e)\n"
            "    sys.exit(3)\n"
            "try:\n"
            "    list(vessrin.search(sys.argv[1], 'x'))\n"
            "except PermissionError as e:\n"
            "    sys.exit(0 if e.errno == 13 and e.filename == sys.argv[1] else 1)\n"
            "sys.exit(2)\n"
        )
        run = subprocess.run([sys.executable, "-c", script, closed], user=65534, group=65534, capture_output=True)
        if run.returncode == 3:
            pytest.skip("nobody cannot load the package here: %s" % run.stdout.decode(errors="replace").strip())
        assert run.returncode == 0, run.stderr.decode(errors="replace")
    finally:
        shutil.rmtree(base)


@pytest.mark.parametrize(
    "kwargs, error_type",
    [
        ({"threads": 0}, ValueError),
        ({"threads": -2}, ValueError),
        ({"patterns": ("a\0b",)}, ValueError),
        ({"root": "a\0b"}, ValueError),
        ({"text": 3}, TypeError),
        ({"patterns": (3,)}, TypeError),
    ],
)
def test_settings_that_cannot_be_searched_raise_at_once(tree, kwargs, error_type):
    arguments = {"root": tree, "text": b"x", **kwargs}
    with pytest.raises(error_type):
        vessrin.search(arguments.pop("root"), arguments.pop("text"), **arguments)


def test_what_could_not_be_read_is_listed_after_the_loop():
    # This process's memory, read from its start, fails with EIO, also for root.
    search = vessrin.search("/proc/self", "x", patterns=("mem",), recursive=False)
    assert list(search) == []
    assert search.whole is True
    assert [(u.path, u.error.errno, u.error.filename) for u in search.unreadable] == [
        ("/proc/self/mem", errno.EIO, "/proc/self/mem")
    ]
    assert isinstance(search.unreadable[0].error, OSError)


def test_a_search_runs_once(tree):
    search = vessrin.search(tree, NEEDLE)
    assert len(list(search)) > 0 and search.whole is True
    with pytest.raises(RuntimeError):
        iter(search)


def test_stop_before_the_loop_finds_nothing(tree):
    search = vessrin.search(tree, NEEDLE)
    search.stop()
    assert list(search) == [] and search.whole is False


class HeldTree:
    """A tree whose second file cannot be opened until `release`: a search
    on one thread finds the first and then waits, however fast it is."""

    def __init__(self, root):
        self.root = os.fsencode(root)
        self.first = os.path.join(self.root, b"first.txt")
        self.held = os.path.join(self.root, b"held", b"second.txt")
        os.makedirs(os.path.dirname(self.held))
        for path in (self.first, self.held):
            with open(path, "wb") as f:
                f.write(NEEDLE)
        if not OPEN_GATE:
            pytest.skip("VESSRIN_OPEN_GATE is not set")
        self.gate = subprocess.Popen(
            [OPEN_GATE, os.path.dirname(self.held)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=PROGRAM_ENV
        )
        line = self.gate.stdout.readline()
        if line != b"ready\n":
            self.gate.kill()
            self.gate.wait()
            pytest.skip("the open gate: %s" % line.decode(errors="replace").strip())

    def wait_until_holding(self):
        assert self.gate.stdout.readline() == b"holding\n"

    def release(self):
        if self.gate.poll() is None:
            self.gate.stdin.close()
        self.gate.wait()


@pytest.fixture
def held(tmp_path, monkeypatch):
    # Where io_uring batches them, a search opens its next files together
    # before it scans the first: the held open would hold the first file too.
    # These searches open each file at its turn.
    monkeypatch.setenv("VESSRIN_IO_URING", "off")
    tree = HeldTree(tmp_path)
    yield tree
    tree.release()


def test_leaving_the_loop_stops_the_search(held):
    search = vessrin.search(held.root, NEEDLE, threads=1)
    # The search cannot end before the gate opens: the loop's stop comes first.
    stop = search.stop
    search.stop = lambda: (stop(), held.release())
    for path in search:
        assert path == held.first
        held.wait_until_holding()
        break
    assert search.whole is False
    assert not [t for t in threading.enumerate() if t.name == "vessrin search"]


def test_stop_from_another_thread_ends_the_loop(held):
    search = vessrin.search(held.root, NEEDLE, threads=1)
    found = iter(search)
    assert next(found) == held.first
    held.wait_until_holding()
    stopper = threading.Thread(target=search.stop)
    stopper.start()
    stopper.join()
    held.release()
    assert list(found) == []  # the held file is never handed on
    assert search.whole is False


@pytest.mark.parametrize("example", ["VESSRIN_README_C_EXAMPLE", "VESSRIN_README_PYTHON_EXAMPLE"])
def test_the_readme_examples_print_what_the_facade_finds(tree, example):
    program = os.environ.get(example)
    if not program:
        pytest.skip(example + " is not set")
    python = program.endswith(".py")
    command = [sys.executable, program] if python else [program]
    run = subprocess.run(command + [tree, NEEDLE], capture_output=True, check=True, env=None if python else PROGRAM_ENV)
    # A name holding a line feed makes two lines, here as there.
    expected = b"\n".join(facade(tree, NEEDLE, "-r")).split(b"\n")
    assert {line for line in run.stdout.split(b"\n") if line} == set(expected)
    assert run.stderr == b""
