#!/usr/bin/env python3
"""Writes tests/fixtures/encodings/: for each encoding a short plugin script
in a language the encoding serves (NAME.sma) and the text it holds, in UTF-8
(NAME.expected).

The scripts are encoded by the system's iconv. The expected texts are the
scripts decoded again, by ICU's uconv for the multi-byte encodings and by
iconv for the code pages; windows-1258 is decoded byte by byte, because
iconv joins its combining marks to the letter before.

Usage: scripts/make_encoding_fixtures.py
"""
import codecs
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
OUT = ROOT / "tests" / "fixtures" / "encodings"


def script(comment: str, name: str, message: str, author: str = "Talviro") -> str:
    return (
        "#include <amxmodx>\n"
        "\n"
        f"// {comment}\n"
        "public plugin_init()\n"
        "{\n"
        f'\tregister_plugin("{name}", "1.0", "{author}")\n'
        "}\n"
        "\n"
        "public client_putinserver(id)\n"
        "{\n"
        f'\tclient_print(id, print_chat, "{message}")\n'
        "}\n"
    )


# WHATWG name, iconv's name, uconv's name (multi-byte only), text, line breaks.
FIXTURES = [
    ("windows-1250", "CP1250", None,
     script("Wtyczka powitalna: pokazuje wiadomość po wejściu gracza", "Powitanie",
            "Witaj na serwerze! Życzymy miłej gry, źdźbło łąki."), "\r\n"),
    ("windows-1251", "CP1251", None,
     script("Плагин приветствия: показывает сообщение при входе игрока", "Приветствие",
            "Добро пожаловать на сервер! Съешь ещё этих мягких булок."), "\r\n"),
    ("windows-1252", "CP1252", None,
     script("Begrüßung beim Betreten des Servers © 2009 — Straße, Größe, Ærø", "Begrüßung",
            "Willkommen auf dem Server! Viel Spaß, ça va?"), "\n"),
    ("windows-1253", "CP1253", None,
     script("Πρόσθετο καλωσορίσματος: δείχνει μήνυμα στην είσοδο του παίκτη", "Καλωσόρισμα",
            "Καλώς ήρθατε στον διακομιστή!"), "\r\n"),
    ("windows-1254", "CP1254", None,
     script("Oyuncu girişinde karşılama mesajı gösterir", "Karşılama",
            "Sunucuya hoş geldiniz! Iğdır'dan selamlar, çok güzel."), "\r\n"),
    ("windows-1255", "CP1255", None,
     script("תוסף ברכה: מציג הודעה כששחקן נכנס", "ברכה", "ברוכים הבאים לשרת!"), "\r\n"),
    ("windows-1256", "CP1256", None,
     script("إضافة ترحيب: تعرض رسالة عند دخول اللاعب", "ترحيب", "مرحبا بك في الخادم!"), "\n"),
    ("windows-1257", "CP1257", None,
     script("Pasisveikinimo įskiepis: rodo žinutę žaidėjui prisijungus", "Sveikinimas",
            "Sveiki atvykę į serverį! Laipni lūdzam, draugi."), "\r\n"),
    ("windows-1258", "CP1258", None,
     script("Plugin chào mừng: hiển thị thông báo khi người chơi vào", "Chào mừng",
            "Chào mừng bạn đến với máy chủ!"), "\r\n"),
    ("windows-874", "CP874", None,
     script("ปลั๊กอินต้อนรับ: แสดงข้อความเมื่อผู้เล่นเข้าเซิร์ฟเวอร์", "ต้อนรับ",
            "ยินดีต้อนรับสู่เซิร์ฟเวอร์! ขอให้สนุกกับเกมนะครับ"), "\r\n"),
    ("KOI8-R", "KOI8-R", None,
     script("Старый плагин: приветствие игрока при входе", "Приветствие",
            "Здравствуй, боец! Ёлка зажглась."), "\n"),
    ("KOI8-U", "KOI8-U", None,
     script("Плагін привітання: показує повідомлення гравцеві", "Привітання",
            "Ласкаво просимо на сервер! Ґанок, їжак, єнот."), "\n"),
    ("IBM866", "IBM866", None,
     script("Плагин из DOS-эпохи: приветствие игрока", "Приветствие",
            "Добро пожаловать, солдат! Ёж."), "\r\n"),
    ("ISO-8859-1", "ISO-8859-1", None,
     script("Bienvenue sur le serveur ! Ça marche, où ? Größe", "Accueil", "Bonne partie, l'équipe!"), "\r\n"),
    ("ISO-8859-2", "ISO-8859-2", None,
     script("Wtyczka powitalna: żółć, źdźbło", "Powitanie", "Vítejte na serveru! Příliš žluťoučký kůň."), "\r\n"),
    ("ISO-8859-4", "ISO-8859-4", None,
     script("Sveiki atvykę į serverį", "Sveikinimas", "Laipni lūdzam, ķēniņš!"), "\n"),
    ("ISO-8859-5", "ISO-8859-5", None,
     script("Плагин приветствия: показывает сообщение", "Приветствие", "Добро пожаловать! Ёж."), "\r\n"),
    ("ISO-8859-7", "ISO-8859-7", None,
     script("Πρόσθετο καλωσορίσματος", "Καλωσόρισμα", "Καλώς ήρθατε στον διακομιστή!"), "\r\n"),
    ("ISO-8859-9", "ISO-8859-9", None,
     script("Oyuncu girişinde karşılama mesajı", "Karşılama", "Sunucuya hoş geldiniz! Iğdır, çok güzel."), "\n"),
    ("ISO-8859-13", "ISO-8859-13", None,
     script("Pasisveikinimo įskiepis", "Sveikinimas", "Sveiki atvykę! Laipni lūdzam, draugi. Zażółć."), "\r\n"),
    ("ISO-8859-15", "ISO-8859-15", None,
     script("Bienvenue, œuvre à 5 €", "Accueil", "Šárka, Žan, Œdipe et Ÿvonne!"), "\r\n"),
    ("gb18030", "GB18030", "gb18030",
     script("欢迎插件：玩家进入时显示消息", "欢迎", "欢迎来到服务器！祝你玩得开心。"), "\r\n"),
    ("Big5", "CP950", "windows-950-2000",
     script("歡迎插件：玩家進入時顯示訊息", "歡迎", "歡迎來到伺服器！祝你玩得開心。"), "\r\n"),
    ("Shift_JIS", "CP932", "ibm-943_P15A-2003",
     script("ウェルカムプラグイン：プレイヤー参加時にメッセージを表示", "歓迎",
            "サーバーへようこそ！楽しんでください。"), "\r\n"),
    ("EUC-KR", "CP949", "windows-949-2000",
     script("환영 플러그인: 플레이어 접속 시 메시지 표시", "환영", "서버에 오신 것을 환영합니다!"), "\n"),
]


