#!/usr/bin/env python3
"""Detection's accuracy on a corpus from scripts/make_detection_corpus.py, next
to Debian's uchardet on the same files. Run by hand:

  scripts/make_detection_corpus.py /tmp/corpus
  bench/detect/run_accuracy.py build/release/bench/detect/detect_files /tmp/corpus

An answer is right when it decodes the file to the text that was written: when
several pages give the same text, any of them is right. uchardet has no sure
flag, so every answer of its counts.
"""

import collections
import pathlib
import subprocess
import sys

# Our names, and the names uchardet gives, as Python codecs.
CODECS = {
    "windows-1250": "cp1250", "windows-1251": "cp1251", "windows-1252": "cp1252", "windows-1253": "cp1253",
    "windows-1254": "cp1254", "windows-1255": "cp1255", "windows-1256": "cp1256", "windows-1257": "cp1257",
    "windows-1258": "cp1258", "koi8-r": "koi8_r", "koi8-u": "koi8_u", "ibm866": "cp866", "gb18030": "gb18030",
    "big5": "big5", "shift_jis": "shift_jis", "euc-kr": "euc_kr", "utf-8": "utf-8",
    "mac-centraleurope": "mac_latin2", "mac-cyrillic": "mac_cyrillic", "ibm852": "cp852", "ibm855": "cp855",
    "iso-8859-8": "iso8859_8", "tis-620": "tis_620", "uhc": "cp949", "euc-tw": None, "viscii": None,
    "iso-2022-jp": "iso2022_jp", "iso-2022-kr": "iso2022_kr", "iso-2022-cn": None, "hz-gb-2312": "hz",
    "ascii": "ascii", "unknown": None,
}

BUCKETS = [(0, 0, "0 (symbols)"), (1, 2, "1-2"), (3, 9, "3-9"), (10, 29, "10-29"), (30, 10**9, "30+")]


def decoded(data, name):
    name = name.lower()
    codec = CODECS.get(name, name)
    if codec is None:
        return None
    try:
        return data.decode(codec)
    except (LookupError, UnicodeDecodeError):
        return None


def run_ours(tool, paths):
    answers = {}
    for start in range(0, len(paths), 200):
        out = subprocess.run([tool, *map(str, paths[start:start + 200])], check=True, capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            path, verdict, candidates = line.split("\t")
            names = [c.rsplit(" ", 1)[0] for c in candidates.split(", ") if c]
            answers[pathlib.Path(path).name] = (verdict, names)
    return answers


def run_uchardet(paths):
    answers = {}
    for start in range(0, len(paths), 200):
        out = subprocess.run(["uchardet", *map(str, paths[start:start + 200])], check=True, capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            path, name = line.rsplit(": ", 1)
            answers[pathlib.Path(path).name] = name.strip()
    return answers


def bucket_of(letters):
    return next(label for low, high, label in BUCKETS if low <= letters <= high)


def percent(part, whole):
    return f"{100 * part / whole:6.1f}" if whole else "     -"


def main():
    tool, corpus = sys.argv[1], pathlib.Path(sys.argv[2])
    rows = [line.split("\t") for line in (corpus / "manifest.tsv").read_text().splitlines()[1:]]
    paths = [corpus / name for name, _, _ in rows]
    ours, theirs = run_ours(tool, paths), run_uchardet(paths)

    stats = collections.defaultdict(collections.Counter)
    for name, truth, letters in rows:
        data = (corpus / name).read_bytes()
        text = decoded(data, truth)
        verdict, names = ours[name]
        right = [decoded(data, n) == text for n in names[:3]]
        groups = [f"page {truth}", f"letters {bucket_of(int(letters))}", "all"]
        if int(letters) >= 10:
            groups.append("10+ letters")
        for group in groups:
            s = stats[group]
            s["files"] += 1
            s["ours"] += bool(right[:1] and right[0])
            s["top3"] += any(right)
            s["uchardet"] += decoded(data, theirs[name]) == text
            s["sure"] += verdict == "sure"
            s["sure_wrong"] += verdict == "sure" and not (right[:1] and right[0])

    print(f"{'':24} {'files':>6} {'ours %':>7} {'uchardet %':>10} {'top3 %':>7} {'sure %':>7} "
          f"{'sure right %':>12} {'sure+wrong':>10} {'uchardet wrong':>14}")
    order = [g for g in stats if g.startswith("page")] + [f"letters {b[2]}" for b in BUCKETS]
    for group in order + ["10+ letters", "all"]:
        s = stats[group]
        if not s["files"]:
            continue
        sure_right = s["sure"] - s["sure_wrong"]
        print(f"{group:24} {s['files']:6} {percent(s['ours'], s['files']):>7} "
              f"{percent(s['uchardet'], s['files']):>10} {percent(s['top3'], s['files']):>7} "
              f"{percent(s['sure'], s['files']):>7} {percent(sure_right, s['sure']):>12} {s['sure_wrong']:10} "
              f"{s['files'] - s['uchardet']:14}")


if __name__ == "__main__":
    main()
