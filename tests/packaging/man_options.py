#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The man pages' option lists agree with the programs.

mcusim.1: its OPTIONS are exactly the options `mcusim --help` lists.
mcuflash.8: every option the usage text shows is in OPTIONS, and OPTIONS are
exactly the options the command line accepts: the option literals of
src/driver/cmdline.cpp, each of which the real binary takes without calling
it unknown (run on a simulated board, as board detection comes first).

    man_options.py MCUSIM MCUFLASH SOURCE_DIR WORK_DIR
"""
import os
import re
import subprocess
import sys

# An option in running text: a word of its own, or in brackets.
OPTION = re.compile(r"(?<![^\s\[|])--?[a-z][a-z-]*")


def man_options(page):
    """Options named on the .It lines of the OPTIONS section."""
    found, inside = set(), False
    with open(page, encoding="utf-8") as f:
        for line in f:
            if line.startswith(".Sh "):
                inside = line.split(None, 1)[1].strip() == "OPTIONS"
            elif inside and line.startswith(".It "):
                found.update("-" + flag for flag in re.findall(r"\bFl (\S+)", line))
    return found


def run_on_board(mcusim, work, program, *args):
    report = os.path.join(work, "report.txt")
    return subprocess.run([mcusim, "--board", "board: qe", "--report", report, "--", program, *args],
                          capture_output=True, text=True, timeout=60)


def main():
    mcusim, mcuflash, source, work = sys.argv[1:5]
    os.makedirs(work, exist_ok=True)
    failures = []

    listed = set()
    usage = subprocess.run([mcusim, "--help"], capture_output=True, text=True, check=True).stdout
    for line in usage.splitlines():
        # "  --board TEXT ...", or a short form first: "  -h, --help ..."
        m = re.match(r"\s+(-[a-z], )?(--[a-z][a-z-]*)", line)
        if m:
            listed.add(m.group(2))
            if m.group(1):
                listed.add(m.group(1)[:2])
    documented = man_options(os.path.join(source, "man", "mcusim.1"))
    if listed != documented:
        failures.append("man/mcusim.1 OPTIONS and `mcusim --help` differ: only in --help: %s; only in the page: %s"
                        % (sorted(listed - documented), sorted(documented - listed)))

    documented = man_options(os.path.join(source, "man", "mcuflash.8"))
    usage = run_on_board(mcusim, work, mcuflash, "--help").stderr.replace(mcuflash, "PROGRAM")
    shown = set(OPTION.findall(usage))
    if not shown or not shown <= documented:
        failures.append("the usage text shows %s, man/mcuflash.8 OPTIONS has %s" % (sorted(shown), sorted(documented)))
    cmdline = os.path.join(source, "src", "driver", "cmdline.cpp")
    try:
        with open(cmdline, encoding="utf-8") as f:
            accepted = set(re.findall(r'"(--?[a-z][a-z-]*)"', f.read()))
    except OSError as e:
        failures.append("cannot read the command line's options (moved? update this test): %s" % e)
        accepted = documented
    if accepted != documented:
        failures.append("%s accepts %s, man/mcuflash.8 OPTIONS has %s" % (cmdline, sorted(accepted), sorted(documented)))
    # The binary refuses an unknown option, and takes each documented one.
    for option in sorted(documented) + ["--unknown"]:
        err = run_on_board(mcusim, work, mcuflash, option).stderr
        refused = "Unknown argument" in err
        if refused != (option == "--unknown") or "Usage:" not in err:
            failures.append("mcuflash %s: %s" % (option, err.strip()))

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("man pages: mcusim.1 lists the %d options of --help; mcuflash.8 lists %s" % (len(listed), sorted(documented)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
