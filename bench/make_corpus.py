#!/usr/bin/env python3
"""Builds the synthetic corpora of the benchmark from a fixed seed.

  make_corpus.py tree DIR FILES [SEED]   nested tree of FILES small text files
  make_corpus.py bigfile PATH MIB [SEED] one file of MIB MiB with long lines
  make_corpus.py wide DIR SUBDIRS [SEED] one directory of SUBDIRS subdirectories,
                                         each holding one small text file
  make_corpus.py sparse DIR SUBDIRS [SEED]
                                         the same, but only one subdirectory in a
                                         hundred holds its file, as in package and
                                         object trees
  make_corpus.py deep DIR LEVELS [SEED]  a chain of LEVELS directories, one in the
                                         next, and 7 files along it, each with RARE
  make_corpus.py names DIR FILES [SEED]  one directory of FILES empty files, each
                                         name 206 bytes long
  make_corpus.py patterns PATH COUNT [TREE]
                                         COUNT file-name patterns, one a line, sorted:
                                         '*.c', '*.h' and made-up extensions; with
                                         TREE, COUNT of its file names
  make_corpus.py vcs DIR SOURCE          a copy of the tree SOURCE with a .git
                                         of it beside, one loose object a file

The same arguments always give the same bytes, so every machine scans the
same data. Both write into a temporary name first and rename at the end, so
an interrupted run never leaves a corpus that looks finished.
"""

import hashlib
import os
import random
import shutil
import subprocess
import string
import sys
import zlib

# Planted in the tree: most files start with COMMON, RARE stands in a few
# dozen files, and no file holds the benchmark's absent string.
COMMON = "Generated-Corpus-Header"
RARE = "rare-needle-QZX"
RARE_FILES = 40
FILES_PER_DIR = 100
FANOUT = 20


def vocabulary(rng, count):
    letters = "etaoinshrdlcumwfgypbvkjxqz"
    weights = [12, 9, 8, 8, 7, 7, 6, 6, 6, 4, 4, 3, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1]
    words = set()
    while len(words) < count:
        words.add("".join(rng.choices(letters, weights, k=rng.randint(2, 10))))
    return sorted(words)


def text(rng, words, size):
    """About `size` bytes of words with lines of ordinary source length."""
    out = []
    length = 0
    while length < size:
        line = " ".join(rng.choices(words, k=rng.randint(1, 14)))
        out.append(line)
        length += len(line) + 1
    return "\n".join(out) + "\n"


def directory_of(index):
    """Nested folder of the index-th directory: three levels, FANOUT wide."""
    a, rest = divmod(index, FANOUT * FANOUT)
    b, c = divmod(rest, FANOUT)
    return os.path.join("d%02d" % a, "d%02d" % b, "d%02d" % c)


