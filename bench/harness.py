#!/usr/bin/env python3
"""Helpers of bench/run.sh: result-set checks and the report table.

  harness.py compare ROOT OURS OTHER LABEL MINE
                                             exit 1 unless the sets agree
                                             (MINE: the label of OURS)
  harness.py table RESULTS_DIR NPROC         prints the table and the targets
  harness.py chart RESULTS_DIR NPROC OUT.svg draws each case's medians with their
                                             spread, a missed target marked (gnuplot;
                                             OUT.png for a PNG)
  harness.py first-line DIR RUNS ROUNDS      times each command of DIR/contenders.tsv
                                             to the first line on its standard
                                             output (a pipe), then ends it

Result sets are compared as sets of paths relative to the root. Vessrin
never follows or lists symbolic links; a path that reaches a link (the link
itself or anything below one) may therefore be in another tool's set and not
in ours. ugrep -r skips hidden files and folders (names starting with a
dot), so those may be in our set and not in ugrep's. No other difference is
allowed. vessrin, which prints the client's results alone, must give exactly
the client's set, and is held to the client's targets.
"""

import json
import os
import shlex
import subprocess
import sys

HEADING = "Outputing Searching result:"


def result_set(root, path, ours):
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8", "surrogateescape").split("\n")
    if ours:
        # Our client prints a banner and an echo first; results follow the heading.
        try:
            lines = lines[lines.index(HEADING) + 1:]
        except ValueError:
            sys.exit("%s: no line %r in the output" % (path, HEADING))
    prefix = root.rstrip("/") + "/"
    found = set()
    for line in lines:
        if not line:
            continue
        if line.startswith(prefix):
            line = line[len(prefix):].lstrip("/")
        found.add(line)
    return found


def reaches_link(root, relative):
    path = root
    for part in relative.split("/"):
        path = os.path.join(path, part)
        if os.path.islink(path):
            return True
    return False


def compare(root, ours_file, other_file, label, mine):
    # The client's results follow its heading; vessrin writes them alone.
    ours = result_set(root, ours_file, mine.startswith("ours"))
    other = result_set(root, other_file, False)
    only_ours = sorted(ours - other)
    if label.startswith("vessrin"):
        same = ours == other
        print("  %-8s %s %d files as %s" % (label, "same" if same else "DIFFERS:", len(other), mine))
        return 0 if same else 1
    skipped = 0
    if label == "ugrep":
        # ugrep -r skips hidden files and folders unless given --hidden.
        kept = [p for p in only_ours if not any(part.startswith(".") for part in p.split("/"))]
        skipped = len(only_ours) - len(kept)
        only_ours = kept
    only_other = sorted(p for p in other - ours if not reaches_link(root, p))
    allowed = len(other - ours) - len(only_other)
    note = " (%d through symbolic links, allowed)" % allowed if allowed else ""
    if skipped:
        note += " (%d hidden files not searched, allowed)" % skipped
    if only_ours or only_other:
        print("  %-8s DIFFERS: %d files ours only, %d %s only%s" % (label, len(only_ours), len(only_other), label, note))
        for p in only_ours[:5]:
            print("           ours only: %s" % p)
        for p in only_other[:5]:
            print("           %s only: %s" % (label, p))
        return 1
    print("  %-8s same %d files%s" % (label, len(ours), note))
    return 0


