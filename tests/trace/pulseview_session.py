#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The PulseView session beside mcusim's logic trace: PulseView (Qt's
offscreen platform, no display needed) opens the trace with it and runs the
i2c decoder over every sample; a session whose channels name no wire of the
trace starts no decoding, so the check can fail.
    pulseview_session.py MCUSIM MCUFLASH"""
import os
import re
import subprocess
import sys
import time

import wirelog

mcusim, mcuflash = sys.argv[1:3]
WAIT_S = 90
AFTER_ACQUISITION_S = 20


def pulseview_decodes(vcd, pvs, home):
    """Whether PulseView's i2c decoder handled every sample of the trace."""
    show = subprocess.run(["sigrok-cli", "-I", "vcd", "-i", vcd, "--show"], capture_output=True, text=True)
    samples = int(re.search(r"Logic sample count: (\d+)", show.stdout).group(1))
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home, XDG_CONFIG_HOME=home, XDG_RUNTIME_DIR=home)
    log = os.path.join(home, "pulseview.log")
    with open(log, "w") as out:
        pv = subprocess.Popen(["pulseview", "-c", "-l", "5", "-I", "vcd", "-i", vcd, "-s", pvs],
                              stdout=out, stderr=subprocess.STDOUT, env=env)
    done = "srd: Done, handled all samples (abs cur %d / abs end %d)" % (samples, samples)
    acquired_at, decoded = None, False
    deadline = time.time() + WAIT_S
    try:
        while time.time() < deadline and pv.poll() is None:
            text = open(log, errors="replace").read()
            if "instance i2c-1" in text and done in text:
                decoded = True
                break
            if acquired_at is None and "Acquisition took" in text:
                acquired_at = time.time()
            # Decoding follows the acquisition at once (in about a second
            # here, even on a busy machine well within this), or not at all.
            if acquired_at is not None and time.time() - acquired_at > AFTER_ACQUISITION_S:
                break
            time.sleep(0.5)
    finally:
        pv.kill()
        pv.wait()
    return decoded, samples


failures = 0
with wirelog.scratch() as work:
    image = os.path.join(work, "qe.bin")
    with open(image, "wb") as f:
        f.write(os.urandom(640))
    vcd, pvs = os.path.join(work, "flash.vcd"), os.path.join(work, "flash.pvs")
    subprocess.run([mcusim, "--board", "board: qe", "--vcd", vcd, "--", mcuflash, image], capture_output=True)
    decoded, samples = pulseview_decodes(vcd, pvs, work)
    print("%s session: the i2c decoder %s %d samples" % ("ok  " if decoded else "FAIL",
                                                         "handled all" if decoded else "did not handle", samples))
    failures += not decoded
    wrong = os.path.join(work, "wrong.pvs")
    with open(wrong, "w") as f:
        f.write(open(pvs).read().replace("assigned_signal_name=SCL", "assigned_signal_name=SCK"))
    decoded, _ = pulseview_decodes(vcd, wrong, work)
    print("%s a session with a wrong channel name decodes nothing" % ("ok  " if not decoded else "FAIL"))
    failures += decoded
sys.exit(1 if failures else 0)
