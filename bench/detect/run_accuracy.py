#!/usr/bin/env python3
"""Detection's accuracy next to Debian's uchardet on the same files. Run by
hand, never in CI:

  scripts/make_detection_corpus.py /tmp/corpus
  bench/detect/run_accuracy.py build/release/bench/detect/detect_files /tmp/corpus

A folder with a truth.tsv is a corpus of real scripts (columns byte_class,
true_encoding, also_right, nonascii_letters, ...); its legacy, mixed and
doubly encoded files are measured, and each legacy file of a known
single-byte page is measured again with one byte that its page leaves
undefined put in at a few places. A folder with a manifest.tsv is a corpus
from scripts/make_detection_corpus.py.

An answer is right when it decodes the file to the text that was written:
when several pages give the same text, any of them is right. A mixed file is
right as UTF-8+PAGE, a doubly encoded one as UTF-8 (or repaired through the
page it went through). uchardet has no sure flag, so every answer of its
counts. "top3" is the truth among the first three candidates, which a
refusal lists.
"""

import collections
import pathlib
import subprocess
import sys
import tempfile
import unicodedata

# Our names, and the names uchardet and the truth give, as Python codecs.
CODECS = {
    "windows-1250": "cp1250", "windows-1251": "cp1251", "windows-1252": "cp1252", "windows-1253": "cp1253",
    "windows-1254": "cp1254", "windows-1255": "cp1255", "windows-1256": "cp1256", "windows-1257": "cp1257",
    "windows-1258": "cp1258", "windows-874": "cp874", "koi8-r": "koi8_r", "koi8-u": "koi8_u", "ibm866": "cp866",
    "gb18030": "gb18030", "gbk": "gbk", "big5": "big5", "shift_jis": "shift_jis", "euc-kr": "euc_kr",
    "windows-949": "cp949", "utf-8": "utf-8", "mac-centraleurope": "mac_latin2", "mac-cyrillic": "mac_cyrillic",
    "x-mac-cyrillic": "mac_cyrillic", "ibm852": "cp852", "ibm855": "cp855", "iso-8859-8": "iso8859_8",
    "tis-620": "tis_620", "uhc": "cp949", "euc-tw": None, "viscii": None, "iso-2022-jp": "iso2022_jp",
    "iso-2022-kr": "iso2022_kr", "iso-2022-cn": None, "hz-gb-2312": "hz", "ascii": "ascii", "unknown": None,
}

BUCKETS = [(0, 0, "0 (symbols)"), (1, 2, "1-2"), (3, 9, "3-9"), (10, 29, "10-29"), (30, 10**9, "30+")]

# Bytes to try first as the stray one: those that turn up in real files.
STRAY_FIRST = [0x98, 0x81, 0xAA]
STRAY_PLACES = [0.1, 0.5, 0.9]


def codec_of(name):
    name = name.lower()
    return CODECS.get(name, name)


def decoded(data, name):
    codec = codec_of(name)
    if codec is None:
        return None
    try:
        return data.decode(codec)
    except (LookupError, UnicodeDecodeError):
        return None


def runs(data):
    """(start, end, valid UTF-8) for each run of bytes >= 0x80."""
    i = 0
    while i < len(data):
        if data[i] < 0x80:
            i += 1
            continue
        end = i
        while end < len(data) and data[end] >= 0x80:
            end += 1
        try:
            data[i:end].decode("utf-8")
            valid = True
        except UnicodeDecodeError:
            valid = False
        yield i, end, valid
        i = end


def decoded_mixed(data, name):
    codec = codec_of(name)
    if codec is None:
        return None
    out, kept = [], 0
    try:
        for start, end, valid in runs(data):
            if valid:
                continue
            out.append(data[kept:start].decode("utf-8"))
            out.append(data[start:end].decode(codec))
            kept = end
        out.append(data[kept:].decode("utf-8"))
    except (LookupError, UnicodeDecodeError):
        return None
    return "".join(out)


def reading(data, answer):
    """The text that one of our answers gives."""
    if answer.startswith("UTF-8+"):
        return "mixed", decoded_mixed(data, answer[len("UTF-8+"):])
    if answer.startswith("UTF-8("):
        return "repaired", answer[len("UTF-8("):-1]
    return "whole", decoded(data, answer)


