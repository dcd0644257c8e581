#!/usr/bin/env python3
"""Writes what follows from cmake/processors.txt: the presets of each Linux
cross-built processor (cmake/ProcessorPresets.json, which CMakePresets.json
includes; its toolchain file is cmake/toolchains/<processor>.cmake where
there is one, else the shared linux-cross.cmake) and the README's rows for
them (between its "processors" marks).
With --check, writes nothing and fails unless both are current."""

import json
import pathlib
import sys

SOURCE = pathlib.Path(__file__).resolve().parents[2]
TABLE = SOURCE / "cmake/processors.txt"
PRESETS = SOURCE / "cmake/ProcessorPresets.json"
README = SOURCE / "README.md"
BEGIN = "<!-- processors: written by cmake/scripts/processor_files.py -->\n"
END = "<!-- end of processors -->\n"
COLUMNS = ("processor", "triplet", "deb", "glibc", "qemu", "uname", "kernel",
           "leaves", "file", "name")
# The README's table around the rows of the table's processors.
HEADER = (
    "| Processor (`uname -m`) | Debian package | Linux archive | Kernel "
    "| Tested |\n|---|---|---|---|---|\n"
    "| 64-bit PC (`x86_64`) | `decrypt_<version>_amd64.deb` "
    "| `decrypt-<version>-linux-x86_64.tar.gz` | `avx512_vbmi2` or `avx2`, as "
    "the processor has; `word` without AVX2 | natively: the whole suite, "
    "optimised and static (the archive's program), and under the "
    "sanitizers; debug, but for the four tests that fill a `String` of "
    "2 GiB; fuzzed |\n")
WINDOWS = ("| 64-bit Windows | | `decrypt-<version>-windows-x86_64.zip` "
           "| as on a 64-bit PC | the whole suite under wine |\n")
# What the processor's suite leaves to others, as README says it.
LEAVES = {"-": "the whole suite under qemu", "string-limits": (
    "the suite under qemu, but for the four tests that fill a `String` of "
    "2 GiB")}


def compact(value, indent=0, width=80):
    """JSON as CMakePresets.json is laid out: a value on one line when it
    fits in width columns, else one member a line."""
    line = json.dumps(value, separators=(", ", ": "))
    if len(line) + indent <= width or not value or not isinstance(
            value, (dict, list)):
        return line
    inner = " " * (indent + 2)
    if isinstance(value, dict):
        members = [f"{inner}{json.dumps(k)}: {compact(v, indent + 2, width)}"
                   for k, v in value.items()]
        return "{\n" + ",\n".join(members) + "\n" + " " * indent + "}"
    members = [inner + compact(v, indent + 2, width) for v in value]
    return "[\n" + ",\n".join(members) + "\n" + " " * indent + "]"


def rows():
    for line in TABLE.read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            cells = [cell.strip() for cell in line.split("|")]
            if len(cells) != len(COLUMNS):
                sys.exit(f"{TABLE}: not {len(COLUMNS)} columns: {line}")
            yield dict(zip(COLUMNS, cells))


def toolchain(processor):
    """The processor's own toolchain file where it needs more than the
    shared settings, else the shared one."""
    own = f"cmake/toolchains/{processor}.cmake"
    shared = "cmake/toolchains/linux-cross.cmake"
    return own if (SOURCE / own).exists() else shared


