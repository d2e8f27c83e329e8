/*
 * Generates the benchmark texts from fixed word lists and a small seeded random generator.
 * make_corpus seeds one Random and passes it by reference through all the helpers, so each draw
 * shifts what follows: adding, removing or reordering a draw or a list entry changes the corpora.
 * Whole functions or paragraphs are appended until the text is long enough, then it is cut to the
 * exact size and a split character at the end is turned into spaces. The names of the corpus kinds
 * are converted both ways here as well.
 */
#include "bench/corpus/corpus.h"

#include <array>
#include <string>

namespace quorvane::bench {
namespace {

// splitmix64: tiny, fast, and the same on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() noexcept {
    // Unsigned arithmetic wraps modulo 2^64, which the generator relies on here and in the
    // multiplications below.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be 0, as that would divide by zero. The slight bias of the
  // remainder is negligible for the small ranges used here.
  std::size_t below(std::size_t n) noexcept { return static_cast<std::size_t>(next() % n); }
  // Returns a reference into the list itself, which must not be empty.
  template <class Array>
  const auto& pick(const Array& items) noexcept {
    return items[below(std::size(items))];
  }

 private:
  std::uint64_t state_;
};

constexpr std::array<std::string_view, 24> identifiers = {
    "player", "score",  "round",   "timer",    "weapon", "health", "target", "menu",
    "item",   "count",  "index",   "message",  "team",   "bonus",  "level",  "speed",
    "admin",  "access", "command", "settings", "result", "value",  "origin", "vote"};

constexpr std::array<std::string_view, 12> natives = {"format",   "copy",     "strlen",     "print",
                                                      "set_task", "get_time", "random_num", "clamp",
                                                      "equal",    "contain",  "num_to_str", "str_to_num"};

// Every word starts with a lowercase two-byte Cyrillic letter; append_paragraph depends on that to
// capitalise a sentence.
constexpr std::array<std::string_view, 56> russian_words = {
    "игрок",         "сервер",  "команда",    "раунд", "оружие",    "настройка", "значение", "проверка",
    "вызов",         "функция", "переменная", "меню",  "сообщение", "время",     "счёт",     "карта",
    "администратор", "доступ",  "права",      "очки",  "уровень",   "награда",   "ошибка",   "файл",
    "строка",        "начало",  "конец",      "новый", "старый",    "если",      "когда",    "затем",
    "после",         "перед",   "нужно",      "можно", "нельзя",    "всегда",    "каждый",   "первый",
    "последний",     "этот",    "для",        "при",   "без",       "над",       "под",      "и",
    "или",           "но",      "не",         "в",     "на",        "с",         "по",       "список"};

std::string identifier(Random& random) {
  std::string name(random.pick(identifiers));
  // One name in three gets a second part, as in "player_score"; both parts may be the same word.
  if (random.below(3) == 0) {
    name += '_';
    name += random.pick(identifiers);
  }
  return name;
}

std::string russian_phrase(Random& random, std::size_t words) {
  std::string phrase;
  for (std::size_t k = 0; k < words; ++k) {
    // No separator before the first word; after that about one in eight is a comma.
    if (k > 0) phrase += random.below(8) == 0 ? ", " : " ";
    phrase += random.pick(russian_words);
  }
  return phrase;
}

// Returns one line without indent or line break. Opening and closing braces are drawn
// independently, so they need not balance: the text looks like code but is not meant to compile.
std::string code_statement(Random& random) {
  switch (random.below(8)) {
    case 0:
      return "new " + identifier(random) + " = " + std::to_string(random.below(1000)) + ";";
    case 1:
      return identifier(random) + " += " + identifier(random) + " * " + std::to_string(random.below(16)) +
             ";";
    case 2:
      return std::string(random.pick(natives)) + "(" + identifier(random) + ", " + identifier(random) + ", " +
             std::to_string(random.below(64)) + ");";
    case 3:
      return "if (" + identifier(random) + " > " + std::to_string(random.below(100)) + " && " +
             identifier(random) + "[id] != 0) {";
    case 4:
      return "for (new i = 0; i < MAX_" + identifier(random) + "; i++) {";
    case 5:
      return "}";
    case 6:
      return "return " + identifier(random) + ";";
    default:
      return std::string(random.pick(natives)) + "(\"" + identifier(random) + ": %d\", " +
             identifier(random) + ");";
  }
}

// Russian comments and strings; 19% of the body lines make about 15% of all lines.
std::string russian_code_line(Random& random) {
  // Half are comments of 3 to 10 words, the rest print calls with 2 to 7.
  if (random.below(2) == 0) return "// " + russian_phrase(random, 3 + random.below(8));
  return "print(\"" + russian_phrase(random, 2 + random.below(6)) + ": %d\", " + identifier(random) + ");";
}

void append_function(Random& random, bool with_russian, std::string& out) {
  out += random.below(2) == 0 ? "public " : "stock ";
  out += identifier(random) + "_" + identifier(random) + "(id, " + identifier(random) + ")\n{\n";
  const std::size_t lines = 4 + random.below(16);
  for (std::size_t k = 0; k < lines; ++k) {
    out += '\t';
    if (random.below(4) == 0) out += '\t';
    // A body averages 11.5 lines, and the signature, two braces and blank line add 4, so 0.19 *
    // 11.5 / 15.5 gives about 14% Russian lines. Without Russian the percentage is not drawn at
    // all.
    out += with_russian && random.below(100) < 19 ? russian_code_line(random) : code_statement(random);
    out += '\n';
  }
  out += "}\n\n";
}

void append_paragraph(Random& random, std::string& out) {
  const std::size_t sentences = 2 + random.below(6);
  std::string line;
  for (std::size_t k = 0; k < sentences; ++k) {
    std::string sentence = russian_phrase(random, 4 + random.below(10));
    sentence += random.below(6) == 0 ? "?" : ".";
    // Capitalise the first letter: Cyrillic а..п and р..я are two bytes each.
    const auto first = static_cast<unsigned char>(sentence[1]);
    // In UTF-8 the capitals А..Я run from D0 90 to D0 AF. The letters а..п (D0 B0..BF) only need
    // 0x20 taken off the second byte, while р..я start with D1 and need both bytes changed: с, D1
    // 81, becomes С, D0 A1.
    if (sentence[0] == '\xD0' && first >= 0xB0) {
      sentence[1] = static_cast<char>(first - 0x20);
    } else if (sentence[0] == '\xD1' && first <= 0x8F) {
      sentence[0] = '\xD0';
      sentence[1] = static_cast<char>(first + 0x20);
    }
    if (!line.empty()) line += ' ';
    line += sentence;
    // Counted in bytes, so about 60 Cyrillic letters. The check comes after a whole sentence, so
    // lines run past the limit.
    if (line.size() > 120) {
      out += line + '\n';
      line.clear();
    }
  }
  out += line + "\n\n";
}

// Replaces a sequence cut by the end of the text with spaces.
void mend_cut_tail(std::string& text) {
  // Steps back over continuation bytes (10xxxxxx) until start - 1 is the lead byte of the last
  // character.
  std::size_t start = text.size();
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  if (start == 0) return;
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  // The lead byte tells how long the character should be. A text ending in a lone D0 has 1 byte of
  // 2, so that byte becomes a space; the total size does not change.
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (text.size() - (start - 1) < length)
    text.replace(start - 1, std::string::npos, text.size() - (start - 1), ' ');
}

}  // namespace