def make_tree(target, files, seed):
    rng = random.Random(seed)
    words = vocabulary(rng, 4000)
    rare = set(rng.sample(range(files), min(RARE_FILES, files)))
    tmp = target + ".partial"
    shutil.rmtree(tmp, ignore_errors=True)
    # Small files: sizes spread like those of a source tree, 100 B to 16 KiB.
    bodies = [text(rng, words, int(100 * (160 ** rng.random()))) for _ in range(4096)]
    current = None
    for i in range(files):
        folder = os.path.join(tmp, directory_of(i // FILES_PER_DIR))
        if folder != current:
            os.makedirs(folder, exist_ok=True)
            current = folder
        body = bodies[rng.randrange(len(bodies))]
        head = COMMON + " %d\n" % i if rng.random() < 0.9 else ""
        if i in rare:
            cut = rng.randrange(len(body))
            body = body[:cut] + " " + RARE + " " + body[cut:]
        name = "f%07d.%s" % (i, ("c", "h", "txt", "md", "S")[i % 5])
        with open(os.path.join(folder, name), "w", encoding="ascii") as f:
            f.write(head + body)
    os.rename(tmp, target)


def make_bigfile(target, mib, seed):
    rng = random.Random(seed)
    words = vocabulary(rng, 20000)
    # Long lines: 1 KiB to 1 MiB between line ends.
    chunk = []
    length = 0
    while length < 16 << 20:
        line_len = int(1024 * (1024 ** rng.random()))
        line = " ".join(rng.choices(words, k=max(1, line_len // 7)))
        chunk.append(line)
        length += len(line) + 1
    base = ("\n".join(chunk) + "\n").encode("ascii")
    tmp = target + ".partial"
    total = mib << 20
    written = 0
    with open(tmp, "wb") as f:
        while written < total:
            # Each copy starts elsewhere in the base text, so that no two
            # stretches of the file are alike at the same offset.
            cut = rng.randrange(len(base))
            piece = base[cut:] + base[:cut]
            piece = piece[: total - written]
            f.write(piece)
            written += len(piece)
    os.rename(tmp, target)


def make_wide(target, subdirs, seed, files_every=1):
    rng = random.Random(seed)
    words = vocabulary(rng, 4000)
    bodies = [text(rng, words, rng.randint(50, 400)) for _ in range(256)]
    tmp = target + ".partial"
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    for i in range(subdirs):
        folder = os.path.join(tmp, "d%06d" % i)
        os.mkdir(folder)
        if i % files_every != 0:
            continue
        with open(os.path.join(folder, "f.txt"), "w", encoding="ascii") as f:
            f.write(COMMON + " %d\n" % i + bodies[rng.randrange(len(bodies))])
    os.rename(tmp, target)


def make_deep(target, levels, seed):
    rng = random.Random(seed)
    words = vocabulary(rng, 4000)
    tmp = target + ".partial"
    # rm, not rmtree: no call per level.
    subprocess.run(["rm", "-rf", tmp], check=True)
    os.makedirs(tmp)
    # One level open at a time: no path could name the deepest levels.
    fd = os.open(tmp, os.O_RDONLY | os.O_DIRECTORY)
    marked = {levels * k // 6 for k in range(7)}
    for level in range(levels + 1):
        if level in marked:
            with open(os.open("f.txt", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "w", encoding="ascii") as f:
                f.write(RARE + "\n" + text(rng, words, rng.randint(50, 400)))
        if level < levels:
            os.mkdir("d", dir_fd=fd)
            below = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = below
    os.close(fd)
    os.rename(tmp, target)


def make_names(target, files, seed):
    rng = random.Random(seed)
    tmp = target + ".partial"
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    letters = string.ascii_lowercase
    for i in range(files):
        stem = "%07d-" % i + "".join(rng.choice(letters) for _ in range(194))
        open(os.path.join(tmp, stem + ".txt"), "w").close()
    os.rename(tmp, target)


def make_sparse(target, subdirs, seed):
    make_wide(target, subdirs, seed, files_every=100)


def make_patterns(target, count, tree, seed):
    rng = random.Random(seed)
    if tree is None:
        patterns = {"*.c", "*.h"}
        while len(patterns) < count:
            patterns.add("*.ext%05d" % len(patterns))
    else:
        # Names any glob syntax takes as they stand.
        names = sorted({name for _, _, files in os.walk(tree) for name in files
                        if not set(name) & set("*?[]{}!#\\")})
        patterns = set(rng.sample(names, count))
    tmp = target + ".partial"
    with open(tmp, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("".join(p + "\n" for p in sorted(patterns)))
    os.rename(tmp, target)


def make_vcs(target, source):
    """The tree as a checkout: every file once as itself and once, compressed,
    as a loose object of the repository's .git, which a search should skip."""
    tmp = target + ".partial"
    shutil.rmtree(tmp, ignore_errors=True)
    shutil.copytree(source, tmp, symlinks=True)
    objects = os.path.join(tmp, ".git", "objects")
    for folder, dirs, files in os.walk(source):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                body = f.read()
            blob = b"blob %d\0" % len(body) + body
            digest = hashlib.sha1(blob).hexdigest()
            os.makedirs(os.path.join(objects, digest[:2]), exist_ok=True)
            with open(os.path.join(objects, digest[:2], digest[2:]), "wb") as f:
                f.write(zlib.compress(blob, 1))
    with open(os.path.join(tmp, ".git", "HEAD"), "w", encoding="ascii") as f:
        f.write("ref: refs/heads/main\n")
    os.rename(tmp, target)


def main(argv):
    makers = {"tree": make_tree, "bigfile": make_bigfile, "wide": make_wide, "deep": make_deep,
              "sparse": make_sparse, "names": make_names}
    if len(argv) >= 4 and argv[1] == "patterns":
        make_patterns(argv[2], int(argv[3]), argv[4] if len(argv) > 4 else None, 20261222)
        return
    if len(argv) == 4 and argv[1] == "vcs":
        make_vcs(argv[2], argv[3])
        return
    if len(argv) < 4 or argv[1] not in makers:
        sys.exit(__doc__)
    seed = int(argv[4]) if len(argv) > 4 else 20261222
    makers[argv[1]](argv[2], int(argv[3]), seed)


if __name__ == "__main__":
    main(sys.argv)