def presets(processors):
    configure, build, test, package, workflow = [], [], [], [], []
    for row in processors:
        p = row["processor"]
        configure.append({
            "name": f"{p}-target", "hidden": True,
            "toolchainFile": f"${{sourceDir}}/{toolchain(p)}",
            "cacheVariables": {
                "DECRYPT_PROCESSOR": p,
                "DECRYPT_CROSS_TRIPLET": row["triplet"],
                "DECRYPT_QEMU": f"qemu-{row['qemu']}-static",
                "DECRYPT_DEB_ARCHITECTURE": row["deb"],
                "DECRYPT_CROSS_GLIBC": row["glibc"]}})
        configure.append({
            "name": p, "inherits": [f"{p}-target", "cross"],
            "displayName": f"Cross build for Linux on {row['name']}: optimised, "
                           "tests run under qemu"})
        configure.append({
            "name": f"{p}-static", "inherits": [f"{p}-target", "cross-static"],
            "displayName": f"Static {p} Linux cross build: optimised, its "
                           "process tests run under qemu, archive"})
        leaves = "base" if row["leaves"] == "-" else f"without-{row['leaves']}"
        # The processor's own preset builds and runs its whole suite (its
        # Debian package is made by dpkg-buildpackage, from debian/); the
        # static one makes the archive, after its program's process tests.
        archive = f"decrypt-<version>-linux-{p}.tar.gz"
        build.append({"name": p, "configurePreset": p})
        test.append({"name": p, "inherits": leaves, "configurePreset": p})
        workflow.append({
            "name": p,
            "displayName": f"Cross-build for {p} and run its tests under qemu",
            "steps": [{"type": t, "name": p}
                      for t in ("configure", "build", "test")]})
        name = f"{p}-static"
        # The archive's program and its process and fault tests alone.
        build.append({"name": name, "configurePreset": name,
                      "targets": ["decrypt", "decrypt_process_test"]})
        test.append({"name": name, "inherits": "process-tests",
                     "configurePreset": name})
        package.append({"name": name, "configurePreset": name,
                        "displayName": f"{archive} in build/{name}",
                        "generators": ["TGZ"]})
        workflow.append({
            "name": name,
            "displayName": f"Cross-build for {p}, run its tests under "
                           f"qemu, make the {archive}",
            "steps": [{"type": t, "name": name}
                      for t in ("configure", "build", "test", "package")]})
    return {"version": 6,
            "vendor": {"decrypt": {"note": "Written by "
                                   "cmake/scripts/processor_files.py from "
                                   "cmake/processors.txt: edit those."}},
            "include": ["SharedPresets.json"],
            "configurePresets": configure,
            "buildPresets": build, "testPresets": test,
            "packagePresets": package, "workflowPresets": workflow}


def readme_table(processors):
    return HEADER + "".join(
        f"| {r['name']} (`{r['uname']}`) | `decrypt_<version>_{r['deb']}.deb` "
        f"| `decrypt-<version>-linux-{r['processor']}.tar.gz` "
        f"| `{r['kernel'].split(' ', 1)[0]}`"
        f"{' ' + r['kernel'].split(' ', 1)[1] if ' ' in r['kernel'] else ''} "
        f"| package: {LEAVES[r['leaves']]}; archive: its program's process "
        "tests under qemu |\n"
        for r in processors) + WINDOWS


def main():
    check = sys.argv[1:] == ["--check"]
    processors = list(rows())
    for row in processors:
        if row["leaves"] not in LEAVES:
            sys.exit(f"{TABLE}: {row['processor']} leaves {row['leaves']}, "
                     f"not one of {', '.join(LEAVES)}")
        if row["glibc"] not in ("multiarch", "cross"):
            sys.exit(f"{TABLE}: {row['processor']} links glibc "
                     f"{row['glibc']}, not multiarch or cross")
    wanted = {PRESETS: compact(presets(processors)) + "\n"}
    readme = README.read_text()
    head, _, rest = readme.partition(BEGIN)
    _, _, tail = rest.partition(END)
    if not rest or not tail and END not in rest:
        sys.exit(f"{README}: no processors marks")
    wanted[README] = head + BEGIN + readme_table(processors) + END + tail
    stale = [path for path, text in wanted.items()
             if not path.exists() or path.read_text() != text]
    if check:
        if stale:
            sys.exit("not current, run cmake/scripts/processor_files.py: "
                     + ", ".join(str(p.relative_to(SOURCE)) for p in stale))
        return
    for path in stale:
        path.write_text(wanted[path])


if __name__ == "__main__":
    main()