def run(command: list[str], data: bytes) -> bytes:
    return subprocess.run(command, input=data, capture_output=True, check=True).stdout


def write(name: str, data: bytes, expected: str) -> None:
    (OUT / f"{name}.sma").write_bytes(data)
    (OUT / f"{name}.expected").write_bytes(expected.encode("utf-8"))


def main() -> None:
    OUT.mkdir(parents=True, exist_ok=True)
    for name, iconv_name, uconv_name, text, breaks in FIXTURES:
        data = run(["iconv", "-f", "UTF-8", "-t", iconv_name], text.replace("\n", breaks).encode("utf-8"))
        if uconv_name:
            expected = run(["uconv", "--callback", "stop", "-f", uconv_name, "-t", "UTF-8"], data)
        elif iconv_name == "CP1258":
            expected = codecs.decode(data, "cp1258").encode("utf-8")
        else:
            expected = run(["iconv", "-f", iconv_name, "-t", "UTF-8"], data)
        write(name, data, expected.decode("utf-8"))

    # A windows-1251 script with a byte that the page leaves undefined (0x98)
    # inside a string on line 11.
    russian = dict((f[0], f) for f in FIXTURES)["windows-1251"][3].replace("\n", "\r\n")
    data = run(["iconv", "-f", "UTF-8", "-t", "CP1251"], russian.encode("utf-8"))
    data = data.replace(b"\xe5\xf0\xe2\xe5\xf0!", b"\xe5\xf0\xe2\xe5\xf0\x98!")
    (OUT / "windows-1251-undefined-byte.sma").write_bytes(data)

    # Scripts that start with a UTF-16 byte-order mark.
    text = russian.replace("Приветствие", "Приветствие 😀")
    write("utf-16le-mark", b"\xff\xfe" + text.encode("utf-16-le"), text)
    write("utf-16be-mark", b"\xfe\xff" + text.encode("utf-16-be"), text)


if __name__ == "__main__":
    main()