std::string_view to_string(CorpusKind kind) noexcept {
  switch (kind) {
    case CorpusKind::ascii_code:
      return "ascii_code";
    case CorpusKind::plugin_source:
      return "plugin_source";
    case CorpusKind::cyrillic_prose:
      return "cyrillic_prose";
  }
  return "unknown";
}

std::optional<CorpusKind> corpus_kind_from_name(std::string_view name) noexcept {
  // Compares with to_string, so a kind missing from all_corpus_kinds cannot be found by name. The
  // match is exact, including case.
  for (CorpusKind kind : all_corpus_kinds) {
    if (to_string(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string make_corpus(CorpusKind kind, std::size_t bytes, std::uint32_t seed) {
  // The constant needs 64 bits, so the product is computed in 64 bits. Adding the kind gives each
  // corpus its own sequence under the same seed.
  Random random(seed * 0x100000001B3u + static_cast<std::uint64_t>(kind));
  std::string text;
  // The slack is for the last piece, which usually runs past `bytes`; a longer one only costs a
  // reallocation.
  text.reserve(bytes + 4096);
  if (kind != CorpusKind::cyrillic_prose) text += "#include <core>\n#include <string>\n\n";
  while (text.size() < bytes) {
    if (kind == CorpusKind::cyrillic_prose) {
      append_paragraph(random, text);
    } else {
      append_function(random, kind == CorpusKind::plugin_source, text);
    }
  }
  // Cuts the overshoot, and the include lines too if `bytes` is smaller than they are. It has to
  // precede mend_cut_tail, since this cut is what can split a character.
  text.resize(bytes);
  mend_cut_tail(text);
  return text;
}

}  // namespace quorvane::bench
