#!/usr/bin/env python3
"""The statistics, the bars and the report of bench/run-benchmarks.

bench/run-benchmarks builds and runs; it leaves its raw measurements in one
folder, and this script (Python 3, standard library only) does the rest:

  benchmarks.py facts FOLDER TMP CXX
      appends to FOLDER/run.tsv the facts of the machine a run measures on:
      processor, kernel, transparent huge pages, the file system of TMP,
      the compiler CXX and the load average.
  benchmarks.py summarise FOLDER
      reads the raw measurements in FOLDER and writes their statistics to
      FOLDER/measurements.json: medians, extremes and means per command.
  benchmarks.py render MEASUREMENTS REPORT PLOT IMAGE
      renders the report (Markdown) and a gnuplot script that draws IMAGE
      from MEASUREMENTS; exits 3 when a bar is not met.

The raw measurements in FOLDER:
  run.tsv                    key, tab, value: the settings and the machine
  small-INPUT-runs.tsv       bench/spawn_rounds.c's output: command, wall,
                             user and system seconds, minor faults per run
  hyperfine-MIB-MiB-KIND-ROUND.json  hyperfine's result of one round
  memory-MIB-MiB-NAME.tsv    GNU time's peak RSS (KiB) and minor faults,
                             then the result's size in bytes
  memory-MIB-MiB-NAME.vmstat-before, .vmstat-after  /proc/vmstat around it
  microbench.txt, microbench.json  Google Benchmark's table, and its JSON
                             for the whitespace kernel in use
  word_kernel.json           the word kernel against the scalar loop
                             (Google Benchmark's JSON)
"""

import glob
import json
import os
import re
import statistics
import subprocess
import sys

# The bars on large inputs, judged on the medians of each kind of round:
# wall time at most this times the pipeline's...
PIPELINE_BARS = {"paused": "0.50", "back-to-back": "0.30"}
# ...and at most this times the design floor's, in both kinds of round.
DESIGN_FLOOR_BAR = "1.0"
WORD_KERNEL_BAR = "1.5"  # word kernel / scalar loop, restoring, at least
WORD_KERNEL_BENCHMARKS = ("DropWhitespace", "SwapPairs", "Restore")
BAR_SIZES = (128, 512)  # the sizes (MiB) the time bars apply to
RSS_FACTOR = 1.1  # peak RSS at most this times the result size...
RSS_SLACK_MIB = 16  # ...plus this many MiB
SCALE_FROM, SCALE_TO = 16, 512  # per-MiB cost at SCALE_TO <= at SCALE_FROM
# On the example: the static program at most this times the static C
# reference; the moonshot is reported, not required.
SMALL_BAR, SMALL_MOONSHOT = "1.3", "1.1"

# The commands, in the order of the tables.
SMALL_INPUTS = ("example", "64-KiB")
SMALL_NAMES = ("program", "program-static", "c-reference", "c-reference-static")
NAMES = ("program", "program-plain", "pipeline", "dd-floor", "design-floor")
PROGRAMS = ("program", "program-plain")
KINDS = ("paused", "back-to-back", "fresh")
BAR_KINDS = ("paused", "back-to-back")
VMSTAT_COUNTERS = ("thp_fault_alloc", "thp_fault_fallback", "compact_stall")

MIB = 1024 * 1024


# --- Facts of the machine ---------------------------------------------------


def read_text(path, default=""):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return default


def thp_setting(name):
    """The bracketed word of a transparent huge page setting."""
    text = read_text("/sys/kernel/mm/transparent_hugepage/" + name)
    found = re.search(r"\[([^]]*)\]", text)
    return found.group(1) if found else "unavailable"


def file_system_of(path):
    """The type of the file system that holds path, from /proc/mounts."""
    path = os.path.realpath(path)
    best, kind = "", "unknown"
    for line in read_text("/proc/mounts").splitlines():
        fields = line.split()
        if len(fields) < 3:
            continue
        mount = fields[1].replace("\\040", " ")
        inside = path == mount or path.startswith(mount.rstrip("/") + "/")
        if inside and len(mount) >= len(best):
            best, kind = mount, fields[2]
    return kind


def load_average():
    return " ".join(read_text("/proc/loadavg", "n/a n/a n/a").split()[:3])


