/*
 * Builds benchmark texts of an exact byte size by drawing words, punctuation and code statements
 * at random until the size is reached. make_corpus maps the kind to a Language for comments, to
 * one for prose, or to neither, then appends whole functions or whole paragraphs, cuts the result
 * to length and mends a character split by the cut. A Language carries a word function and its
 * punctuation, so phrase and append_paragraph need no cases per language beyond capitals. One
 * Random is passed by reference through the helpers, so an added or dropped draw shifts what comes
 * after it.
 */
#include "bench/corpus/corpus.h"

#include <array>
#include <string>
#include <utility>

namespace quorvane::bench {
namespace {

// splitmix64: tiny, fast, and the same on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // The state moves by a fixed odd step and wraps modulo 2^64, so it passes through every 64-bit
  // value before repeating; the shifts and multiplications only scramble the copy that is
  // returned.
  std::uint64_t next() noexcept {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be zero. The remainder favours small results slightly, by an
  // amount that does not matter for n this small.
  std::size_t below(std::size_t n) noexcept { return static_cast<std::size_t>(next() % n); }
  // The collection must not be empty. The reference points into the caller's array, which here is
  // a constant table.
  template <class Array>
  const auto& pick(const Array& items) noexcept {
    return items[below(std::size(items))];
  }

 private:
  std::uint64_t state_;
};

// ASCII only, since ascii_code is built from these. The number of entries enters the remainder in
// below, so adding a word changes the generated texts well beyond the places where it appears.
constexpr std::array<std::string_view, 24> identifiers = {
    "player", "score",  "round",   "timer",    "weapon", "health", "target", "menu",
    "item",   "count",  "index",   "message",  "team",   "bonus",  "level",  "speed",
    "admin",  "access", "command", "settings", "result", "value",  "origin", "vote"};

constexpr std::array<std::string_view, 12> natives = {"format",   "copy",     "strlen",     "print",
                                                      "set_task", "get_time", "random_num", "clamp",
                                                      "equal",    "contain",  "num_to_str", "str_to_num"};

// Every word starts with a lower-case two-byte Cyrillic letter, which capitalise_cyrillic depends
// on. detect_bench also converts this text to single-byte Cyrillic code pages and throws on a
// character they lack.
constexpr std::array<std::string_view, 56> russian_words = {
    "игрок",         "сервер",  "команда",    "раунд", "оружие",    "настройка", "значение", "проверка",
    "вызов",         "функция", "переменная", "меню",  "сообщение", "время",     "счёт",     "карта",
    "администратор", "доступ",  "права",      "очки",  "уровень",   "награда",   "ошибка",   "файл",
    "строка",        "начало",  "конец",      "новый", "старый",    "если",      "когда",    "затем",
    "после",         "перед",   "нужно",      "можно", "нельзя",    "всегда",    "каждый",   "первый",
    "последний",     "этот",    "для",        "при",   "без",       "над",       "под",      "и",
    "или",           "но",      "не",         "в",     "на",        "с",         "по",       "список"};

constexpr std::array<std::string_view, 64> chinese_words = {
    "玩家",   "服务器", "命令", "回合", "武器", "设置",   "数值", "检查", "调用", "函数", "变量",
    "菜单",   "消息",   "时间", "分数", "地图", "管理员", "权限", "等级", "奖励", "错误", "文件",
    "字符串", "开始",   "结束", "新的", "旧的", "如果",   "当",   "然后", "之后", "之前", "需要",
    "可以",   "不能",   "总是", "每个", "第一", "最后",   "这个", "为了", "没有", "列表", "队伍",
    "生命",   "速度",   "目标", "投票", "我们", "他们",   "已经", "正在", "游戏", "插件", "配置",
    "显示",   "保存",   "的",   "了",   "在",   "是",     "和",   "把",   "给"};

constexpr std::array<std::string_view, 32> kanji_words = {
    "設定", "値",   "確認", "関数", "変数", "時間", "地図", "管理者", "権限", "報酬", "文字列",
    "開始", "終了", "最初", "最後", "武器", "体力", "得点", "投票",   "一覧", "表示", "送信",
    "受信", "接続", "切断", "保存", "読込", "回数", "全員", "自分",   "相手", "画面"};

constexpr std::array<std::string_view, 16> katakana_words = {
    "サーバー", "プレイヤー", "コマンド", "メニュー",   "メッセージ", "ファイル", "チーム", "ボーナス",
    "レベル",   "スピード",   "アクセス", "ターゲット", "ラウンド",   "マップ",   "エラー", "リスト"};

constexpr std::array<std::string_view, 10> japanese_particles = {"は", "が", "を", "に",   "の",
                                                                 "で", "と", "も", "から", "まで"};

constexpr std::array<std::string_view, 8> japanese_endings = {"します", "しました", "できます", "ありません",
                                                              "です",   "でした",   "なります", "ください"};

constexpr std::array<std::string_view, 32> korean_words = {
    "플레이어", "서버", "명령", "라운드", "무기",   "설정", "값",   "확인", "함수", "변수",    "메뉴",
    "메시지",   "시간", "점수", "지도",   "관리자", "권한", "보상", "오류", "파일", "문자열",  "시작",
    "끝",       "팀",   "체력", "속도",   "목표",   "투표", "목록", "화면", "게임", "플러그인"};

constexpr std::array<std::string_view, 10> korean_particles = {"은", "는", "이", "가", "을",
                                                               "를", "에", "의", "로", "와"};

constexpr std::array<std::string_view, 6> korean_endings = {"합니다",   "했습니다", "입니다",
                                                            "없습니다", "됩니다",   "하세요"};

std::string identifier(Random& random) {
  std::string name(random.pick(identifiers));
  // One name in three gets a second part, drawn independently, so player_player can occur.
  if (random.below(3) == 0) {
    name += '_';
    name += random.pick(identifiers);
  }
  return name;
}

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t code_point) {
  // Surrogates are not filtered out here; the ranges and constants the callers pass stay clear of
  // U+D800 to U+DFFF.
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    // For и, U+0438, 0x438 >> 6 is 0x10 and gives D0, and the low six bits, 0x38, give B8.
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    // U+1F600 gives F0 9F 98 80: the top bits are 0, then come 0x1F, 0x18 and 0 in groups of six.
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// Code points drawn evenly from [first, last], so a text reaches beyond its word list.
std::string random_characters(Random& random, char32_t first, char32_t last, std::size_t count) {
  std::string text;
  // The + 1 makes last reachable: for 0x1F3FB to 0x1F3FF the draw is below(5), 0 to 4. first must
  // not exceed last.
  for (std::size_t k = 0; k < count; ++k)
    append_utf8(text, first + static_cast<char32_t>(random.below(last - first + 1)));
  return text;
}

std::string russian_word(Random& random) {
  return std::string(random.pick(russian_words));
}

// Common words, and now and then one or two ideographs from the whole unified block.
std::string chinese_word(Random& random) {
  if (random.below(6) == 0) return random_characters(random, 0x4E00, 0x9FA5, 1 + random.below(2));
  return std::string(random.pick(chinese_words));
}

// A noun in kanji or katakana with its particle, or hiragana filler.
std::string japanese_word(Random& random) {
  switch (random.below(5)) {
    case 0:
      return std::string(random.pick(katakana_words)) + std::string(random.pick(japanese_particles));
    case 1:
      return random_characters(random, 0x3042, 0x3093, 2 + random.below(3));
    case 2:
      return std::string(random.pick(japanese_endings));
    // Draws 3 and 4 both land here, so two words in five are a kanji noun.
    default:
      return std::string(random.pick(kanji_words)) + std::string(random.pick(japanese_particles));
  }
}

// A noun with its particle, or a word of random syllables from the whole Hangul block.
std::string korean_word(Random& random) {
  switch (random.below(4)) {
    case 0:
      return random_characters(random, 0xAC00, 0xD7A3, 2 + random.below(2));
    case 1:
      return std::string(random.pick(korean_endings));
    // Draws 2 and 3 both land here, so half the words are a listed noun with a particle.
    default:
      return std::string(random.pick(korean_words)) + std::string(random.pick(korean_particles));
  }
}

// Pictographs with, now and then, a skin tone, a joined second one or a flag: all four-byte
// sequences but the joiner and the variation selector.
std::string emoji_run(Random& random) {
  static constexpr std::array<std::pair<char32_t, char32_t>, 4> kBlocks = {
      {{0x1F600, 0x1F64F}, {0x1F300, 0x1F5FF}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}}};
  std::string run;
  const std::size_t count = 1 + random.below(3);
  for (std::size_t k = 0; k < count; ++k) {
    // The block is drawn first, so each has the same chance whatever its size: a code point among
    // the 80 of the first block comes up 9.6 times as often as one among the 768 of the second.
    const auto& [first, last] = random.pick(kBlocks);
    run += random_characters(random, first, last, 1);
    // Draws 4 to 7 add nothing, so half the pictographs stand alone.
    switch (random.below(8)) {
      // The tone follows whichever pictograph was drawn, so the pair need not be one that fonts
      // combine.
      case 0:
        run += random_characters(random, 0x1F3FB, 0x1F3FF, 1);
        break;
      case 1:
        append_utf8(run, 0x200D);
        run += random_characters(random, 0x1F680, 0x1F6FF, 1);
        break;
      case 2:
        append_utf8(run, 0xFE0F);
        break;
      case 3:
        // Two regional indicators out of 26, so the pair need not name an existing flag.
        run += random_characters(random, 0x1F1E6, 0x1F1FF, 2);
        break;
      default:
        break;
    }
  }
  return run;
}

std::string emoji_word(Random& random) {
  if (random.below(2) == 0) return emoji_run(random);
  return std::string(random.pick(identifiers));
}

// How a language's text is put together from its words.
struct Language {
  std::string (*word)(Random&);
  std::string_view space;
  std::string_view comma;
  std::string_view full_stop;
  std::string_view question_mark;
  std::string_view sentence_gap;
  bool capitalised;  // Cyrillic: the first letter of a sentence is upper case
};

constexpr Language kRussian{russian_word, " ", ", ", ".", "?", " ", true};
// With an empty space, words run together and are broken only where phrase draws a comma.
constexpr Language kChinese{chinese_word, "", "\xEF\xBC\x8C", "\xE3\x80\x82", "\xEF\xBC\x9F", "", false};
constexpr Language kJapanese{japanese_word, "", "\xE3\x80\x81", "\xE3\x80\x82", "\xEF\xBC\x9F", "", false};
constexpr Language kKorean{korean_word, " ", ", ", ".", "?", " ", false};
constexpr Language kEmoji{emoji_word, " ", ", ", "!", "?", " ", false};

std::string phrase(Random& random, const Language& language, std::size_t words) {
  std::string text;
  for (std::size_t k = 0; k < words; ++k) {
    // Separators go only between words. The comma, one draw in eight, replaces the space, which is
    // why the spaced languages keep a trailing space inside their comma.
    if (k > 0) text += random.below(8) == 0 ? language.comma : language.space;
    text += language.word(random);
  }
  return text;
}

// Lines are drawn independently, so opening and closing braces need not balance: the result
// resembles code without being a valid program.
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

// Comments and strings in a language; 19% of the body lines make about 15% of all lines.
std::string commented_code_line(Random& random, const Language& language) {
  if (random.below(2) == 0) return "// " + phrase(random, language, 3 + random.below(8));
  return "print(\"" + phrase(random, language, 2 + random.below(6)) + ": %d\", " + identifier(random) + ");";
}

void append_function(Random& random, const Language* comments, std::string& out) {
  out += random.below(2) == 0 ? "public " : "stock ";
  out += identifier(random) + "_" + identifier(random) + "(id, " + identifier(random) + ")\n{\n";
  // 4 to 19 lines, 11.5 on average, beside four fixed ones: the header, two braces and a blank
  // line. With 19% of the body commented that is about 2.2 lines in 15.5, or 14%.
  const std::size_t lines = 4 + random.below(16);
  for (std::size_t k = 0; k < lines; ++k) {
    out += '\t';
    if (random.below(4) == 0) out += '\t';
    // With null comments the && stops before the draw and before the dereference, so plain code
    // uses up fewer random numbers than commented code.
    out += comments != nullptr && random.below(100) < 19 ? commented_code_line(random, *comments)
                                                         : code_statement(random);
    out += '\n';
  }
  out += "}\n\n";
}

// Capitalises the first letter: Cyrillic а..п and р..я are two bytes each.
void capitalise_cyrillic(std::string& sentence) {
  // The sentence needs at least two bytes. The cast matters because char may be signed, and a byte
  // such as 0xB8 would then be negative and fail the comparison with 0xB0.
  const auto first = static_cast<unsigned char>(sentence[1]);
  if (sentence[0] == '\xD0' && first >= 0xB0) {
    // и, D0 B8, becomes И, D0 98.
    sentence[1] = static_cast<char>(first - 0x20);
  } else if (sentence[0] == '\xD1' && first <= 0x8F) {
    // The capitals of р to я sit under the other lead byte: с, D1 81, becomes С, D0 A1. ё, D1 91,
    // is above the limit and stays as it is.
    sentence[0] = '\xD0';
    sentence[1] = static_cast<char>(first + 0x20);
  }
}

void append_paragraph(Random& random, const Language& language, std::string& out) {
  const std::size_t sentences = 2 + random.below(6);
  std::string line;
  for (std::size_t k = 0; k < sentences; ++k) {
    std::string sentence = phrase(random, language, 4 + random.below(10));
    sentence += random.below(6) == 0 ? language.question_mark : language.full_stop;
    if (language.capitalised) capitalise_cyrillic(sentence);
    // Tested so that a line begun after a break does not start with the gap.
    if (!line.empty()) line += language.sentence_gap;
    line += sentence;
    // Counts bytes, not characters: 120 is about 60 Cyrillic letters or 40 Chinese ones. The check
    // follows a whole sentence, so lines run past the limit and no sentence is split.
    if (line.size() > 120) {
      out += line + '\n';
      line.clear();
    }
  }
  // If the last sentence has just ended its line, line is empty here and two blank lines follow
  // the paragraph instead of one.
  out += line + "\n\n";
}

// Replaces a sequence cut by the end of the text with spaces.
void mend_cut_tail(std::string& text) {
  std::size_t start = text.size();
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  // Nothing to mend in an empty text; this also keeps start - 1 from wrapping below.
  if (start == 0) return;
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  // The lead byte tells how long the sequence should be. A text ending in E4 B8 needs 3 bytes and
  // has 2, so both become spaces; putting in as many as are taken out keeps the size exact.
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
    case CorpusKind::chinese_source:
      return "chinese_source";
    case CorpusKind::chinese_prose:
      return "chinese_prose";
    case CorpusKind::japanese_prose:
      return "japanese_prose";
    case CorpusKind::korean_prose:
      return "korean_prose";
    case CorpusKind::emoji_text:
      return "emoji_text";
  }
  // Reached only by a value outside the enumerators. Having no default in the switch lets
  // compilers warn when a new kind is left out.
  return "unknown";
}

