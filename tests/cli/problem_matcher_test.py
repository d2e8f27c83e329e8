#!/usr/bin/env python3
"""The GitHub problem matcher of action.yml against what quorvane-cli really prints:
each error or warning line becomes an annotation of the right file, line, column and
severity, and nothing else does. The runner's regular expressions are .NET's; this
pattern uses nothing that Python's read differently.

Usage: problem_matcher_test.py QUORVANE_CLI MATCHER_JSON
"""
import json
import os
import re
import subprocess
import sys
import tempfile

cli, matcher_path = os.path.abspath(sys.argv[1]), sys.argv[2]
with open(matcher_path, encoding="utf-8") as f:
    pattern = json.load(f)["problemMatcher"][0]["pattern"][0]
regexp = re.compile(pattern["regexp"])
failures = []


def annotation(line):
    match = regexp.match(line)
    if not match:
        return None
    group = lambda key: match.group(pattern[key]) if key in pattern else None
    return {key: group(key) for key in ("file", "line", "column", "severity", "message")}


def run(args, cwd):
    done = subprocess.run([cli, *args], cwd=cwd, capture_output=True, text=True, encoding="utf-8")
    return (done.stdout + done.stderr).splitlines()


def expect(lines, file, line, column, severity, message_start):
    for text in lines:
        found = annotation(text)
        if found and found["file"] == file and found["severity"] == severity:
            want = {"line": line, "column": column, "severity": severity}
            got = {key: found[key] for key in want}
            if got != want or not found["message"].startswith(message_start):
                failures.append(f"{text!r} gives {found}, expected {want} and a message starting {message_start!r}")
            return
    failures.append(f"no annotation for {file!r} in {lines!r}")


with tempfile.TemporaryDirectory() as work:
    files = {
        "lf.sma": b"\xef\xbb\xbfa\r\nb\nc\r\n",
        "no signature.inc": b"a\r\n",
        "colon: 12: name.sma": b"a\n",
        "bad.sma": b"\xef\xbb\xbfok\r\nbad \xff byte\r\n",
        "utf8.sma": "привет мир\r\n".encode(),
    }
    for name, data in files.items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    os.mkdir(os.path.join(work, "sub"))

    lines = run(["--check", "lf.sma", "no signature.inc", "colon: 12: name.sma", "missing.sma"], work)
    expect(lines, "lf.sma", "2", "2", "error", "not in form: LF line breaks")
    expect(lines, "no signature.inc", "1", "1", "error", "not in form: no signature")
    expect(lines, "colon: 12: name.sma", "1", "1", "error", "not in form:")
    expect(lines, "missing.sma", None, None, "error", "Cannot open file")

    lines = run(["--check", "--from", "utf-8", "bad.sma"], work)
    expect(lines, "bad.sma", "2", "5", "error", "")

    lines = run(["--check", "--from", "windows-1251", "utf8.sma"], work)
    expect(lines, "utf8.sma", None, None, "warning", "read as UTF-8")

    # The summary and the lines under a refusal are no annotations.
    for text in ["0 in form, 3 would be recoded, 1 failed", "  line 2: bad \ufffd byte", ""]:
        if annotation(text):
            failures.append(f"{text!r} would become an annotation: {annotation(text)}")

for failure in failures:
    print("FAIL:", failure, file=sys.stderr)
sys.exit(1 if failures else 0)
