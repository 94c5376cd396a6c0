#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The test command's figures into doc/measured.md: each run that
bench/test_command.sh recorded against its goal, and each test's time in
the warm run beside its bound (its TIMEOUT, which only catches a hang).
    test_times.py RECORDS MEASURED_MD
The tables go between the document's "test-command" markers, which are
added at its end the first time."""
import json
import os
import sys
import xml.etree.ElementTree as ET

records, document = sys.argv[1:3]
BEGIN, END = "<!-- test-command: begin -->", "<!-- test-command: end -->"
TEST_GOAL = 30  # seconds a test may take on a quiet machine

# run, what it is, and its goal in seconds (None: green is the goal)
RUNS = [
    ("cold", "a fresh clone, every cache empty but apt's", 300),
    ("warm", "a fresh clone, the machine's caches filled", 240),
    ("two-cores", "the same, pinned to two cores (`taskset -c 0,1`)", 900),
    ("loaded-1", "beside a second clone's test command and `stress-ng --cpu`, three workers for every two cores", None),
    ("loaded-2", "the same again, right after", None),
    ("dpkg-lock", "warm, another process holding dpkg's locks for a minute from a random moment", None),
]


def record(name):
    path = os.path.join(records, name + ".record")
    if not os.path.exists(path):
        return None
    fields = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition(" ")
            fields[key] = value
    return fields


def minutes(seconds):
    return "%d min %02d s" % (seconds // 60, seconds % 60)


def verdict(fields, goal):
    """Green or not, and the time against the goal: met, or by how much not."""
    def said(status):
        return "green" if status == "0" else "**failed** (status %s)" % status
    parts = [said(fields["status"])]
    if "beside" in fields:
        parts.append("the clone beside it " + said(fields["beside"]))
    if "dpkg-held-from" in fields:
        parts.append("dpkg's locks held from %s s to %d s" % (
            fields["dpkg-held-from"], int(fields["dpkg-held-from"]) + 60))
    seconds = int(fields["seconds"])
    if goal is not None:
        parts.append("goal met (%s at most)" % minutes(goal) if seconds <= goal else
                     "**%s over** the goal of %s" % (minutes(seconds - goal), minutes(goal)))
    return "; ".join(parts)


def runs_table():
    rows = ["| run | what | commit | cores | load average (least, mean, most) | time | against the goal |",
            "|---|---|---|---|---|---|---|"]
    for name, what, goal in RUNS:
        fields = record(name)
        if fields is None:
            rows.append("| %s | %s | | | | not measured | |" % (name, what))
            continue
        least, mean, most = fields["load"].split()
        rows.append("| %s | %s | %s | %s | %s, %s, %s | %s | %s |" % (
            name, what, fields["commit"][:7], fields["cores"], least, mean, most, minutes(int(fields["seconds"])),
            verdict(fields, goal)))
    return rows


def tests(name):
    """[(test, seconds, status)] of a run's junit file, {test: (timeout, labels)}."""
    results, properties = [], {}
    junit = os.path.join(records, name + ".junit.xml")
    if os.path.exists(junit):
        for case in ET.parse(junit).getroot().iter("testcase"):
            status = "passed"
            if case.find("failure") is not None:
                status = "failed"
            elif case.find("skipped") is not None:
                status = "skipped"
            results.append((case.get("name"), float(case.get("time", "0")), status))
    listing = os.path.join(records, name + ".tests.json")
    if os.path.exists(listing):
        with open(listing) as f:
            for test in json.load(f).get("tests", []):
                timeout, labels = None, []
                for prop in test.get("properties", []):
                    if prop["name"] == "TIMEOUT":
                        timeout = prop["value"]
                    elif prop["name"] == "LABELS":
                        labels = prop["value"]
                properties[test["name"]] = (timeout, labels)
    return results, properties


def tests_table(name):
    results, properties = tests(name)
    if not results:
        return ["No test times recorded (bench/test_command.sh %s)." % name]
    steps = [r for r in results if "build" in properties.get(r[0], (None, []))[1]]
    plain = [r for r in results if r not in steps]
    over = [r for r in plain if r[1] > TEST_GOAL]
    fields = record(name) or {}
    rows = ["The %s run's tests (%s, load average %s at most), each in its own time there, the whole"
            " run's load included, beside its bound; %d tests, %d over the %d s a test may take%s."
            % (name, "commit " + fields.get("commit", "?")[:12], fields.get("load", "? ? ?").split()[-1],
               len(plain), len(over), TEST_GOAL,
               (": " + ", ".join("`%s`" % r[0] for r in over)) if over else ""),
            "",
            "The steps (label `build`: a tree, a guest image or the packages built for the tests that need it):",
            "",
            "| step | time | bound |", "|---|---|---|"]
    for test, seconds, status in sorted(steps, key=lambda r: -r[1]):
        timeout = properties.get(test, (None, []))[0]
        rows.append("| `%s` | %.1f s%s | %s |" % (test, seconds, "" if status == "passed" else " (" + status + ")",
                                                 "%d s" % timeout if timeout else "none"))
    rows += ["", "The tests:", "", "| test | labels | time | bound |", "|---|---|---|---|"]
    for test, seconds, status in sorted(plain, key=lambda r: (-r[1], r[0])):
        timeout, labels = properties.get(test, (None, []))
        rows.append("| `%s` | %s | %.1f s%s | %s |" % (
            test.replace("|", "\\|"), " ".join(labels), seconds, "" if status == "passed" else " (" + status + ")",
            "%d s" % timeout if timeout else "none"))
    return rows


text = "\n".join([BEGIN, "## The test command's goals", "",
                  "`CI=true bash .ci/run` in a fresh clone (`bench/test_command.sh`), 15 cores unless said.", ""]
                 + runs_table() + ["", "## Each test", ""] + tests_table("warm") + [END])
with open(document) as f:
    current = f.read()
if BEGIN in current and END in current:
    head, rest = current.split(BEGIN, 1)
    tail = rest.split(END, 1)[1]
    current = head + text + tail
else:
    current = current.rstrip("\n") + "\n\n" + text + "\n"
with open(document, "w") as f:
    f.write(current)
print("test_times: %s written" % document)
