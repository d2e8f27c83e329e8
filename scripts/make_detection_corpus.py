#!/usr/bin/env python3
"""Writes a corpus of short plugin scripts in each legacy code page, for the
accuracy benchmark of detection (bench/detect/run_accuracy.py).

Comments and strings are in a language the page serves: words drawn from
Debian's hunspell word lists (scripts/deps.sh stats), or, for Chinese and
Japanese, which have none, from phrases written here. Many files hold only a
few non-ASCII bytes: one or two symbols, a single word, a short sentence; the
rest hold longer texts. Each file's true encoding goes into manifest.tsv.

Usage: scripts/make_detection_corpus.py OUTPUT_DIR [FILES_PER_PAGE] [SEED]
"""

import pathlib
import random
import sys
import unicodedata

from page_forms import ROMANIAN_CEDILLA, to_cp1258_form

DICTIONARIES = pathlib.Path("/usr/share/hunspell")

# WHATWG name, Python codec, languages (hunspell dictionary or phrase set)
PAGES = [
    ("windows-1250", "cp1250", ["pl_PL", "cs_CZ", "sk_SK", "hu_HU", "ro_RO", "hr_HR", "sl_SI"]),
    ("windows-1251", "cp1251", ["ru_RU", "uk_UA", "bg_BG", "be_BY"]),
    ("windows-1252", "cp1252", ["de_DE", "fr_FR", "es_ES", "it_IT", "pt_PT", "sv_SE"]),
    ("windows-1253", "cp1253", ["el_GR"]),
    ("windows-1254", "cp1254", ["tr_TR"]),
    ("windows-1255", "cp1255", ["he_IL"]),
    ("windows-1256", "cp1256", ["ar"]),
    ("windows-1257", "cp1257", ["lt_LT", "lv_LV", "et_EE"]),
    ("windows-1258", "cp1258", ["vi_VN"]),
    ("KOI8-R", "koi8_r", ["ru_RU"]),
    ("KOI8-U", "koi8_u", ["uk_UA"]),
    ("IBM866", "cp866", ["ru_RU"]),
    ("gb18030", "gb18030", ["zh_hans"]),
    ("Big5", "big5", ["zh_hant"]),
    ("Shift_JIS", "shift_jis", ["ja"]),
    ("EUC-KR", "euc_kr", ["ko_KR"]),
]

PHRASES = {
    "zh_hans": [
        "欢迎来到服务器", "祝你玩得开心", "插件已经加载", "管理员菜单", "你没有权限使用这个命令", "玩家已经被踢出",
        "地图将在三十秒后更换", "请输入正确的数字", "本插件用于显示欢迎信息", "每回合开始时给予玩家金钱",
        "这是一个简单的投票系统", "服务器将在五分钟后重启", "当前地图", "下一张地图", "你的分数", "击杀数",
        "死亡次数", "请不要使用作弊程序", "感谢你的支持", "设置已保存", "无法找到该玩家", "队伍已经满了",
        "作者", "版本", "说明", "注意", "禁止", "开始", "结束", "游戏", "武器", "商店",
    ],
    "zh_hant": [
        "歡迎來到伺服器", "祝你玩得開心", "插件已經載入", "管理員選單", "你沒有權限使用這個指令", "玩家已經被踢出",
        "地圖將在三十秒後更換", "請輸入正確的數字", "本插件用於顯示歡迎訊息", "每回合開始時給予玩家金錢",
        "這是一個簡單的投票系統", "伺服器將在五分鐘後重新啟動", "目前地圖", "下一張地圖", "你的分數", "擊殺數",
        "死亡次數", "請不要使用作弊程式", "感謝你的支持", "設定已儲存", "無法找到該玩家", "隊伍已經滿了",
        "作者", "版本", "說明", "注意", "禁止", "開始", "結束", "遊戲", "武器", "商店",
    ],
    "ja": [
        "サーバーへようこそ", "楽しんでください", "プラグインを読み込みました", "管理者メニュー",
        "このコマンドを使う権限がありません", "プレイヤーはキックされました", "三十秒後にマップが変わります",
        "正しい数字を入力してください", "ようこそメッセージを表示するプラグインです", "ラウンド開始時にお金を与えます",
        "簡単な投票システムです", "五分後にサーバーを再起動します", "現在のマップ", "次のマップ", "あなたのスコア",
        "キル数", "デス数", "チートを使わないでください", "ご協力ありがとうございます", "設定を保存しました",
        "プレイヤーが見つかりません", "チームは満員です", "作者", "説明", "注意", "開始", "終了", "武器", "お店",
    ],
}

SYMBOLS = ["©", "—", "«", "»", "µ", "¬", "°", "…", "±", "§", "®", "–", "·", "½", "№", "€", "™"]

AUTHORS = ["Talviro", "kvarz", "Mira", "Onyx", "zeta", "Borealis"]


