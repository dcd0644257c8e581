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
  small-INPUT-ROUND.json     hyperfine's result of one round on a small input
  small-INPUT-NAME.faults    GNU time's minor page faults of a command, one
                             run a line
  large-MIB-MiB-KIND-ROUND.json  hyperfine's result of one round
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
import string
import subprocess
import sys

# The bars on large inputs, judged on the medians of each kind of round:
# wall time at most this times the pipeline's...
PIPELINE_BARS = {"paused": "0.35", "back-to-back": "0.30", "fresh": "0.30"}
# ...and at most this times the I/O floor's, in every kind of round.
IO_FLOOR_BAR = "1.1"
BAR_KINDS = ("paused", "back-to-back", "fresh")
BAR_SIZES = (128, 512)  # the sizes (MiB) the time bars apply to
RSS_BAR_MIB = 16  # the program's peak RSS under this, at every size
WORD_KERNEL_BAR = "1.5"  # word kernel / scalar loop, restoring, at least
WORD_KERNEL_BENCHMARKS = ("DropWhitespace", "SwapPairs", "Restore")
SCALE_FROM, SCALE_TO = 16, 512  # per-MiB cost at SCALE_TO <= at SCALE_FROM
# On the example: the static program at most this times the static C
# reference; the moonshot is reported, not required.
SMALL_BAR, SMALL_MOONSHOT = "1.2", "1.1"
# The commands the bars compare; the names of all of them, and their order,
# come from run.tsv, as bench/run-benchmarks lists them.
PROGRAM, PIPELINE, IO_FLOOR = "program", "pipeline", "io-floor"
SMALL_PROGRAM, SMALL_REFERENCE = "program-static", "c-reference-static"
TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                        "benchmarks.md.in")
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


def affinity():
    """The cores this process may run on, as "N cores (list)"."""
    cores = sorted(os.sched_getaffinity(0))
    return f"{len(cores)} cores ({','.join(str(c) for c in cores)})"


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
        "affinity": affinity(),
    }
    with open(os.path.join(folder, "run.tsv"), "a", encoding="utf-8") as f:
        for key, value in found.items():
            f.write(f"{key}\t{value}\n")


# --- Statistics -------------------------------------------------------------


def pooled(paths):
    """Per command, from hyperfine's results of the rounds in paths, one run
    of each command a round: wall time in s (median, min and max over the
    rounds), and the mean user and system time."""
    by_name = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for result in json.load(f)["results"]:
                by_name.setdefault(result["command"], []).append(result)
    summary = {}
    for name, rounds in by_name.items():
        times = [t for r in rounds for t in r["times"]]
        summary[name] = {
            "median": statistics.median(times), "min": min(times),
            "max": max(times),
            "user": statistics.fmean(r["user"] for r in rounds),
            "system": statistics.fmean(r["system"] for r in rounds)}
    return summary


def small_runs(folder, name):
    """pooled() of small input name, in ms, with the mean minor faults."""
    summary = pooled(glob.glob(os.path.join(folder, f"small-{name}-*.json")))
    for command, figures in summary.items():
        for key in figures:
            figures[key] *= 1000
        with open(os.path.join(folder, f"small-{name}-{command}.faults"),
                  encoding="utf-8") as f:
            figures["faults"] = statistics.fmean(int(n) for n in f)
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
    if int(run["small_rounds"]) > 0:
        small = {name: small_runs(folder, name)
                 for name in run["small_inputs"].split()}
    large, memory = {}, {}
    for mib in sizes:
        large[str(mib)] = {
            kind: pooled(glob.glob(
                os.path.join(folder, f"large-{mib}-MiB-{kind}-*.json")))
            for kind in run["kinds"].split()}
        memory[str(mib)] = {
            name: memory_run(os.path.join(folder, f"memory-{mib}-MiB-{name}"))
            for name in run["programs"].split()}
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


def table(header, align, rows):
    """A Markdown table: the header's cells, the alignment row's cells
    ("---" or "---:") and the rows' cells."""
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join(align) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


