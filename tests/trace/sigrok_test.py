#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The decoder's tests in sigrok-test's form: tests/trace/sigrok-test/ is
laid out as sigrok-test's decoder tests are (mcuflash/test.conf, and the
files its cases match), so that the cases can be offered to it as they
are. The input captures are made here as sigrok-dumps would hold them
(sigrok sessions, .sr, under i2c/mcuflash/): flashes of fixed images on the
board's virtual clock and other devices' traffic, drawn by the board's own
rules (trace_vcd). Each case's decoder stack runs in libsigrokdecode itself
(srd_run, which prints what sigrok-test's runner prints) and its output
must equal the case's file: the annotations line by line, the binary
output whole.
    sigrok_test.py MCUSIM MCUFLASH DECODER_DIR TRACE_VCD SRD_RUN [--write]
--write writes the files from what the decoder now gives instead: read
their difference before committing it."""
import difflib
import os
import re
import subprocess
import sys

import wirelog
from devices import eeprom_traffic, flash_transfers, interleaved, rtc_traffic
from wirelog import T

mcusim, mcuflash, decoder_dir, trace_vcd, srd_run = sys.argv[1:6]
write = sys.argv[6:] == ["--write"]
TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sigrok-test")


def image(size):
    """Fixed bytes, so that a case's capture is the same every time."""
    return bytes((i * 151 + 17) % 256 for i in range(size))


def starts(vcd):
    """The sample of each transaction's START, by sigrok's i2c decoder."""
    run = subprocess.run(["sigrok-cli", "-I", "vcd", "-i", vcd, "-P", "i2c:scl=SCL:sda=SDA", "-A", "i2c=start",
                          "--protocol-decoder-samplenum"], capture_output=True, text=True, check=True)
    return [int(line.split("-")[0]) for line in run.stdout.splitlines()]


def captures(work, dumps):
    """The cases' inputs: NAME -> the transactions of a capture and, for
    one that begins mid-flash, the transaction it begins inside."""
    import random
    flash = {name: flash_transfers(mcusim, mcuflash, work, board, image(size), options, name)[2]
             for name, board, size, options in (
                 # two pages, the first sent (page 1) answered a wrong checksum once
                 ("qe_pages", "qe", 100, ["--bad-checksum", "1:1"]),
                 # three blocks, the second NAKed; a new version after the flash
                 ("xo_frames", "xo", 150, ["--fail", "data:2", "--mcu-version", "3,4"]),
                 ("qe_three_pages", "qe", 192, []),
                 ("xo_four_blocks", "xo", 224, []))}
    rng = random.Random(24)
    eeprom, (rtc, _) = eeprom_traffic(rng), rtc_traffic(rng)
    return {
        "qe_pages": (flash["qe_pages"], None),
        "xo_frames": (flash["xo_frames"], None),
        "eeprom": (eeprom, None),
        "rtc": (rtc, None),
        "qe_pages_beside_eeprom": (interleaved(flash["qe_pages"], eeprom), None),
        # inside page 1's window writes: boot version, 68 transfers of page 2, then 20 of page 1
        "qe_mid_page": (flash["qe_three_pages"], 1 + 68 + 20),
        # inside frame 2: the version read, the trigger, frame 1
        "xo_mid_frames": (flash["xo_four_blocks"], 3),
    }


def make_input(work, dumps, name, lines, cut_at):
    vcd = wirelog.traffic_vcd(trace_vcd, work, name, lines)
    if cut_at is not None:
        whole, vcd = vcd, os.path.join(work, name + "-cut.vcd")
        wirelog.cut_vcd(whole, vcd, starts(whole)[cut_at] + 25)  # inside the address byte
    sr = os.path.join(dumps, "i2c", "mcuflash", name + ".sr")
    os.makedirs(os.path.dirname(sr), exist_ok=True)
    subprocess.run(["sigrok-cli", "-I", "vcd", "-i", vcd, "-o", sr], check=True, capture_output=True)


def cases(path):
    """The cases of a test.conf, as sigrok-test reads them."""
    out = []
    for line in open(path):
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        key, rest = words[0], words[1:]
        if key == "test":
            out.append({"name": rest[0], "decoders": [], "outputs": []})
        elif key == "protocol-decoder":
            out[-1]["decoders"].append([rest[0]] + ["%s:%s" % (kind, value) for kind, value in zip(rest[1::2], rest[2::2])])
        elif key == "stack":
            out[-1]["stack"] = rest
        elif key == "input":
            out[-1]["input"] = rest[0]
        elif key == "output":
            keys = dict(zip(rest[2::2], rest[3::2]))
            out[-1]["outputs"].append((rest[0], rest[1], keys.get("class"), keys["match"]))
        else:
            raise ValueError("%s: unknown line %r" % (path, line))
    return out


def run_case(case, dumps, output):
    """What the stack gives for one output, as sigrok-test's runner prints it."""
    sr = os.path.join(dumps, case["input"])
    show = subprocess.run(["sigrok-cli", "-i", sr, "--show"], capture_output=True, text=True, check=True).stdout
    rate = int(re.search(r"Samplerate: (\d+)", show).group(1))
    unitsize = int(re.search(r"Logic unitsize: (\d+)", show).group(1))
    raw = sr + ".raw"
    subprocess.run(["sigrok-cli", "-i", sr, "-O", "binary", "-o", raw], check=True, capture_output=True)
    decoders = {d[0]: ",".join(d) for d in case["decoders"]}
    pd, kind, cls, _ = output
    run = subprocess.run([srd_run, raw, str(unitsize), str(rate), ",".join([pd, kind] + ([cls] if cls else []))]
                         + [decoders[name] for name in case["stack"]],
                         capture_output=True, text=True, env=dict(os.environ, SIGROKDECODE_DIR=decoder_dir))
    if run.returncode or run.stderr:
        raise RuntimeError("srd_run: status %d: %s" % (run.returncode, run.stderr.strip()))
    return run.stdout


failures = 0
with wirelog.scratch() as work:
    dumps = os.path.join(work, "dumps")
    for name, (lines, cut_at) in captures(work, dumps).items():
        make_input(work, dumps, name, lines, cut_at)
    for pd in sorted(os.listdir(TESTS)):
        for case in cases(os.path.join(TESTS, pd, "test.conf")):
            for output in case["outputs"]:
                label = "%s/%s/%s%s" % (pd, case["name"], output[1], "/" + output[2] if output[2] else "")
                match = os.path.join(TESTS, output[0], output[3])
                try:
                    seen = run_case(case, dumps, output)
                except (RuntimeError, KeyError) as e:
                    print("FAIL %s: %s" % (label, e))
                    failures += 1
                    continue
                if write:
                    with open(match, "w") as f:
                        f.write(seen)
                want = open(match).read() if os.path.exists(match) else ""
                if seen == want:
                    print("ok   %s: %d lines as %s" % (label, seen.count("\n"), os.path.relpath(match, TESTS)))
                    continue
                failures += 1
                diff = list(difflib.unified_diff(want.splitlines(), seen.splitlines(), "expected", "decoded",
                                                 lineterm="", n=1))
                print("FAIL %s:\n%s" % (label, "\n".join(line[:200] for line in diff[:40])))
sys.exit(1 if failures else 0)
