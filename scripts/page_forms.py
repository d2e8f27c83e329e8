"""Text as a legacy code page writes it, where Unicode has a form the page
lacks: shared by the scripts that make the letter statistics and the
detection corpus, so that both read a language the same way."""

import unicodedata

# windows-1250 has only the cedilla forms of s and t, and Romanian text in it uses them.
ROMANIAN_CEDILLA = str.maketrans("șțȘȚ", "şţŞŢ")


def to_cp1258_form(text):
    """Vietnamese as windows-1258 writes it: vowels with circumflex, breve or
    horn are whole characters, tone marks follow as combining marks."""
    out = []
    for ch in text:
        try:
            ch.encode("cp1258")
            out.append(ch)
            continue
        except UnicodeEncodeError:
            pass
        parts = unicodedata.normalize("NFD", ch)
        base, marks = parts[0], list(parts[1:])
        while marks:
            joined = unicodedata.normalize("NFC", base + marks[0])
            try:
                joined.encode("cp1258")
            except UnicodeEncodeError:
                break
            if len(joined) != 1:
                break
            base = joined
            marks.pop(0)
        out.append(base + "".join(marks))
    return "".join(out)