def facts(folder, tmp, cxx):
    cpu = re.search(r"^model name\s*:\s*(.*)$", read_text("/proc/cpuinfo"),
                    re.MULTILINE)
    try:
        compiler = subprocess.run([cxx, "--version"], capture_output=True,
                                  text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        compiler = cxx
    found = {
        "cpu": cpu.group(1) if cpu else "unknown",
        "cores": str(os.cpu_count()),
        "kernel": os.uname().release,
        "thp_enabled": thp_setting("enabled"),
        "thp_defrag": thp_setting("defrag"),
        "tmp_fs": file_system_of(tmp),
        "compiler": compiler.splitlines()[0] if compiler else cxx,
        "load_start": load_average(),
    }
    with open(os.path.join(folder, "run.tsv"), "a", encoding="utf-8") as f:
        for key, value in found.items():
            f.write(f"{key}\t{value}\n")


# --- Statistics -------------------------------------------------------------


def spread(values):
    """The median, the least and the most of values."""
    return {"median": statistics.median(values), "min": min(values),
            "max": max(values)}


def small_runs(path):
    """Per command: wall time in ms (median, min, max), mean user and system
    ms and mean minor faults, from spawn_rounds' runs."""
    runs = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            name, wall, user, system, faults = line.rstrip("\n").split("\t")
            runs.setdefault(name, []).append(
                (float(wall), float(user), float(system), float(faults)))
    summary = {}
    for name, rows in runs.items():
        wall, user, system, faults = zip(*rows)
        figures = spread([1000 * t for t in wall])
        figures.update(user=1000 * statistics.fmean(user),
                       system=1000 * statistics.fmean(system),
                       faults=statistics.fmean(faults))
        summary[name] = figures
    return summary


def hyperfine_rounds(paths):
    """Per command: wall time in s (median, min, max) over the rounds, and
    the mean user and system time."""
    results = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            results += json.load(f)["results"]
    by_name = {}
    for result in results:
        by_name.setdefault(result["command"], []).append(result)
    summary = {}
    for name, rounds in by_name.items():
        figures = spread([r["times"][0] for r in rounds])
        figures.update(user=statistics.fmean(r["user"] for r in rounds),
                       system=statistics.fmean(r["system"] for r in rounds))
        summary[name] = figures
    return summary


def vmstat(path):
    counters = {}
    for line in read_text(path).splitlines():
        fields = line.split()
        if len(fields) == 2:
            counters[fields[0]] = int(fields[1])
    return counters


def memory_run(prefix):
    """Peak RSS, minor faults, result size and the changes of the vmstat
    counters (None where the kernel has none) over one run."""
    with open(prefix + ".tsv", encoding="utf-8") as f:
        rss_kib, faults, result_bytes = (int(v) for v in f.read().split())
    before = vmstat(prefix + ".vmstat-before")
    after = vmstat(prefix + ".vmstat-after")
    figures = {"rss_kib": rss_kib, "faults": faults,
               "result_bytes": result_bytes}
    for counter in VMSTAT_COUNTERS:
        known = counter in before and counter in after
        figures[counter] = after[counter] - before[counter] if known else None
    return figures


def read_run(folder):
    run = {}
    with open(os.path.join(folder, "run.tsv"), encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("\t")
            run[key] = value
    return run


def word_kernel_medians(path):
    """The median bytes per second of each benchmark of the word kernel's
    run, by benchmark and kernel: {"Restore": {"scalar": ..., "word": ...}}."""
    medians = {}
    with open(path, encoding="utf-8") as f:
        for b in json.load(f)["benchmarks"]:
            if b.get("aggregate_name") != "median":
                continue
            what, kernel = b["run_name"].removeprefix("BM_").split("/")
            medians.setdefault(what, {})[kernel] = b["bytes_per_second"]
    return medians


def summarise(folder):
    run = read_run(folder)
    sizes = [int(s) for s in run["sizes"].split()]
    small = {}
    for name in SMALL_INPUTS:
        path = os.path.join(folder, f"small-{name}-runs.tsv")
        if os.path.exists(path):
            small[name] = small_runs(path)
    large, memory = {}, {}
    for mib in sizes:
        large[str(mib)] = {
            kind: hyperfine_rounds(glob.glob(
                os.path.join(folder, f"hyperfine-{mib}-MiB-{kind}-*.json")))
            for kind in KINDS}
        memory[str(mib)] = {
            name: memory_run(os.path.join(folder, f"memory-{mib}-MiB-{name}"))
            for name in PROGRAMS}
    with open(os.path.join(folder, "microbench.json"), encoding="utf-8") as f:
        kernel = json.load(f)["benchmarks"][0].get("label", "unknown")
    run["whitespace_kernel"] = kernel
    measurements = {
        "run": run,
        "small": small,
        "large": large,
        "memory": memory,
        "microbench": read_text(os.path.join(folder, "microbench.txt")),
        "word_kernel": word_kernel_medians(
            os.path.join(folder, "word_kernel.json")),
    }
    with open(os.path.join(folder, "measurements.json"), "w",
              encoding="utf-8") as f:
        json.dump(measurements, f, indent=1)
        f.write("\n")


# --- Verdicts ---------------------------------------------------------------


def ratio(a, b, digits=3):
    """a / b as shown, or "n/a" when b is 0 (hyperfine reports a run shorter
    than its shell start-up correction as 0 s)."""
    return "n/a" if b == 0 else f"{a / b:.{digits}f}"


def within(shown, bar):
    """Whether a figure as shown is at most bar: bars are judged on the
    figures the report shows, and "n/a" never meets one."""
    return shown != "n/a" and float(shown) <= float(bar)


def verdict(met):
    return "pass" if met else "**FAIL**"


# --- The report -------------------------------------------------------------


class Report:
    """Renders the measurements as Markdown; `failed` tells whether a bar
    was missed."""

    def __init__(self, measurements):
        self.m = measurements
        self.run = measurements["run"]
        self.sizes = [int(s) for s in self.run["sizes"].split()]
        self.lines = []
        self.failed = False

    def out(self, text=""):
        self.lines.append(text)

    def large(self, mib, kind, name):
        return self.m["large"][str(mib)][kind][name]

    def has_bars(self, mib):
        return mib in BAR_SIZES

    def render(self):
        self.intro()
        if self.m["small"]:
            self.small_inputs()
        self.large_inputs()
        self.microbench()
        self.word_kernel()
        self.reproducing()
        return "\n".join(self.lines) + "\n"

    def intro(self):
        run = self.run
        self.out(f"""# Benchmarks

Written by `bench/run-benchmarks` on {run['date']} from commit {run['commit']}.
Each command runs in a folder of its own that keeps its `decrypted.txt`
from run to run, as a user re-running in one folder meets it, with the
input in the page cache. Commands are timed side by side: one run of each
per round, in an order that rotates from round to round.

## What is measured, and against what

- `program`: decrypt as the Debian package ships it (preset `release`,
  linked dynamically to the C and C++ libraries).
- `program-static`: decrypt as the Linux archives ship it (preset
  `static`); small inputs only, where start-up matters.
- `program-plain`: decrypt built without the huge-page hint (preset
  `release-plain`); large inputs only.
- `c-reference` and `c-reference-static` (`bench/c_reference.c`, small
  inputs): the same job in plain C, making the system calls the program
  makes but for four the C++ library adds: open the input, check and open
  `decrypted.txt` without truncating it, read the input in 256 KiB
  blocks, restore them with a plain byte loop, write them to a new,
  unnamed file beside it, link that in and rename it over
  `decrypted.txt`, read it back into memory of its size and show it
  with one write. It needs only the C library, so its start-up is the C library's:
  linked statically it is the least a run of this design can cost (the
  bar); linked dynamically it shows what loading the C library costs.
  It restores one byte at a time where the program uses vector kernels,
  which matters only on the larger of the small inputs.
- `pipeline` (large inputs): the same job done by standard tools, `tr -d`
  into `dd conv=swab` writing a new file, `mv` renaming it over
  `decrypted.txt` (as the program replaces its output), then `head -n1`.
- `dd-floor` (large inputs): the bare file traffic: `dd` copies the input
  to a new file, which `mv` renames over `decrypted.txt`, a second `dd`
  reads the copy back. It needs no fresh memory.
- `design-floor` (large inputs, `bench/design_floor.c`): the same copy,
  then a small C program reads it back whole into fresh memory of its size,
  2 MiB-aligned and advised for huge pages as the program's result is, and
  prints it. A program that shows its result from one string in memory,
  as this design does, cannot avoid that: the kernel must clear every page
  of fresh memory before handing it over. The large-input bars are judged
  against it, in the same rounds (it is erratic on virtual machines, so
  never against another run's figures). It copies and reads back the whole
  input, about a fifth more than the program's result, which has the
  whitespace dropped, and takes two processes: the program can come in
  under it.

## Machine

- CPU: {run['cpu']}, {run['cores']} cores; whitespace kernel in use: {run['whitespace_kernel']}
- kernel: Linux {run['kernel']}; transparent huge pages: {run['thp_enabled']}, defrag: {run['thp_defrag']}
- temporary folder on {run['tmp_fs']}; compiler: {run['compiler']}
- load average when the script started: {run['load_start']}, when it ended:
  {run['load_end']} (other work on the machine shows up as
  spread between min and max)
""")

    def small_inputs(self):
        self.out(f"""## Small inputs

The shipped example (144 bytes, a 120-byte result) and a 64 KiB generated
text, {self.run['small_rounds']} rounds each, started by `bench/spawn_rounds.c` with
`posix_spawn` and timed from just before the spawn to just after
`wait4`: no shell in the timing. User and system time and minor page
faults are the means over the runs, from `wait4`.
""")
        self.out("| input | command | median ms | min ms | max ms | user ms "
                 "| system ms | minor faults |")
        self.out("|---|---|---:|---:|---:|---:|---:|---:|")
        for name in SMALL_INPUTS:
            for command in SMALL_NAMES:
                f = self.m["small"][name][command]
                self.out(f"| {name} | {command} | {f['median']:.3f} | "
                         f"{f['min']:.3f} | {f['max']:.3f} | {f['user']:.3f} "
                         f"| {f['system']:.3f} | {f['faults']:.1f} |")
        self.out(f"""
Ratios of the medians. On the example the static program must take at
most {SMALL_BAR} x the static C reference's time ({SMALL_MOONSHOT} x is the
moonshot); the rest is for information.
""")
        self.out("| input | program-static / c-reference-static | min / min "
                 f"| bar | | moonshot {SMALL_MOONSHOT} | program / c-reference "
                 "| program / program-static |")
        self.out("|---|---:|---:|---:|---|---|---:|---:|")
        for name in SMALL_INPUTS:
            f = self.m["small"][name]
            r = ratio(f["program-static"]["median"],
                      f["c-reference-static"]["median"])
            bar, v, moon = "-", "(info)", "(info)"
            if name == "example":
                bar = SMALL_BAR
                v = verdict(within(r, SMALL_BAR))
                moon = "met" if within(r, SMALL_MOONSHOT) else "missed"
                self.failed |= v != "pass"
            min_ratio = ratio(f["program-static"]["min"],
                              f["c-reference-static"]["min"])
            dynamic = ratio(f["program"]["median"],
                            f["c-reference"]["median"])
            loading = ratio(f["program"]["median"],
                            f["program-static"]["median"])
            self.out(f"| {name} | {r} | {min_ratio} | {bar} | {v} | {moon} | "
                     f"{dynamic} | {loading} |")
        self.out()

    def wall_time_table(self, kind):
        self.out("| input | command | median s | min s | max s | MiB/s "
                 "(median) | user s | system s |")
        self.out("|---:|---|---:|---:|---:|---:|---:|---:|")
        for mib in self.sizes:
            for name in NAMES:
                f = self.large(mib, kind, name)
                speed = ratio(mib, f["median"], 0)
                self.out(f"| {mib} MiB | {name} | {f['median']:.3f} | "
                         f"{f['min']:.3f} | {f['max']:.3f} | {speed} | "
                         f"{f['user']:.3f} | {f['system']:.3f} |")

    def large_ratio(self, mib, kind, name, reference, figure="median"):
        return ratio(self.large(mib, kind, name)[figure],
                     self.large(mib, kind, reference)[figure])

    def large_inputs(self):
        run = self.run
        self.out(f"""## Large inputs

Generated text (about one byte in six a space, a line end every 71 bytes).
After a warm-up round, each figure is over {run['rounds']} timed runs per command
and kind of round. In paused rounds every run follows a {run['pause']} s sleep, so
the memory of the previous run has sat free for a while; back-to-back
rounds have no pause. Each command is run by `hyperfine --shell=bash`.

### Wall time, paused rounds
""")
        self.wall_time_table("paused")
        self.out("""
![Wall time against input size](benchmarks.png)

### Wall time, back-to-back rounds
""")
        self.wall_time_table("back-to-back")
        self.out("""
### Wall time, back to back, each run without a decrypted.txt

As the back-to-back rounds, but the command's `decrypted.txt` is removed
before every run (outside the timing), as every run of the earlier
benchmarks started: writing the output then takes fresh page-cache pages
instead of overwriting cached ones. For information; no bar.
""")
        self.wall_time_table("fresh")
        self.bars()
        self.memory()
        self.scaling()

    def bars(self):
        sizes = " and ".join(str(s) for s in BAR_SIZES)
        self.out(f"""
### Bars

Ratios of the medians, in each kind of round. At {sizes} MiB the program must take
at most {DESIGN_FLOOR_BAR} x the design floor's time in both kinds of round, and at
most {PIPELINE_BARS['paused']} x the pipeline's in paused rounds, {PIPELINE_BARS['back-to-back']} x back to back.
The ratios of the fastest runs (min / min) are shown beside them, the rest
for information.
""")
        self.out("| input | rounds | program / design-floor | min / min | bar "
                 "| | program / pipeline | min / min | bar | | program / "
                 "dd-floor | program-plain / design-floor |")
        self.out("|---:|---|---:|---:|---:|---|---:|---:|---:|---|---:|---:|")
        for mib in self.sizes:
            for kind in BAR_KINDS:
                d = self.large_ratio(mib, kind, "program", "design-floor")
                p = self.large_ratio(mib, kind, "program", "pipeline")
                dbar, pbar, dv, pv = "-", "-", "(info)", "(info)"
                if self.has_bars(mib):
                    dbar, pbar = DESIGN_FLOOR_BAR, PIPELINE_BARS[kind]
                    dv = verdict(within(d, dbar))
                    pv = verdict(within(p, pbar))
                    self.failed |= dv != "pass" or pv != "pass"
                d_min = self.large_ratio(mib, kind, "program", "design-floor",
                                         "min")
                p_min = self.large_ratio(mib, kind, "program", "pipeline",
                                         "min")
                dd = self.large_ratio(mib, kind, "program", "dd-floor")
                plain = self.large_ratio(mib, kind, "program-plain",
                                         "design-floor")
                self.out(f"| {mib} MiB | {kind} | {d} | {d_min} | {dbar} | "
                         f"{dv} | {p} | {p_min} | {pbar} | {pv} | {dd} | "
                         f"{plain} |")
        self.out("""
On virtual machines that hand freed memory back to the host, a page that
has sat free for a few seconds is slow to use again: a run that needs
fresh memory pays more after a pause than right after another run. The
program and the design floor both need it; the pipeline and the dd floor
do not.""")

    def memory(self):
        self.out(f"""
### Memory and page faults

One run of each build under GNU `time` after the pause, starting without
a `decrypted.txt`: peak resident memory, which for the program must stay
within {RSS_FACTOR} x the result size + {RSS_SLACK_MIB} MiB, and minor page
faults. The huge-page faults, fallbacks to small pages and compaction
stalls are the changes of `/proc/vmstat` over that run, counted over the
whole machine.
""")
        self.out("| input | build | result MiB | peak RSS MiB | bar MiB | | "
                 "minor faults | thp_fault_alloc | thp_fault_fallback | "
                 "compact_stall |")
        self.out("|---:|---|---:|---:|---:|---|---:|---:|---:|---:|")
        for mib in self.sizes:
            for name in PROGRAMS:
                f = self.m["memory"][str(mib)][name]
                rss = f"{f['rss_kib'] / 1024:.1f}"
                result = f"{f['result_bytes'] / MIB:.1f}"
                bar = f"{RSS_FACTOR * f['result_bytes'] / MIB + RSS_SLACK_MIB:.1f}"
                v = "(info)"
                if name == "program":
                    v = verdict(within(rss, bar))
                    self.failed |= v != "pass"
                counters = " | ".join(
                    "n/a" if f[c] is None else str(f[c])
                    for c in VMSTAT_COUNTERS)
                self.out(f"| {mib} MiB | {name} | {result} | {rss} | {bar} | "
                         f"{v} | {f['faults']} | {counters} |")

    def scaling(self):
        self.out(f"""
### Scaling

Median time per MiB of input in the paused rounds; the program's at
{SCALE_TO} MiB must be no worse than at {SCALE_FROM} MiB.
""")
        self.out("| input | program median ms | ms per MiB | program-plain "
                 "median ms | ms per MiB |")
        self.out("|---:|---:|---:|---:|---:|")
        for mib in self.sizes:
            row = f"| {mib} MiB |"
            for name in PROGRAMS:
                median = self.large(mib, "paused", name)["median"]
                row += f" {median * 1000:.1f} | {median * 1000 / mib:.3f} |"
            self.out(row)
        self.out()
        if SCALE_FROM not in self.sizes or SCALE_TO not in self.sizes:
            self.out(f"Not judged: {SCALE_FROM} and {SCALE_TO} MiB were not "
                     "both measured.")
            return
        per_mib = {
            mib: float(f"{self.large(mib, 'paused', 'program')['median'] / mib:.6f}")
            for mib in (SCALE_FROM, SCALE_TO)}
        v = verdict(per_mib[SCALE_TO] <= per_mib[SCALE_FROM])
        self.failed |= v != "pass"
        self.out(f"The program's per-MiB cost at {SCALE_TO} MiB is "
                 f"{per_mib[SCALE_TO] / per_mib[SCALE_FROM]:.2f} x that at "
                 f"{SCALE_FROM} MiB: {v}.")

    def microbench(self):
        self.out(f"""
## Micro-benchmarks

`build/release/bench/decrypt_microbench` (Google Benchmark), on generated
text; bytes_per_second counts input bytes.

```
{self.m['microbench'].rstrip()}
```
""")

    def word_kernel(self):
        self.out("""## The word kernel

`build/release/bench/decrypt_word_kernel_bench`: the word kernel, the
fallback of processors without a vector kernel, against the scalar loop,
both compiled without vector code generation (`-fno-tree-vectorize
-fno-tree-slp-vectorize`), as such a processor runs them, on 1 MiB of
generated text; medians of five repetitions, interleaved at random so that
a change in the machine's load falls on both alike; bytes_per_second counts
input bytes.

| Benchmark | scalar, GB/s | word, GB/s | word / scalar |
|---|---:|---:|---:|""")
        medians = self.m["word_kernel"]
        for what in WORD_KERNEL_BENCHMARKS:
            scalar, word = medians[what]["scalar"], medians[what]["word"]
            self.out(f"| {what} | {scalar / 1e9:.2f} | {word / 1e9:.2f} | "
                     f"{ratio(word, scalar, 2)} |")
        shown = ratio(medians["Restore"]["word"],
                      medians["Restore"]["scalar"], 2)
        v = verdict(shown != "n/a" and float(shown) >= float(WORD_KERNEL_BAR))
        self.failed |= v != "pass"
        self.out(f"""
Restoring (both together) with the word kernel is {shown} times as fast as
with the scalar loop (at least {WORD_KERNEL_BAR}): {v}.
""")

    def reproducing(self):
        run = self.run
        self.out(f"""## Reproducing

```sh
bench/run-benchmarks                        # all sizes: {run['sizes']} MiB
ROUNDS=15 PAUSE=5 bench/run-benchmarks 512  # one size, more rounds, longer pauses
SMALL_ROUNDS=1000 bench/run-benchmarks 1    # more small-input rounds
bench/run-benchmarks --quick                # a short run, to try the script
```

The script installs what it lacks (`.ci/install-packages bench`, Debian
packages), builds the `release`, `release-plain` and `static` presets (the
last also builds the C references and the spawner) and generates each
input with `build/release/bench/decrypt_textgen BYTES > decrypt.txt`.
`bench/benchmarks.py` computes the statistics, judges the bars and writes
this report; a quick run writes it to `build/benchmarks/quick/` instead.

Small inputs: each command runs once, its result checked against the
program's, then all are timed in SMALL_ROUNDS (default 300) rounds:

```sh
build/static/bench/decrypt_spawn_rounds ROUNDS \\
  program FOLDER build/release/app/decrypt \\
  program-static FOLDER build/static/app/decrypt \\
  c-reference FOLDER build/static/bench/decrypt_c_reference \\
  c-reference-static FOLDER build/static/bench/decrypt_c_reference_static
```

Large inputs: in one folder per command, the pipeline runs once and each
program build once, after a sleep of PAUSE seconds (default 3), under GNU
`time`, reading `thp_fault_alloc`, `thp_fault_fallback` and
`compact_stall` from `/proc/vmstat` before and after; both builds'
results must equal the pipeline's. Then the five commands run once
untimed, and are timed in ROUNDS (default 7) paused, ROUNDS back-to-back
and ROUNDS fresh rounds, each a `hyperfine --shell=bash --runs 1` of the
five in an order rotated by one place from the round before:

```sh
# program
build/release/app/decrypt
# program-plain
build/release-plain/app/decrypt
# pipeline
{run['pipeline_command']}
# dd-floor
{run['dd_floor_command']}
# design-floor
{run['copy_command']} && build/static/bench/decrypt_design_floor decrypted.txt
# before each run (outside the timing), paused rounds
sleep PAUSE
# before each run (outside the timing), fresh rounds
rm -f decrypted.txt
# memory and page faults, after sleep PAUSE, for each build
/usr/bin/time -f '%M %R' build/release/app/decrypt
/usr/bin/time -f '%M %R' build/release-plain/app/decrypt
```

The raw results are left in `build/benchmarks/` (not committed):
`hyperfine-SIZE-MiB-{{paused,back-to-back,fresh}}-ROUND.json`,
`small-INPUT-runs.tsv` (name, wall, user and system seconds, minor faults
per run), the memory runs, the machine's facts (`run.tsv`), and their
statistics, from which this report is rendered (`measurements.json`).""")


def gnuplot_script(report, image):
    """A gnuplot script, data inline, that draws the paused rounds' wall
    time against input size into image."""
    lines = []
    for index, name in enumerate(NAMES):
        lines.append(f"$d{index} << EOD")
        for mib in report.sizes:
            f = report.large(mib, "paused", name)
            lines.append(f"{mib} {f['median']} {f['min']} {f['max']}")
        lines.append("EOD")
    pipeline_bar = PIPELINE_BARS["paused"]
    lines.append(f"""set terminal pngcairo size 800,500 font ",10" noenhanced
set output "{image}"
set title "decrypt: wall time against input size (paused rounds: median, min to max)"
set xlabel "input size (MiB)"
set ylabel "wall time (s)"
set logscale xy
set key top left
set grid
plot $d0 using 1:2:3:4 with yerrorlines lw 2 lc rgb "#9400d3" title "program (decrypt, huge-page hint)", \\
     $d1 using 1:2:3:4 with yerrorlines lw 2 lc rgb "#e69f00" title "program-plain (decrypt, no hint)", \\
     $d2 using 1:2:3:4 with yerrorlines lc rgb "#009e73" title "pipeline (tr | dd conv=swab; head)", \\
     $d3 using 1:2:3:4 with yerrorlines lc rgb "#56b4e9" title "dd-floor (dd copy; dd read)", \\
     $d4 using 1:2:3:4 with yerrorlines lw 2 lc rgb "#d55e00" title "design-floor (dd copy; read into fresh memory), bar: {DESIGN_FLOOR_BAR} x", \\
     $d2 using 1:($2 * {pipeline_bar}) with lines dt 2 lc rgb "#009e73" title "bar: {pipeline_bar} x pipeline"
""")
    return "\n".join(lines)


def render(measurements_path, report_path, plot_path, image):
    with open(measurements_path, encoding="utf-8") as f:
        report = Report(json.load(f))
    text = report.render()
    with open(report_path, "w", encoding="utf-8") as f:
        f.write(text)
    with open(plot_path, "w", encoding="utf-8") as f:
        f.write(gnuplot_script(report, image))
    for line in text.splitlines():
        if re.search(r"pass|FAIL|met|missed", line):
            print(line)
    return 3 if report.failed else 0


def main(argv):
    commands = {"facts": (facts, 3), "summarise": (summarise, 1),
                "render": (render, 4)}
    if len(argv) < 2 or argv[1] not in commands or \
            len(argv) - 2 != commands[argv[1]][1]:
        print(__doc__, file=sys.stderr)
        return 2
    function, _ = commands[argv[1]]
    return function(*argv[2:]) or 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
