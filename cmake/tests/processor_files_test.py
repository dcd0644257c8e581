#!/usr/bin/env python3
"""Tests of cmake/scripts/processor_files.py on a copy of the files it reads
and writes, in a temporary folder: --check fails on a stale README table or
presets file and writes nothing, a plain run makes them current, and --check
then passes. Exits non-zero on the first difference."""

import pathlib
import shutil
import subprocess
import sys
import tempfile

SOURCE = pathlib.Path(__file__).resolve().parents[2]
FILES = ("cmake/scripts/processor_files.py", "cmake/processors.txt",
         "cmake/ProcessorPresets.json", "README.md", "cmake/toolchains")


def run(copy, *args):
    return subprocess.run(
        [sys.executable, str(copy / FILES[0]), *args],
        capture_output=True, text=True, check=False)


def expect(what, ok):
    if not ok:
        sys.exit(f"processor_files.py: {what}")


def main():
    with tempfile.TemporaryDirectory(prefix="processor_files_test-") as work:
        copy = pathlib.Path(work)
        for name in FILES:
            (copy / name).parent.mkdir(parents=True, exist_ok=True)
            if (SOURCE / name).is_dir():
                shutil.copytree(SOURCE / name, copy / name)
            else:
                shutil.copyfile(SOURCE / name, copy / name)
        expect("--check fails on the current files",
               run(copy, "--check").returncode == 0)
        stale = {
            "README.md": lambda text: text.replace(
                "| `neon` |", "| `word` |", 1),
            "cmake/ProcessorPresets.json": lambda text: text.replace(
                "aarch64", "arm64", 1),
        }
        for name, change in stale.items():
            path = copy / name
            current = path.read_text()
            path.write_text(change(current))
            changed = path.read_text()
            expect(f"the test did not change {name}", changed != current)
            checked = run(copy, "--check")
            expect(f"--check passes on a stale {name}",
                   checked.returncode != 0 and name in checked.stderr)
            expect(f"--check wrote {name}", path.read_text() == changed)
            expect(f"a plain run failed: {checked.stderr}",
                   run(copy).returncode == 0)
            expect(f"a plain run left {name} stale",
                   path.read_text() == current)
            expect("--check fails once current",
                   run(copy, "--check").returncode == 0)


if __name__ == "__main__":
    main()