def detect(tool, paths):
    answers = {}
    for start in range(0, len(paths), 200):
        out = subprocess.run([tool, *map(str, paths[start:start + 200])], check=True, capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            path, verdict, candidates = line.split("\t")
            names = [c.rsplit(" ", 1)[0] for c in candidates.split(", ") if c]
            answers[path] = (verdict, names)
    return answers


def uchardet(paths):
    answers = {}
    for start in range(0, len(paths), 200):
        out = subprocess.run(["uchardet", *map(str, paths[start:start + 200])], check=True, capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            path, name = line.rsplit(": ", 1)
            answers[path] = name.strip()
    return answers


def bucket_of(letters):
    return next(label for low, high, label in BUCKETS if low <= letters <= high)


def percent(part, whole):
    return f"{100 * part / whole:6.1f}" if whole else "     -"


def letters_in_words(text):
    """Non-ASCII letters in runs of at least two different letters."""
    count, word = 0, []
    for ch in text + " ":
        if ch.isalpha() or unicodedata.category(ch).startswith("M"):
            word.append(ch)
            continue
        if len(set(word)) >= 2:
            count += sum(1 for c in word if ord(c) > 127)
        word = []
    return count


class Truth:
    def __init__(self, row, corpus):
        self.id, self.path = row["id"], corpus / row["file"]
        self.byte_class, self.encoding = row["byte_class"], row["true_encoding"]
        self.also = [n.strip() for n in row["also_right"].split(",") if n.strip() and not n.startswith("(")]
        self.known = self.encoding != "unknown"
        self.data = self.path.read_bytes()
        self.text = self.reading(self.encoding) if self.known else None

    def reading(self, name):
        if self.byte_class == "mixed":
            return decoded_mixed(self.data, name)
        return decoded(self.data, name)

    def right(self, answer):
        if not self.known or answer is None:
            return False
        if self.byte_class == "double":
            return answer == "UTF-8" or answer.startswith("UTF-8(")
        kind, text = reading(self.data, answer)
        if kind != ("mixed" if self.byte_class == "mixed" else "whole"):
            return False
        base = answer.split("+", 1)[-1].lower()
        return base in (n.lower() for n in [self.encoding, *self.also]) or text == self.text

    def uchardet_right(self, answer):
        if self.byte_class == "double":
            return answer.lower() == "utf-8"
        if self.byte_class == "mixed" or not self.known:
            return False
        return answer.lower() in (n.lower() for n in [self.encoding, *self.also]) or \
            decoded(self.data, answer) == self.text


def print_table(stats, order):
    print(f"{'':24} {'files':>5} {'ours':>6} {'uchardet':>8} {'top3':>6} {'sure':>6} {'sure wrong':>10}")
    for group in order:
        s = stats[group]
        if not s["files"]:
            continue
        print(f"{group:24} {s['files']:5} {percent(s['ours'], s['files']):>6} "
              f"{percent(s['uchardet'], s['files']):>8} {percent(s['top3'], s['files']):>6} "
              f"{percent(s['sure'], s['files']):>6} {s['sure_wrong']:10}")


def stray_cases(truths, folder):
    """Legacy files of a known single-byte page, each with a byte it leaves undefined put in."""
    cases = {}
    for truth in truths:
        codec = codec_of(truth.encoding)
        if truth.byte_class != "nonutf8" or not truth.known or codec is None:
            continue
        undefined = [b for b in range(0x80, 0x100) if decoded(bytes([b]), truth.encoding) is None]
        if not undefined or len(undefined) > 64:  # a multi-byte page
            continue
        byte = next((b for b in STRAY_FIRST if b in undefined), undefined[0])
        for n, place in enumerate(STRAY_PLACES):
            at = int(len(truth.data) * place)
            path = folder / f"{truth.id}-{n}.sma"
            path.write_bytes(truth.data[:at] + bytes([byte]) + truth.data[at:])
            cases[str(path)] = truth
    return cases


def run_real(tool, corpus):
    lines = (corpus / "truth.tsv").read_text().splitlines()
    header = lines[0].split("\t")
    rows = [dict(zip(header, line.split("\t"))) for line in lines[1:]]
    truths = [Truth(row, corpus) for row in rows if row["byte_class"] in ("nonutf8", "mixed", "double")]
    paths = [str(t.path) for t in truths]
    ours, theirs = detect(tool, paths), uchardet(paths)

    stats = collections.defaultdict(collections.Counter)
    wrong = []
    for truth in truths:
        verdict, names = ours[str(truth.path)]
        sure = verdict == "sure"
        right = [truth.right(n) for n in names[:3]]
        if truth.known:
            words = letters_in_words(truth.text or "")
            groups = [f"page {truth.encoding}", f"letters {bucket_of(words)}", "known"]
            if words >= 10:
                groups.append("10+ letters in words")
            if truth.byte_class == "nonutf8":
                groups.append("legacy (not mixed)")
        else:
            groups = ["unknown"]
        for group in groups + ["all"]:
            s = stats[group]
            s["files"] += 1
            s["ours"] += bool(right and right[0])
            s["top3"] += any(right)
            s["uchardet"] += truth.uchardet_right(theirs[str(truth.path)])
            s["sure"] += sure
            s["sure_wrong"] += sure and not (right and right[0])
        if (sure or truth.known) and not (right and right[0]):
            mark = "SURE" if sure else "top3" if any(right) else "MISS"
            wrong.append(f"  {mark} {truth.id} {truth.encoding} {verdict}: {', '.join(names[:4])}")

    pages = sorted(g for g in stats if g.startswith("page"))
    print_table(stats, pages + [f"letters {b[2]}" for b in BUCKETS] +
                ["10+ letters in words", "legacy (not mixed)", "known", "unknown", "all"])
    print("\nfirst candidate wrong (SURE: sure of it; MISS: the truth not in the first three):")
    print("\n".join(wrong) if wrong else "  none")

    with tempfile.TemporaryDirectory() as folder:
        cases = stray_cases(truths, pathlib.Path(folder))
        answers = detect(tool, list(cases))
        sure_other = [f"  {pathlib.Path(p).name} {cases[p].encoding}: {answers[p][1][0]}"
                      for p in cases if answers[p][0] == "sure" and not cases[p].right(answers[p][1][0])]
        top3 = sum(any(cases[p].right(n) for n in answers[p][1][:3]) for p in cases)
        print(f"\nstray bytes: {len(cases)} cases, sure of another page on {len(sure_other)}, "
              f"truth in the first three on {top3}")
        print("\n".join(sure_other))


def run_generated(tool, corpus):
    rows = [line.split("\t") for line in (corpus / "manifest.tsv").read_text().splitlines()[1:]]
    paths = [str(corpus / name) for name, _, _ in rows]
    ours, theirs = detect(tool, paths), uchardet(paths)

    stats = collections.defaultdict(collections.Counter)
    for name, truth, letters in rows:
        path = str(corpus / name)
        data = (corpus / name).read_bytes()
        text = decoded(data, truth)
        verdict, names = ours[path]
        right = [decoded(data, n) == text for n in names[:3]]
        groups = [f"page {truth}", f"letters {bucket_of(int(letters))}", "all"]
        if int(letters) >= 10:
            groups.append("10+ letters")
        for group in groups:
            s = stats[group]
            s["files"] += 1
            s["ours"] += bool(right[:1] and right[0])
            s["top3"] += any(right)
            s["uchardet"] += decoded(data, theirs[path]) == text
            s["sure"] += verdict == "sure"
            s["sure_wrong"] += verdict == "sure" and not (right[:1] and right[0])

    order = [g for g in stats if g.startswith("page")] + [f"letters {b[2]}" for b in BUCKETS]
    print_table(stats, order + ["10+ letters", "all"])


def main():
    tool, corpus = sys.argv[1], pathlib.Path(sys.argv[2])
    if (corpus / "truth.tsv").exists():
        run_real(tool, corpus)
    else:
        run_generated(tool, corpus)


if __name__ == "__main__":
    main()
