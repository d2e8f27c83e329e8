#!/usr/bin/env python3
"""Writes scripttext/detect/letter_stats.inc: the letter statistics that detection
scores legacy code pages by.

For each language that a code page serves (scripttext/encodings/encoding_registry.cpp
names them), it reads the words of Debian's hunspell
dictionary (scripts/deps.sh stats installs them), takes the language's common
lower-case letters as its alphabet and counts letter pairs, word start and end
included. Each pair's cost is -log2 P(next | previous) in eighths of a bit.
Thai is written without spaces, so its words here are what a script's run
of Thai letters is: consonants, vowels and the combining vowels and tone
marks, which belong to the word. For Korean it counts the Hangul syllables of
the word list. It also writes a small table of every letter the single-byte
pages can give: its lower-case form, its script and its case.

Run by hand after changing the languages; the build never runs it.
Usage: scripts/make_letter_stats.py [output]
"""

import collections
import math
import pathlib
import sys
import unicodedata

from page_forms import ROMANIAN_CEDILLA, to_cp1258_form

DICTIONARIES = pathlib.Path("/usr/share/hunspell")

# language code (the registry's name for it), dictionary
LANGUAGES = [
    ("ru", "ru_RU"),
    ("uk", "uk_UA"),
    ("be", "be_BY"),
    ("bg", "bg_BG"),
    ("pl", "pl_PL"),
    ("cs", "cs_CZ"),
    ("sk", "sk_SK"),
    ("hu", "hu_HU"),
    ("ro", "ro_RO"),
    ("hr", "hr_HR"),
    ("sl", "sl_SI"),
    ("de", "de_DE"),
    ("fr", "fr_FR"),
    ("es", "es_ES"),
    ("it", "it_IT"),
    ("pt", "pt_PT"),
    ("sv", "sv_SE"),
    ("el", "el_GR"),
    ("tr", "tr_TR"),
    ("he", "he_IL"),
    ("ar", "ar"),
    ("lt", "lt_LT"),
    ("lv", "lv_LV"),
    ("et", "et_EE"),
    ("vi", "vi_VN"),
    ("th", "th_TH"),
]

SINGLE_BYTE_CODECS = ["cp1250", "cp1251", "cp1252", "cp1253", "cp1254", "cp1255", "cp1256", "cp1257",
                      "cp1258", "cp874", "koi8_r", "koi8_u", "cp866", "iso8859_1", "iso8859_2", "iso8859_4",
                      "iso8859_5", "iso8859_7", "iso8859_9", "iso8859_13", "iso8859_15"]

MIN_LETTER_SHARE = 0.00002  # rarer letters count as foreign to the language
UNITS_PER_BIT = 8
MAX_COST = 255
MIN_FOREIGN_COST = 10 * UNITS_PER_BIT  # a pair with a foreign letter costs at least this

# As letter_stats.h numbers them.
SCRIPTS = {"LATIN": 1, "CYRILLIC": 2, "GREEK": 3, "HEBREW": 4, "ARABIC": 5, "THAI": 6}
MARK = 7
LOWER, UPPER = 1, 2


def aff_encoding(name):
    for line in (DICTIONARIES / f"{name}.aff").read_bytes().splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[0] == b"SET":
            return fields[1].decode("ascii").lower().replace("microsoft-", "")
    return "iso8859-1"


def lower(ch):
    low = ch.lower()
    return low if len(low) == 1 else ch


def is_letter(ch):
    return unicodedata.category(ch)[0] == "L" or unicodedata.category(ch) == "Mn"


def words_of(language, dictionary):
    encoding = aff_encoding(dictionary)
    lines = (DICTIONARIES / f"{dictionary}.dic").read_bytes().decode(encoding, "replace").splitlines()
    for line in lines[1:]:
        if not line or line[0] in "\t#/":
            continue
        entry = line.split("/")[0].split("\t")[0].split(" ")[0].strip()
        entry = unicodedata.normalize("NFC", entry)
        if language == "vi":
            entry = to_cp1258_form(entry)
        elif language == "ro":
            entry = entry.translate(ROMANIAN_CEDILLA)
        for piece in entry.replace("-", " ").replace("'", " ").replace("’", " ").split():
            if piece and all(is_letter(ch) for ch in piece):
                yield "".join(lower(ch) for ch in piece)