def load_case(folder):
    """Merges the hyperfine rounds and the memory samples of one case."""
    case = {}
    with open(os.path.join(folder, "meta")) as f:
        for line in f.read().splitlines():
            key, _, value = line.partition("=")
            case[key] = int(value) if key == "listed" else value
    with open(os.path.join(folder, "contenders.tsv")) as f:
        case["contenders"] = [line.split("\t", 1) for line in f.read().splitlines() if line]
    stats = {}
    for name in sorted(os.listdir(folder)):
        if not (name.startswith("round") and name.endswith(".json")):
            continue
        with open(os.path.join(folder, name)) as f:
            for r in json.load(f)["results"]:
                s = stats.setdefault(r["command"], {"times": [], "cpu": []})
                s["times"] += r["times"]
                s["cpu"] += [r["user"] + r["system"]] * len(r["times"])
    rows = []
    for label, command in case["contenders"]:
        s = stats[command]
        times = sorted(s["times"])
        mean = sum(times) / len(times)
        sd = (sum((t - mean) ** 2 for t in times) / max(1, len(times) - 1)) ** 0.5
        rss = []
        # The cases timed as a reader sees them measure no memory.
        if os.path.isfile(os.path.join(folder, "rss-%s.txt" % label)):
            with open(os.path.join(folder, "rss-%s.txt" % label)) as f:
                # One figure a line; a contender that exits non-zero (grep and
                # rg when nothing is found) has time say so on a line before it.
                rss = sorted(int(line) for line in f.read().splitlines() if line.strip().isdigit())
        median = times[len(times) // 2] if len(times) % 2 else (times[len(times) // 2 - 1] + times[len(times) // 2]) / 2
        rows.append({"label": label, "command": command, "mean": mean, "median": median, "sd": sd, "runs": len(times),
                     "min": times[0], "max": times[-1],
                     "cpu": sum(s["cpu"]) / len(s["cpu"]), "rss_kib": rss[len(rss) // 2] if rss else None})
    case["rows"] = {r["label"]: r for r in rows}
    case["order"] = [r["label"] for r in rows]
    return case


# The contender that each of ours is compared with, when not the first "ours".
OURS_FOR = {"rg-j1": "ours1", "rg-j2": "ours2"}
# The same for vessrin's own options, in the cases without the client.
OWN_FOR = {"rg-i": "vessrin-i", "rg-x": "vessrin-x", "grep-x": "vessrin-x"}


def ours_for(case, label):
    """Ours to compare `label` with: its own, or the case's first contender."""
    rows = case["rows"]
    mine = OURS_FOR.get(label, "ours")
    if mine not in rows:
        mine = OWN_FOR.get(label, "ours")
    return rows[mine] if mine in rows else rows[case["order"][0]]


def short_command(command):
    """The command with our programs' folders left out, and a pattern list
    too long to read cut to its start and its count."""
    def short(word):
        if word.endswith(("/VessrinClient", "/vessrin", "/VessrinPatternListSearch")):
            return os.path.basename(word)
        if len(word) > 60 and "#" in word:
            return "%s… (%d patterns)" % (word[:24], word.count("#") + 1)
        return word
    return " ".join(short(w) for w in command.split(" "))


def load_cases(results):
    cases = {}
    for name in sorted(os.listdir(results)):
        folder = os.path.join(results, name)
        if os.path.isfile(os.path.join(folder, "meta")):
            cases[name] = load_case(folder)
    return cases


def fmt_time(seconds):
    return "%.3f s" % seconds if seconds >= 1 else "%.0f ms" % (seconds * 1000)


def fmt_spread(low, high):
    """From the fastest run to the slowest, in the unit of the slower."""
    if high >= 1:
        return "%.3f-%.3f s" % (low, high)
    return "%.0f-%.0f ms" % (low * 1000, high * 1000)


def targets(cases, results, nproc):
    """Every target: its text, the value measured, whether it is met, and for
    a wall-time target the case and the contender it is about."""
    found = []

    def add(text, value, met, case=None, label=None):
        found.append({"text": text, "value": value, "met": met, "case": case, "label": label})

    # Each of the client's targets holds for vessrin beside it too.
    def ratio_target(text, case_name, ours, other, bound, rss=False):
        case = cases.get(case_name)
        labels = [(ours, "")] + ([(ours.replace("ours", "vessrin", 1), "vessrin: ")] if ours.startswith("ours") else [])
        for label, prefix in labels:
            if case is None or label not in case["rows"] or other not in case["rows"]:
                continue
            key = "rss_kib" if rss else "median"
            value = case["rows"][label][key] / case["rows"][other][key]
            add(prefix + text, "%.2f ×" % value, value <= bound, None if rss else case_name, label)

    ratio_target("Linux tree, absent, N = %d: wall ≤ 0.8 × rg" % nproc, "linux-absent", "ours", "rg", 0.8)
    ratio_target("Linux tree, absent, N = 1: wall ≤ 0.9 × rg -j1", "linux-absent", "ours1", "rg-j1", 0.9)
    # The kernel's work alone on the same threads, batched through io_uring.
    ratio_target("Linux tree, absent, N = %d: wall ≤ 1.1 × the io_uring floor" % nproc, "linux-floor", "ours",
                 "floor-uring", 1.1)
    for query in ("absent", "common", "rare"):
        ratio_target("Linux tree, %s, N = %d: wall ≤ 1/3 × grep" % (query, nproc), "linux-" + query, "ours", "grep", 1 / 3)
    ratio_target("synthetic tree, absent, N = %d: wall ≤ 0.5 × rg" % nproc, "tree-absent", "ours", "rg", 0.5)
    ratio_target("Linux tree, absent, 2 cores: -t 2 wall ≤ 0.9 × rg -j2", "linux-2cores", "ours2", "rg-j2", 0.9)
    # Time to the first result, as a reader of the output sees it.
    for name, what in (("linux-first", "Linux tree, match-heavy, first line"),
                       ("linux-head", "Linux tree, match-heavy, `| head -1`"),
                       ("scale-head", "1,000,000 files, match-heavy, `| head -1`")):
        case = cases.get(name)
        if case is not None and "vessrin" in case["rows"] and "rg" in case["rows"]:
            value = case["rows"]["vessrin"]["median"] / case["rows"]["rg"]["median"]
            add("vessrin: %s, N = %d: ≤ 1 × rg" % (what, nproc), "%.2f ×" % value, value <= 1, name, "vessrin")
    ratio_target("Linux tree, absent, page cache dropped, N = %d: wall ≤ 0.65 × rg" % nproc, "linux-cold", "ours", "rg",
                 0.65)
    ratio_target("Linux tree, absent, page cache dropped, N = 1: wall ≤ 0.5 × rg -j1", "linux-cold", "ours1", "rg-j1",
                 0.5)
    micro = os.path.join(results, "micro.json")
    if os.path.isfile(micro):
        with open(micro) as f:
            bench = {b["name"]: b for b in json.load(f)["benchmarks"]}
        read = bench.get("PlainRead/real_time_median")
        scan = bench.get("ContainsString/absent/real_time_median")
        floor = bench.get("PlainReadAndMemchr/real_time_median")
        if read and scan:
            value = scan["real_time"] / read["real_time"]
            seen = "" if not floor else "; read + memchr %.2f ×" % (floor["real_time"] / read["real_time"])
            add("1 GiB file: containsString ≤ 1.2 × plain read (%.2f vs %.2f GB/s%s)" % (
                scan["bytes_per_second"] / 1e9, read["bytes_per_second"] / 1e9, seen), "%.2f ×" % value,
                value <= 1.2)
    stop = os.path.join(results, "stop.json")
    if os.path.isfile(stop):
        with open(stop) as f:
            for b in json.load(f)["benchmarks"]:
                how = "Linux tree, stopped from the callback at the first result" if "fromCallback" in b["name"] \
                    else "1 GiB file, one worker, stopped from another thread within its scan" \
                    if "inALargeFile" in b["name"] \
                    else "300,000 names of 206 bytes in one directory, one worker, stopped from another thread" \
                    if "inAWideDirectory" in b["name"] else "Linux tree, stopped from another thread during the scan"
                if b.get("error_occurred"):
                    add("%s: ends in ≤ 10 ms" % how, "not measured: %s" % b.get("error_message", "?"), False)
                    continue
                ms = b["real_time"]  # the benchmark reports milliseconds
                add("%s: ends in ≤ 10 ms (mean of %d)" % (how, b["iterations"]), "%.1f ms" % ms, ms <= 10)
    ratio_target("peak RSS, Linux tree, N = %d: ≤ 2 × rg" % nproc, "linux-absent", "ours", "rg", 2, rss=True)
    ratio_target("Linux tree, 1,000 extension patterns: wall ≤ rg's globs", "linux-ext1000", "ours-f", "rg-g", 1)
    ratio_target("Linux tree, 1,000 file names: wall ≤ rg's globs", "linux-names1000", "ours-f", "rg-g", 1)
    ratio_target("Linux tree, 30,000 extension patterns (library): wall ≤ rg's globs", "linux-ext30000", "lib", "rg-g",
                 1)
    ratio_target("300,000 subdirectories in one: wall ≤ rg", "wide-absent", "ours", "rg", 1)
    ratio_target("300,000 subdirectories in one: peak RSS ≤ rg", "wide-absent", "ours", "rg", 1, rss=True)
    ratio_target("30,000 directories deep: wall ≤ 2 × grep", "deep-rare", "ours", "grep", 2)
    ratio_target("30,000 directories deep: peak RSS ≤ 2 × grep", "deep-rare", "ours", "grep", 2, rss=True)
    ratio_target("300,000 subdirectories in one, a file in one of a hundred: wall ≤ rg", "sparse-absent", "ours", "rg", 1)
    ratio_target("300,000 subdirectories in one, a file in one of a hundred: peak RSS ≤ rg", "sparse-absent", "ours",
                 "rg", 1, rss=True)
    ratio_target("2 GiB file, N = %d: wall ≤ cat to /dev/null" % nproc, "big2g-absent", "ours", "cat", 1)

    # vessrin's own options, each beside the same in the others.
    def own_target(text, case_name, label, other, bound):
        case = cases.get(case_name)
        if case is not None and label in case["rows"] and other in case["rows"]:
            value = case["rows"][label]["median"] / case["rows"][other]["median"]
            add("vessrin: " + text, "%.2f ×" % value, value <= bound, case_name, label)

    own_target("Linux tree, absent, its default threads: wall ≤ 0.8 × rg", "linux-absent", "vessrin-default", "rg", 0.8)
    own_target("Linux tree, absent, -i: wall ≤ 1.2 × exact", "linux-ignorecase", "vessrin-i", "vessrin-default", 1.2)
    own_target("Linux tree, absent, -i: wall ≤ rg -i", "linux-ignorecase", "vessrin-i", "rg-i", 1)
    own_target("Linux tree, rare, -i: wall ≤ rg -i", "linux-rare-ignorecase", "vessrin-i", "rg-i", 1)
    own_target("Linux tree, common, from Python: wall ≤ 1.2 × the program", "linux-python", "python", "vessrin-default",
               1.2)
    own_target("checkout, rare, .git#build#node_modules left out: wall ≤ rg -g", "linux-vcs-excluded", "vessrin-x",
               "rg-x", 1)
    own_target("Linux tree, absent, 1,000 -g globs: wall ≤ 1.2 × one", "linux-globs", "vessrin-g1000", "vessrin-g1",
               1.2)
    own_target("Linux tree, absent, 1,000 -g globs: wall ≤ rg's", "linux-globs", "vessrin-g1000", "rg-g1000", 1)
    own_target("Linux tree, #include, -n: wall ≤ rg -n", "linux-lines", "vessrin-n", "rg-n", 1)
    own_target("Linux tree, #include, -c: wall ≤ rg -c", "linux-counts", "vessrin-c", "rg-c", 1)
    for name in ("tree-absent", "scale-rare"):
        case = cases.get(name)
        if case is None or "listed" not in case:
            continue
        bound = 16 * 1024 + 150 * case["listed"] / 1024
        for label, prefix in (("ours", ""), ("vessrin", "vessrin: ")):
            rss = case["rows"][label]["rss_kib"]
            add(prefix + "peak RSS, %s (%d paths): ≤ 16 MiB + 150 B per path = %.1f MiB" % (
                case["corpus"], case["listed"], bound / 1024), "%.1f MiB" % (rss / 1024), rss <= bound)
    return found


def table(results, nproc):
    cases = load_cases(results)

    # Ratios compare medians: on a shared machine a few runs that another
    # program slows down move the mean far more than the median.
    print("| corpus | query | contender | wall median | (mean ± sd, runs) | CPU user+sys | peak RSS | ours/this wall | ours/this RSS |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name, case in cases.items():
        rows = case["rows"]
        for label in case["order"]:
            r = rows[label]
            ratio = rss_ratio = ""
            if not label.startswith(("ours", "vessrin")) and label != case["order"][0]:
                ours = ours_for(case, label)
                ratio = "%.2f" % (ours["median"] / r["median"])
                if r["rss_kib"] and ours["rss_kib"]:
                    rss_ratio = "%.2f" % (ours["rss_kib"] / r["rss_kib"])
            corpus = case["corpus"] + {"linux-cold": " (cold)", "linux-2cores": " (2 cores)",
                                       "linux-first": " (to the first line)",
                                       "linux-head": " (`\\| head -1`)",
                                       "scale-head": " (`\\| head -1`)"}.get(name, "")
            rss = "–" if r["rss_kib"] is None else "%.1f MiB" % (r["rss_kib"] / 1024)
            print("| %s | %s | `%s` | %s | (%s ± %s, %d) | %s | %s | %s | %s |" % (
                corpus, case["query"], short_command(r["command"]).replace("\\,", ",").replace("|", "\\|"), fmt_time(r["median"]),
                fmt_time(r["mean"]), fmt_time(r["sd"]), r["runs"], fmt_time(r["cpu"]), rss,
                ratio, rss_ratio))

    print()
    print("| target | measured | |")
    print("|---|---|---|")
    found = targets(cases, results, nproc)
    for t in found:
        print("| %s | %s | %s |" % (t["text"], t["value"], "met" if t["met"] else "NOT MET"))
    return 0 if all(t["met"] for t in found) else 2


def first_line(folder, runs, rounds):
    """Seconds from the start of each command to the first line it writes
    into a pipe, the reader's view of a search; the command is then killed.
    Rounds alternate the order of the contenders, as run.sh does. Written as
    hyperfine writes its rounds, so that the table reads them alike."""
    import signal
    import time
    with open(os.path.join(folder, "contenders.tsv")) as f:
        commands = [line.split("\t", 1)[1] for line in f.read().splitlines() if line]
    for r in range(1, rounds + 1):
        order = commands if r % 2 else commands[::-1]
        times = {c: [] for c in commands}
        for _ in range(runs + 1):  # the first run of each warms up
            for command in order:
                start = time.perf_counter()
                p = subprocess.Popen(shlex.split(command), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                seen = b""
                while b"\n" not in seen:
                    chunk = p.stdout.read1(65536)
                    if not chunk:
                        break
                    seen += chunk
                times[command].append(time.perf_counter() - start)
                p.send_signal(signal.SIGKILL)
                p.stdout.close()
                p.wait()
        results = [{"command": c, "times": times[c][1:], "user": 0.0, "system": 0.0} for c in commands]
        with open(os.path.join(folder, "round%d.json" % r), "w") as f:
            json.dump({"results": results}, f)


def bar_label(command, root, query):
    """The command a bar stands for, without the root and the text that
    every bar of its panel shares (the panel's title names them)."""
    words = shlex.split(command)
    kept = []
    i = 0
    while i < len(words):
        word = words[i]
        if word in ("-p", "-s") and i + 1 < len(words) and words[i + 1] in (root, query):
            i += 2
            continue
        if word not in (root, query):
            kept.append(os.path.basename(word) if word.endswith(("/VessrinClient", "/vessrin")) else word)
        i += 1
    return " ".join(kept)


# vessrin, the program users run, stands out; the demo client beside it is
# paler, the other contenders grey; a bar that misses its target is red.
COLOURS = {"vessrin": 0x1F5FAF, "ours": 0x9DB9DF, "other": 0x9A9A9A, "missed": 0xC0392B}


def chart(results, nproc, out):
    """One panel per case: a bar per contender, its median wall time, with
    whiskers from the fastest to the slowest run."""
    cases = load_cases(results)
    missed = {}
    for t in targets(cases, results, nproc):
        if t["case"] and not t["met"]:
            # "... wall ≤ 0.8 × rg": the bound, beside the bar.
            missed.setdefault((t["case"], t["label"]), []).append(t["text"].split("wall ")[-1])
    order = ["linux-absent", "linux-common", "linux-rare", "linux-ignorecase", "linux-rare-ignorecase",
             "linux-vcs-excluded", "linux-2cores", "linux-cold", "tree-absent", "big-absent"]
    cases = dict(sorted(cases.items(), key=lambda item: order.index(item[0]) if item[0] in order else len(order)))
    data = os.path.join(results, "chart")
    os.makedirs(data, exist_ok=True)
    panels = []
    for name, case in cases.items():
        path = os.path.join(data, name + ".tsv")
        with open(path, "w") as f:
            for label in case["order"]:
                r = case["rows"][label]
                kind = "vessrin" if label.startswith("vessrin") else "ours" if label.startswith("ours") else "other"
                note = "%s\\n%s" % (fmt_time(r["median"]), fmt_spread(r["min"], r["max"]))
                if (name, label) in missed:
                    kind = "missed"
                    note += "".join("\\nmissed: " + bound for bound in missed[(name, label)])
                f.write("%s\t%.6f\t%d\t%.6f\t%.6f\t%s\n" % (bar_label(r["command"], case["corpus"], case["query"]),
                                                         r["median"], COLOURS[kind], r["min"], r["max"], note))
        kind = name.split("-", 1)[1]
        title = "%s, %s string" % (case["corpus"], kind)
        title = {"2cores": "linux, absent string, 2 cores", "cold": "linux, absent string, page cache dropped",
                 "ignorecase": "linux, absent string, letters in either case",
                 "rare-ignorecase": "linux, rare string, letters in either case",
                 "vcs-excluded": "linux checkout, rare string, .git left out",
                 "first": "linux, time to the first line", "head": "1,000,000 files, | head -1"}.get(kind, title)
        panels.append((path, "%s: root %s, text %s" % (title, case["corpus"], case["query"])))
    rows = (len(panels) + 1) // 2
    terminal = "pngcairo" if out.endswith(".png") else "svg dynamic"
    script = [
        "set terminal %s size 1600,%d font 'sans,11' background rgb 'white'" % (terminal, 340 * rows),
        "set output '%s'" % out,
        "set datafile separator '\\t'",
        "set style fill solid 0.85 noborder",
        "set boxwidth 0.6",
        "set yrange [0:*]",
        "set offsets 0.5, 0.5, graph 0.3, 0",
        "set ylabel 'wall time (s)'",
        "set xtics noenhanced nomirror rotate by -20 font ',9'",
        "set ytics nomirror",
        "set border 3",
        "set bmargin 5",
        "set multiplot layout %d,2 title \"Vessrin against ripgrep, GNU grep and ugrep: each command's median wall "
        "time (lower is faster), whiskers and figures from its fastest run to its slowest\\n"
        "dark blue: vessrin; pale blue: the demo client; red: a target missed (its bound beside it)\" noenhanced" % rows,
    ]
    for path, title in panels:
        script += ["set title '%s' noenhanced" % title,
                   "plot '%s' using 0:2:3:xtic(1) with boxes lc rgb variable notitle, "
                   "'' using 0:2:4:5 with yerrorbars lc rgb '#333333' pt 0 notitle, "
                   "'' using 0:5:6 with labels offset 0,1.6 font ',7.5' noenhanced notitle" % path]
    script.append("unset multiplot")
    subprocess.run(["gnuplot"], input="\n".join(script) + "\n", text=True, check=True)
    return 0


def main(argv):
    if len(argv) == 7 and argv[1] == "compare":
        return compare(argv[2], argv[3], argv[4], argv[5], argv[6])
    if len(argv) == 4 and argv[1] == "table":
        return table(argv[2], int(argv[3]))
    if len(argv) == 5 and argv[1] == "chart":
        return chart(argv[2], int(argv[3]), argv[4])
    if len(argv) == 5 and argv[1] == "first-line":
        return first_line(argv[2], int(argv[3]), int(argv[4]))
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