def dictionary_words(name):
    aff = DICTIONARIES / f"{name}.aff"
    encoding = "utf-8"
    for line in aff.read_bytes().splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[0] == b"SET":
            encoding = fields[1].decode("ascii").lower()
    words = []
    for line in (DICTIONARIES / f"{name}.dic").read_bytes().decode(encoding, "replace").splitlines()[1:]:
        word = unicodedata.normalize("NFC", line.split("/")[0].split("\t")[0].strip())
        if 2 <= len(word) <= 14 and all(ch.isalpha() for ch in word):
            words.append(word)
    return words


def page_form(text, codec):
    if codec == "cp1258":
        text = to_cp1258_form(text)
    if codec == "cp1250":
        text = text.translate(ROMANIAN_CEDILLA)
    return text


def encodable(text, codec):
    try:
        text.encode(codec)
        return True
    except UnicodeEncodeError:
        return False


class Language:
    def __init__(self, name, codec):
        self.codec = codec
        if name in PHRASES:
            self.words = PHRASES[name]
        else:
            self.words = [w for w in (page_form(w, codec) for w in dictionary_words(name)) if encodable(w, codec)]
        self.rich = [w for w in self.words if any(ord(ch) > 127 for ch in w)] or self.words
        self.spaced = name not in PHRASES

    def sentence(self, rng, count):
        words = [rng.choice(self.rich if n == 0 or rng.random() < 0.5 else self.words) for n in range(count)]
        rng.shuffle(words)
        joiner = " " if self.spaced else "，"
        text = joiner.join(words)
        return text[0].upper() + text[1:] if self.spaced else text


def non_ascii_letters(text):
    return sum(1 for ch in text if ord(ch) > 127 and (ch.isalpha() or unicodedata.category(ch) == "Mn"))


def plugin(rng, comment, message, header_symbol, extra_lines):
    name = rng.choice(["Welcome", "AdminMenu", "MapVote", "Shop", "Stats", "Greeting", "Info"])
    lines = []
    if header_symbol:
        lines += ["/*", f" * {name} {header_symbol} {rng.randint(2005, 2020)} {rng.choice(AUTHORS)}", " */"]
    lines += ["#include <amxmodx>", "#include <amxmisc>", "", f'#define PLUGIN "{name}"', '#define VERSION "1.0"', ""]
    if comment:
        lines.append(f"// {comment}")
    lines += ["public plugin_init()", "{", f'\tregister_plugin(PLUGIN, VERSION, "{rng.choice(AUTHORS)}")',
              '\tregister_clcmd("say /info", "cmd_info")', "}", ""]
    for extra in extra_lines:
        lines.append(f"/* {extra} */")
    lines += ["public cmd_info(id)", "{"]
    if message:
        lines.append(f'\tclient_print(id, print_chat, "{message}")')
    lines += ["\treturn PLUGIN_HANDLED", "}", ""]
    return (rng.choice(["\r\n", "\n"])).join(lines)


def make_text(rng, language, kind):
    """The comment, message, header symbol and extra comment lines of one file."""
    if kind == "symbols":
        return "", "", rng.choice(SYMBOLS), []
    if kind == "word":
        word = rng.choice(language.rich)
        return (word, "", "", []) if rng.random() < 0.5 else ("", word, "", [])
    if kind == "sentence":
        return language.sentence(rng, rng.randint(2, 6)), language.sentence(rng, rng.randint(1, 3)), "", []
    extras = [language.sentence(rng, rng.randint(4, 10)) for _ in range(rng.randint(2, 5))]
    return language.sentence(rng, rng.randint(5, 10)), language.sentence(rng, rng.randint(3, 8)), "", extras


def main():
    output = pathlib.Path(sys.argv[1])
    per_page = int(sys.argv[2]) if len(sys.argv) > 2 else 120
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 8)
    output.mkdir(parents=True, exist_ok=True)
    manifest = ["file\tencoding\tletters"]
    kinds = ["symbols", "word", "word", "sentence", "sentence", "long", "long", "long"]
    for whatwg, codec, names in PAGES:
        languages = [Language(name, codec) for name in names]
        written = 0
        while written < per_page:
            kind = kinds[written % len(kinds)]
            text = make_text(rng, rng.choice(languages), kind)
            if kind == "symbols" and rng.random() < 0.3:
                text = ("", "", f"{rng.choice(SYMBOLS)} {rng.choice(SYMBOLS)}", [])
            source = plugin(rng, *text)
            if not encodable(source, codec):
                continue
            name = f"{whatwg}-{written:04d}.sma"
            (output / name).write_bytes(source.encode(codec))
            manifest.append(f"{name}\t{whatwg}\t{non_ascii_letters(source)}")
            written += 1
    (output / "manifest.tsv").write_text("\n".join(manifest) + "\n")


if __name__ == "__main__":
    main()