class Report:
    """Fills the template with the measurements; `failed` tells whether a
    bar was missed."""

    def __init__(self, measurements):
        self.m = measurements
        self.run = measurements["run"]
        self.sizes = [int(s) for s in self.run["sizes"].split()]
        self.names = self.run["names"].split()
        self.programs = self.run["programs"].split()
        self.small_names = self.run["small_names"].split()
        self.small_inputs = self.run["small_inputs"].split()
        self.commands = {k.removeprefix("command:"): v
                         for k, v in self.run.items()
                         if k.startswith("command:")}
        self.small_commands = {k.removeprefix("small:"): v
                               for k, v in self.run.items()
                               if k.startswith("small:")}
        self.failed = False

    def large(self, mib, kind, name):
        return self.m["large"][str(mib)][kind][name]

    def judge(self, met):
        self.failed |= not met
        return verdict(met)

    def render(self):
        fields = dict(self.run)
        fields.update(
            small_bar=SMALL_BAR, small_moonshot=SMALL_MOONSHOT,
            small_table=self.small_table(),
            small_ratio_table=self.small_ratio_table(),
            paused_table=self.wall_time_table("paused"),
            back_to_back_table=self.wall_time_table("back-to-back"),
            fresh_table=self.wall_time_table("fresh"),
            bar_sizes=" and ".join(str(s) for s in BAR_SIZES),
            io_floor_bar=IO_FLOOR_BAR,
            pipeline_bar_paused=PIPELINE_BARS["paused"],
            pipeline_bar_back_to_back=PIPELINE_BARS["back-to-back"],
            bars_table=self.bars_table(),
            rss_bar_mib=RSS_BAR_MIB, memory_table=self.memory_table(),
            scale_from=SCALE_FROM, scale_to=SCALE_TO,
            scaling_table=self.scaling_table(),
            scaling_verdict=self.scaling_verdict(),
            microbench=self.m["microbench"].rstrip(),
            word_kernel_bar=WORD_KERNEL_BAR,
            small_commands=" \\\n".join(
                f"  -n {name} {self.small_commands[name]}"
                for name in self.small_names),
            large_commands="\n".join(
                f"# {name}\n{self.commands[name]}" for name in self.names))
        fields.update(self.word_kernel())
        with open(TEMPLATE, encoding="utf-8") as f:
            return string.Template(f.read()).substitute(fields)

    def small_table(self):
        if not self.m["small"]:
            return "Not measured in this run (SMALL_ROUNDS=0)."
        rows = []
        for name in self.small_inputs:
            for command in self.small_names:
                f = self.m["small"][name][command]
                rows.append([name, command, f"{f['median']:.3f}",
                             f"{f['min']:.3f}", f"{f['max']:.3f}",
                             f"{f['user']:.3f}", f"{f['system']:.3f}",
                             f"{f['faults']:.1f}"])
        return table(["input", "command", "median ms", "min ms", "max ms",
                      "user ms", "system ms", "minor faults"],
                     ["---", "---"] + ["---:"] * 6, rows)

    def small_ratio_table(self):
        if not self.m["small"]:
            return ""
        rows = []
        for name in self.small_inputs:
            f = self.m["small"][name]
            r = ratio(f[SMALL_PROGRAM]["median"], f[SMALL_REFERENCE]["median"])
            bar, v, moon = "-", "(info)", "(info)"
            if name == "example":
                bar = SMALL_BAR
                v = self.judge(within(r, SMALL_BAR))
                moon = "met" if within(r, SMALL_MOONSHOT) else "missed"
            rows.append([
                name, r,
                ratio(f[SMALL_PROGRAM]["min"], f[SMALL_REFERENCE]["min"]),
                bar, v, moon,
                ratio(f["program"]["median"], f["c-reference"]["median"]),
                ratio(f["program"]["median"], f[SMALL_PROGRAM]["median"])])
        return table([
            "input", f"{SMALL_PROGRAM} / {SMALL_REFERENCE}", "min / min",
            "bar", "", f"moonshot {SMALL_MOONSHOT}", "program / c-reference",
            f"program / {SMALL_PROGRAM}"],
            ["---", "---:", "---:", "---:", "---", "---", "---:", "---:"],
            rows)

    def wall_time_table(self, kind):
        rows = []
        for mib in self.sizes:
            for name in self.names:
                f = self.large(mib, kind, name)
                rows.append([f"{mib} MiB", name, f"{f['median']:.3f}",
                             f"{f['min']:.3f}", f"{f['max']:.3f}",
                             ratio(mib, f["median"], 0), f"{f['user']:.3f}",
                             f"{f['system']:.3f}"])
        return table(["input", "command", "median s", "min s", "max s",
                      "MiB/s (median)", "user s", "system s"],
                     ["---:", "---"] + ["---:"] * 6, rows)

    def large_ratio(self, mib, kind, name, reference, figure="median"):
        return ratio(self.large(mib, kind, name)[figure],
                     self.large(mib, kind, reference)[figure])

    def bars_table(self):
        rows = []
        for mib in self.sizes:
            for kind in BAR_KINDS:
                io = self.large_ratio(mib, kind, PROGRAM, IO_FLOOR)
                p = self.large_ratio(mib, kind, PROGRAM, PIPELINE)
                ibar, pbar, iv, pv = "-", "-", "(info)", "(info)"
                if mib in BAR_SIZES:
                    ibar, pbar = IO_FLOOR_BAR, PIPELINE_BARS[kind]
                    iv = self.judge(within(io, ibar))
                    pv = self.judge(within(p, pbar))
                others = [self.large_ratio(mib, kind, name, PROGRAM)
                          for name in self.programs if name != PROGRAM]
                rows.append([
                    f"{mib} MiB", kind, io,
                    self.large_ratio(mib, kind, PROGRAM, IO_FLOOR, "min"),
                    ibar, iv, p,
                    self.large_ratio(mib, kind, PROGRAM, PIPELINE, "min"),
                    pbar, pv] + others)
        return table(
            ["input", "rounds", f"{PROGRAM} / {IO_FLOOR}", "min / min", "bar",
             "", f"{PROGRAM} / {PIPELINE}", "min / min", "bar", ""] +
            [f"{name} / {PROGRAM}" for name in self.programs
             if name != PROGRAM],
            ["---:", "---", "---:", "---:", "---:", "---", "---:", "---:",
             "---:", "---"] + ["---:"] * (len(self.programs) - 1), rows)

    def memory_table(self):
        rows = []
        for mib in self.sizes:
            for name in self.programs:
                f = self.m["memory"][str(mib)][name]
                rss = f"{f['rss_kib'] / 1024:.1f}"
                v = "(info)"
                if name == PROGRAM:
                    v = self.judge(f["rss_kib"] < RSS_BAR_MIB * 1024)
                counters = ["n/a" if f[c] is None else str(f[c])
                            for c in VMSTAT_COUNTERS]
                rows.append([f"{mib} MiB", name,
                             f"{f['result_bytes'] / MIB:.1f}", rss,
                             f"< {RSS_BAR_MIB}", v, f["faults"]] + counters)
        return table(["input", "build", "result MiB", "peak RSS MiB",
                      "bar MiB", "", "minor faults"] + list(VMSTAT_COUNTERS),
                     ["---:", "---", "---:", "---:", "---:", "---", "---:"] +
                     ["---:"] * len(VMSTAT_COUNTERS), rows)

    def scaling_table(self):
        rows = []
        for mib in self.sizes:
            row = [f"{mib} MiB"]
            for name in self.programs:
                median = self.large(mib, "paused", name)["median"]
                row += [f"{median * 1000:.1f}", f"{median * 1000 / mib:.3f}"]
            rows.append(row)
        header = ["input"]
        for name in self.programs:
            header += [f"{name} median ms", "ms per MiB"]
        return table(header, ["---:"] * len(header), rows)

    def scaling_verdict(self):
        if SCALE_FROM not in self.sizes or SCALE_TO not in self.sizes:
            return (f"Not judged: {SCALE_FROM} and {SCALE_TO} MiB were not "
                    "both measured.")
        per_mib = {
            mib: float(f"{self.large(mib, 'paused', PROGRAM)['median'] / mib:.6f}")
            for mib in (SCALE_FROM, SCALE_TO)}
        v = self.judge(per_mib[SCALE_TO] <= per_mib[SCALE_FROM])
        return (f"The program's per-MiB cost at {SCALE_TO} MiB is "
                f"{per_mib[SCALE_TO] / per_mib[SCALE_FROM]:.2f} x that at "
                f"{SCALE_FROM} MiB: {v}.")

    def word_kernel(self):
        medians = self.m["word_kernel"]
        rows = []
        for what in WORD_KERNEL_BENCHMARKS:
            scalar, word = medians[what]["scalar"], medians[what]["word"]
            rows.append([what, f"{scalar / 1e9:.2f}", f"{word / 1e9:.2f}",
                         ratio(word, scalar, 2)])
        shown = ratio(medians["Restore"]["word"],
                      medians["Restore"]["scalar"], 2)
        return {
            "word_kernel_table": table(
                ["Benchmark", "scalar, GB/s", "word, GB/s", "word / scalar"],
                ["---", "---:", "---:", "---:"], rows),
            "word_kernel_ratio": shown,
            "word_kernel_verdict": self.judge(
                shown != "n/a" and float(shown) >= float(WORD_KERNEL_BAR)),
        }