def language_table(language, dictionary):
    words = list(words_of(language, dictionary))
    letters = collections.Counter(ch for word in words for ch in word)
    total = sum(letters.values())
    alphabet = sorted(ch for ch, n in letters.items() if n / total >= MIN_LETTER_SHARE)
    index = {ch: i + 1 for i, ch in enumerate(alphabet)}  # 0: word boundary
    foreign = len(alphabet) + 1
    size = len(alphabet) + 2
    pairs = [[0] * size for _ in range(size)]
    for word in words:
        previous = 0
        for ch in word:
            current = index.get(ch, foreign)
            pairs[previous][current] += 1
            previous = current
        pairs[previous][0] += 1
    costs = []
    for row in range(size):
        row_total = sum(pairs[row]) + 0.5 * size
        for column in range(size):
            bits = -math.log2((pairs[row][column] + 0.5) / row_total)
            cost = min(MAX_COST, round(bits * UNITS_PER_BIT))
            if foreign in (row, column):
                cost = max(cost, MIN_FOREIGN_COST)
            costs.append(cost)
    print(f"{language}: {len(words)} words, {len(alphabet)} letters", file=sys.stderr)
    return alphabet, costs


def hangul_costs():
    """The cost of each Hangul syllable of KS X 1001, in its order (EUC-KR
    B0A1 to C8FE), by how often it occurs in the Korean word list."""
    syllables = [bytes([lead, trail]).decode("euc_kr") for lead in range(0xB0, 0xC9)
                 for trail in range(0xA1, 0xFF)]
    counts = collections.Counter()
    for line in (DICTIONARIES / "ko_KR.dic").read_text("utf-8").splitlines()[1:]:
        counts.update(unicodedata.normalize("NFC", line.split("/")[0]))
    total = sum(counts[s] for s in syllables) + 0.5 * len(syllables)
    return [min(MAX_COST, round(-math.log2((counts[s] + 0.5) / total) * UNITS_PER_BIT)) for s in syllables]


def letter_info(ch):
    name = unicodedata.name(ch, "")
    # Thai vowel and tone marks go with Thai letters alone; other marks with any.
    if unicodedata.category(ch) == "Mn" and not name.startswith("THAI"):
        return MARK
    script = SCRIPTS.get(name.split(" ")[0], 0)
    if not script:
        return None
    case = UPPER if unicodedata.category(ch) == "Lu" else LOWER if unicodedata.category(ch) == "Ll" else 0
    return script | case << 3


def single_byte_letters():
    chars = set(chr(c) for c in range(0x400, 0x500))
    for codec in SINGLE_BYTE_CODECS:
        for byte in range(0x80, 0x100):
            try:
                chars.add(bytes([byte]).decode(codec))
            except UnicodeDecodeError:
                pass
    rows = []
    for ch in sorted(chars):
        if is_letter(ch) and (info := letter_info(ch)) is not None:
            rows.append((ord(ch), ord(lower(ch)), info))
    return rows


def c_array(values, per_line=24):
    lines = []
    for start in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[start:start + per_line]) + ",")
    return "\n".join(lines)


def main():
    output = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "scripttext/detect/letter_stats.inc")
    parts = ["// Generated by scripts/make_letter_stats.py from Debian's hunspell word lists; do not edit.\n"]
    models = []
    for language, dictionary in LANGUAGES:
        alphabet, costs = language_table(language, dictionary)
        ident = language.capitalize()
        parts.append(f"inline constexpr char32_t k{ident}Alphabet[] = {{\n"
                     f"{c_array([hex(ord(ch)) for ch in alphabet], 12)}\n}};\n")
        parts.append(f"inline constexpr std::uint8_t k{ident}PairCosts[] = {{\n{c_array(costs)}\n}};\n")
        models.append(f"    {{\"{language}\", k{ident}Alphabet, std::size(k{ident}Alphabet), k{ident}PairCosts}},")
    parts.append("inline constexpr LanguageModel kLanguageModels[] = {\n" + "\n".join(models) + "\n};\n")
    letters = [f"    {{{code:#06x}, {low:#06x}, {info}}}," for code, low, info in single_byte_letters()]
    parts.append("inline constexpr LetterInfo kLetters[] = {\n" + "\n".join(letters) + "\n};\n")
    parts.append(f"inline constexpr std::uint8_t kHangulCosts[] = {{\n{c_array(hangul_costs())}\n}};\n")
    output.write_text("\n".join(parts))


if __name__ == "__main__":
    main()