std::optional<CorpusKind> corpus_kind_from_name(std::string_view name) noexcept {
  // Compares whole names, case included. A new kind is found only once it is in all_corpus_kinds
  // and has its own name in to_string.
  for (CorpusKind kind : all_corpus_kinds) {
    if (to_string(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string make_corpus(CorpusKind kind, std::size_t bytes, std::uint32_t seed) {
  // The constant does not fit in 32 bits, so the product is computed in 64. Adding the kind starts
  // each kind from a different state under the same seed.
  Random random(seed * 0x100000001B3u + static_cast<std::uint64_t>(kind));
  std::string text;
  // The spare room is for the last function or paragraph, which usually runs past the requested
  // size; a longer one would just reallocate.
  text.reserve(bytes + 4096);
  // At most one of the two pointers is set. Both null means code without commented lines, and a
  // set prose pointer selects paragraphs.
  const auto [code_comments, prose] = [kind]() -> std::pair<const Language*, const Language*> {
    switch (kind) {
      case CorpusKind::ascii_code:
        return {nullptr, nullptr};
      case CorpusKind::plugin_source:
        return {&kRussian, nullptr};
      case CorpusKind::cyrillic_prose:
        return {nullptr, &kRussian};
      case CorpusKind::chinese_source:
        return {&kChinese, nullptr};
      case CorpusKind::chinese_prose:
        return {nullptr, &kChinese};
      case CorpusKind::japanese_prose:
        return {nullptr, &kJapanese};
      case CorpusKind::korean_prose:
        return {nullptr, &kKorean};
      case CorpusKind::emoji_text:
        return {nullptr, &kEmoji};
    }
    return {nullptr, nullptr};
  }();
  if (prose == nullptr) text += "#include <core>\n#include <string>\n\n";
  // Only whole units are appended, so the loop ends at or above the requested size and the resize
  // below can only cut, never pad with null bytes. For zero bytes the result is empty.
  while (text.size() < bytes) {
    if (prose != nullptr) {
      append_paragraph(random, *prose, text);
    } else {
      append_function(random, code_comments, text);
    }
  }
  text.resize(bytes);
  // Has to follow the resize, which cuts at a byte count and may split a character.
  mend_cut_tail(text);
  return text;
}

}  // namespace quorvane::bench