def gnuplot_script(report, image):
    """A gnuplot script, data inline, that draws the paused rounds' wall
    time against input size into image."""
    lines = []
    for index, name in enumerate(report.names):
        lines.append(f"$d{index} << EOD")
        for mib in report.sizes:
            f = report.large(mib, "paused", name)
            lines.append(f"{mib} {f['median']} {f['min']} {f['max']}")
        lines.append("EOD")
    colours = ("#9400d3", "#e69f00", "#009e73", "#56b4e9", "#d55e00")
    plots = [f'$d{i} using 1:2:3:4 with yerrorlines lw 2 lc rgb '
             f'"{colours[i % len(colours)]}" title "{name}"'
             for i, name in enumerate(report.names)]
    io_floor = report.names.index(IO_FLOOR)
    plots.append(f'$d{io_floor} using 1:($2 * {IO_FLOOR_BAR}) with lines dt 2 '
                 f'lc rgb "#56b4e9" title "bar: {IO_FLOOR_BAR} x {IO_FLOOR}"')
    plot = ", \\\n     ".join(plots)
    lines.append(f"""set terminal pngcairo size 800,500 font ",10" noenhanced
set output "{image}"
set title "decrypt: wall time against input size (paused rounds: median, min to max)"
set xlabel "input size (MiB)"
set ylabel "wall time (s)"
set logscale xy
set key top left
set grid
plot {plot}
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
