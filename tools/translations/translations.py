#!/usr/bin/env python3
"""The program's translations: the catalogue of its Chinese source texts and the eight language packs.

Every text of the user interface is written in Simplified Chinese, in the layouts and in the code. This
tool finds them, keeps them in resources/translations/catalogue.tsv and keeps the packs in step with it:

  translations.py catalogue   write the catalogue from the sources
  translations.py sync        rewrite every pack from the catalogue, keeping the translations it has
                              (new texts get an empty translation for the translator to fill in)
  translations.py check       fail unless the catalogue matches the sources and every pack translates
                              every text of the catalogue, keeping its format specifiers, with every
                              plural form of the texts that show a count; and unless every window
                              title of the layouts is one the packs translate

Where a text goes:
  - texts of the program's own layouts, menus and named strings (resources/main/LAYOUT, SMENUEX, values)
    and of the toolkit's own documents (its edit menu and message box, platform/soui/sysres/XML) go to the
    unnamed context of the pack "lang:<code>" (resources/main/lang/<code>.xml);
  - texts of the shared layouts (the LAYOUTGLOBAL folders) go to the unnamed context of "LANGGLOBAL:<code>"
    (resources/main/LANGGLOBAL/<code>.xml), the texts the code translates to its context "text" there.
A layout text is looked up in its window's context first and then in the unnamed one, so the unnamed
contexts serve every window. The LANGGLOBAL packs also carry the named contexts "dlg_main", "dlg_option"
and "dlg_progress", which no window of the program uses today.

Code texts are the wide string literals (L"...") of app/, engine/ and the folders of share/ whose texts the
interface shows (CODE_FOLDERS) that hold Chinese characters, outside comments; narrow literals there are
log lines. KEEP_AS_WRITTEN lists the wide literals that are not
translated.

A text the code hands to TranslateCount shows a count: in every pack it has the plural forms of the pack's
language (PLURAL_FORMS, in the translator's order: English "%d file", then "%d files"), written as
  <message numerus="yes"><source>...</source><translation><numerusform>...</numerusform>...</translation>
Every other message has one translation.
"""

import argparse
import os
import re
import sys
import xml.etree.ElementTree as ET

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CATALOGUE = os.path.join(ROOT, "resources", "translations", "catalogue.tsv")

# code -> (guid of "lang:<code>", guid of "LANGGLOBAL:<code>")
PACKS = {
    "en": ("{20000000-6B94-4a81-9A55-C304FDD69D99}", "{00000000-6B94-4a81-9A55-C304FDD69D99}"),
    "es": ("{20000001-6B94-4a81-9A55-C304FDD69D99}", "{10000001-6B94-4a81-9A55-C304FDD69D99}"),
    "fr": ("{20000002-6B94-4a81-9A55-C304FDD69D99}", "{10000002-6B94-4a81-9A55-C304FDD69D99}"),
    "it": ("{20000003-6B94-4a81-9A55-C304FDD69D99}", "{10000003-6B94-4a81-9A55-C304FDD69D99}"),
    "ja": ("{20000004-6B94-4a81-9A55-C304FDD69D99}", "{10000004-6B94-4a81-9A55-C304FDD69D99}"),
    "ko": ("{20000005-6B94-4a81-9A55-C304FDD69D99}", "{10000005-6B94-4a81-9A55-C304FDD69D99}"),
    "pt": ("{20000006-6B94-4a81-9A55-C304FDD69D99}", "{10000006-6B94-4a81-9A55-C304FDD69D99}"),
    "zhTW": ("{20000007-6B94-4a81-9A55-C304FDD69D99}", "{10000007-6B94-4a81-9A55-C304FDD69D99}"),
}
PACK_TYPES = ("lang", "LANGGLOBAL")  # each one a folder of resources/main
GLOBAL_NAMED_CONTEXTS = ["text", "dlg_main", "dlg_option", "dlg_progress"]

# The number of plural forms of each pack's language, as the translator picks them (PluralFormOf).
PLURAL_FORMS = {"en": 2, "es": 2, "fr": 2, "it": 2, "pt": 2, "ja": 1, "ko": 1, "zhTW": 1}

# Wide literals that are shown as written in every language, or are not shown at all.
KEEP_AS_WRITTEN = {
    "简体中文", "繁體中文", "日本語",  # the languages' own names in the language menu
    "英文",  # compared with the translator's language name
    "微软雅黑",  # a font face
    "QQ音乐", "酷狗音乐",  # player names looked for in a failure reason
    "未知的错误，请联系客服",  # the account errors' fallback, shown as written
}

# English wordings that other parts of the program rely on.
FIXED_ENGLISH = {
    "版本号：v": "Version: v",
    "文件夹": "Folder",
    "邮件": "Email",
    "未知": "Unknown",
    "网络异常，请重新登录": "Network error, please log in again",
    "服务器json解析异常，请重新登录": "Json parse error from sever, please log in again",
    "用户信息返回异常，请重新登录": "Failed to retrieve user information, please log in again",
    "当前账号已达到最大的同时登录设备数":
        "The current account has reached the maximum number of devices that can log in at one time",
    "获取用户信息出现未知错误": "An unknown error occurred while retrieving user information",
    "无法同步用户信息": "Unable to synchronize user information",
}

# Window titles of the layouts that stand as written in every language: the program's name.
KEEP_TITLES = {"Delvora Data Recovery"}

# Where code texts are looked for; the rest of share/ writes Chinese only into error and log lines.
CODE_FOLDERS = ("app", "engine", "share/dialog", "share/filetype", "share/location", "share/names")

CHINESE = re.compile(r"[\u3400-\u9fff\uf900-\ufaff]")
FORMAT_SPEC = re.compile(r"%(?:%|[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|L|z|j|t|I64)?[diouxXeEfgGcCsSpn])")
LAYOUT_SKIP_ATTRIBUTES = {"font", "face"}
COUNT_CALL = re.compile(r'\bTranslateCount\s*\(\s*L"((?:[^"\\\n]|\\.)*)"')
LAYOUT_PLACES = [("lang", "resources/main/LAYOUT"), ("lang", "resources/main/SMENUEX"),
                 ("lang", "resources/main/values"), ("lang", "platform/soui/sysres/XML"),
                 ("LANGGLOBAL", "resources/main/LAYOUTGLOBAL"),
                 ("LANGGLOBAL", "resources/global/LAYOUTGLOBAL")]


# --- finding the texts -------------------------------------------------------------------------------

def code_literals(text):
    """Yields (prefix, body) of every string literal outside comments ("L" for L"...")."""
    i, n = 0, len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif text[i] in "\"'":
            k = i
            while k > 0 and (text[k - 1].isalnum() or text[k - 1] == "_"):
                k -= 1
            prefix = text[k:i]
            if text[i] == "'" and prefix not in ("", "L", "u", "U", "u8"):  # a digit separator: 1'000
                i += 1
                continue
            if text[i] == '"' and prefix.endswith("R"):  # raw literal: R"delimiter( ... )delimiter"
                open_paren = text.find("(", i)
                close = ")" + text[i + 1:open_paren] + '"'
                j = text.find(close, open_paren)
                i = n if j < 0 else j + len(close)
                continue
            j = i + 1
            while j < n and text[j] != text[i] and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            if text[i] == '"':
                yield prefix, text[i + 1:j]
            i = j + 1
        else:
            i += 1


def unescape_c(body):
    out, i = [], 0
    simple = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "'": "'", "0": "\0"}
    while i < len(body):
        if body[i] == "\\" and i + 1 < len(body) and body[i + 1] in simple:
            out.append(simple[body[i + 1]])
            i += 2
        else:
            out.append(body[i])
            i += 1
    return "".join(out)


def code_files():
    """(path, text) of every source file of CODE_FOLDERS."""
    for top in CODE_FOLDERS:
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    path = os.path.join(folder, name)
                    with open(path, encoding="utf-8") as f:
                        yield path, f.read()


def counted_in(text):
    """The texts that a piece of code hands to TranslateCount."""
    return {unescape_c(m.group(1)) for m in COUNT_CALL.finditer(text)}


def counted_texts():
    counted = set()
    for _, text in code_files():
        counted |= counted_in(text)
    return counted


def code_texts():
    for path, text in code_files():
        for prefix, body in code_literals(text):
            if prefix != "L" or not CHINESE.search(body):
                continue
            value = unescape_c(body)
            if value not in KEEP_AS_WRITTEN:
                yield "LANGGLOBAL", "text", value, os.path.relpath(path, ROOT)


def layout_files():
    """(pack, place relative to the root, parsed root element) of every layout document."""
    for pack, folder in LAYOUT_PLACES:
        full = os.path.join(ROOT, folder)
        for name in sorted(os.listdir(full)):
            if name.endswith(".xml"):
                path = os.path.join(full, name)
                yield pack, os.path.relpath(path, ROOT), ET.parse(path).getroot()


def layout_texts():
    for pack, where, root in layout_files():
        for element in root.iter():
            values = [v for k, v in element.attrib.items() if k not in LAYOUT_SKIP_ATTRIBUTES]
            if element.text:
                values.append(element.text)
            for value in values:
                value = value.strip()
                if CHINESE.search(value) and value not in KEEP_AS_WRITTEN:
                    yield pack, "", value, where


def untranslated_titles(layouts):
    """(place, title) of every window title that no pack translates: a title written in another language
    than the source's. Tool windows are left out: the desktop lists them nowhere, and their titles name
    them for the code."""
    for _, where, root in layouts:
        title = root.get("title", "")
        if root.get("toolWindow") == "1" or not title or CHINESE.search(title) or title in KEEP_TITLES:
            continue
        yield where, title


def collect():
    """The catalogue's rows: (pack, context, source) -> sorted list of places."""
    rows = {}
    for pack, context, source, where in list(layout_texts()) + list(code_texts()):
        rows.setdefault((pack, context, source), set()).add(where)
    return {key: sorted(places) for key, places in rows.items()}


# --- the catalogue file ------------------------------------------------------------------------------

def escape(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def unescape(text):
    return re.sub(r"\\(.)", lambda m: {"t": "\t", "n": "\n", "r": "\r"}.get(m.group(1), m.group(1)), text)


def catalogue_text(rows):
    lines = ["# pack\tcontext\tsource text\twhere it is written (written by tools/translations/translations.py)"]
    for (pack, context, source) in sorted(rows):
        lines.append("\t".join([pack, context, escape(source), " ".join(rows[(pack, context, source)])]))
    return "\n".join(lines) + "\n"


def read_catalogue():
    rows = {}
    with open(CATALOGUE, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            pack, context, source, where = line.rstrip("\n").split("\t")
            rows[(pack, context, unescape(source))] = where.split(" ")
    return rows


# --- the packs -----------------------------------------------------------------------------------------

def pack_path(pack, code):
    return os.path.join(ROOT, "resources", "main", pack, f"{code}.xml")


def read_pack(pack, code):
    """(guid, name, {context: {source: translation}}), or None when the file is missing. The translation of
    a text with plural forms is the tuple of its forms."""
    path = pack_path(pack, code)
    if not os.path.exists(path):
        return None
    root = ET.parse(path).getroot()
    contexts = {}
    for context in root.findall("context"):
        messages = contexts.setdefault(context.get("name", ""), {})
        for message in context.findall("message"):
            if message.get("numerus") == "yes":
                forms = message.find("translation")
                translation = tuple(f.text or "" for f in forms.findall("numerusform")) if forms is not None else ()
            else:
                translation = message.findtext("translation", "")
            messages[message.findtext("source", "")] = translation
    return root.get("guid"), root.get("name"), contexts


def xml_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def write_pack(pack, code, contexts):
    guid = PACKS[code][0 if pack == "lang" else 1]
    lines = ['<?xml version="1.0" encoding="utf-8"?>', f'<language name="{code}" guid="{guid}">']
    names = [""] + (GLOBAL_NAMED_CONTEXTS if pack == "LANGGLOBAL" else [])
    for name in names:
        messages = contexts.get(name, {})
        opening = f'  <context name="{name}">' if name else "  <context>"
        if not messages:
            lines.append(opening.replace(">", "/>"))
            continue
        lines.append(opening)
        for source in sorted(messages):
            translation = messages[source]
            if isinstance(translation, tuple):
                forms = "".join(f"<numerusform>{xml_text(form)}</numerusform>" for form in translation)
                lines.append(f'    <message numerus="yes"><source>{xml_text(source)}</source>'
                             f"<translation>{forms}</translation></message>")
            else:
                lines.append(f"    <message><source>{xml_text(source)}</source>"
                             f"<translation>{xml_text(translation)}</translation></message>")
        lines.append("  </context>")
    lines.append("</language>")
    path = pack_path(pack, code)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def shows_count(pack, context, source, counted):
    return pack == "LANGGLOBAL" and context == "text" and source in counted


def shaped(translation, forms):
    """A translation with `forms` plural forms (None: without plural forms), keeping what it has; a form
    still to be written is empty."""
    if forms is None:
        return translation[-1] if isinstance(translation, tuple) and translation else translation or ""
    if not isinstance(translation, tuple):
        translation = ("",) * (forms - 1) + (translation,) if translation else ()
    return tuple(translation[:forms]) + ("",) * (forms - len(translation))


def sync(rows, counted):
    for code in PACKS:
        known = {}  # source -> a translation from any pack of this language
        old = {}
        for pack in PACK_TYPES:
            read = read_pack(pack, code)
            old[pack] = read[2] if read else {}
            for messages in old[pack].values():
                for source, translation in messages.items():
                    if translation:
                        known.setdefault(source, translation)
        for pack in PACK_TYPES:
            contexts = {}
            for (row_pack, context, source) in rows:
                if row_pack != pack:
                    continue
                translation = old[pack].get(context, {}).get(source) or known.get(source, "")
                if code == "en" and source in FIXED_ENGLISH:
                    translation = FIXED_ENGLISH[source]
                forms = PLURAL_FORMS[code] if shows_count(pack, context, source, counted) else None
                contexts.setdefault(context, {})[source] = shaped(translation, forms)
            write_pack(pack, code, contexts)


def format_specifiers(text):
    return FORMAT_SPEC.findall(text)


def translation_problems(label, code, pack, context, source, translation, counted):
    """What is wrong with one message of a pack: a translation missing, a form missing or too many, a text
    that shows a count without its plural forms (or one with forms that shows none), format specifiers
    changed."""
    problems = []
    plural = isinstance(translation, tuple)
    if shows_count(pack, context, source, counted):
        if not plural or len(translation) != PLURAL_FORMS[code]:
            problems.append(f"{label}: {source!r} shows a count: it needs {PLURAL_FORMS[code]} plural forms")
    elif plural:
        problems.append(f"{label}: {source!r} has plural forms, but the code shows no count with it")
    for form in translation if plural else (translation,):
        if not form.strip():
            problems.append(f"{label}: {source!r} is not translated")
        elif format_specifiers(form) != format_specifiers(source):
            problems.append(f"{label}: {source!r} -> {form!r} changes the format specifiers")
    if code == "en" and source in FIXED_ENGLISH and translation != FIXED_ENGLISH[source]:
        problems.append(f"{label}: {source!r} must read {FIXED_ENGLISH[source]!r}")
    return problems


def check(rows, counted):
    problems = []
    if collect() != rows:
        problems.append("the catalogue is out of date: run tools/translations/translations.py catalogue, "
                        "then sync, and translate what is new")
    for where, title in untranslated_titles(layout_files()):
        problems.append(f"{where}: the window title {title!r} is not translated (write it in Chinese)")
    for code in PACKS:
        for pack in PACK_TYPES:
            read = read_pack(pack, code)
            label = f"{pack}/{code}.xml"
            if read is None:
                problems.append(f"{label}: missing")
                continue
            guid, name, contexts = read
            if name != code or guid != PACKS[code][0 if pack == "lang" else 1]:
                problems.append(f"{label}: name {name!r} or guid {guid!r} is wrong")
            expected = {(c, s) for (p, c, s) in rows if p == pack}
            present = {(c, s) for c, messages in contexts.items() for s in messages}
            for context, source in sorted(expected - present):
                problems.append(f"{label}: no entry for {source!r} (context {context!r})")
            for context, source in sorted(present - expected):
                problems.append(f"{label}: {source!r} (context {context!r}) is not in the catalogue")
            for context, source in sorted(expected & present):
                problems += translation_problems(label, code, pack, context, source,
                                                 contexts[context][source], counted)
            if pack == "LANGGLOBAL":
                missing = [c for c in GLOBAL_NAMED_CONTEXTS if c not in contexts]
                if missing:
                    problems.append(f"{label}: contexts {missing} missing")
    for problem in problems:
        print(problem)
    return not problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("command", choices=["catalogue", "sync", "check"])
    command = parser.parse_args().command
    if command == "catalogue":
        os.makedirs(os.path.dirname(CATALOGUE), exist_ok=True)
        with open(CATALOGUE, "w", encoding="utf-8") as f:
            f.write(catalogue_text(collect()))
        return 0
    rows = read_catalogue()
    if command == "sync":
        sync(rows, counted_texts())
        return 0
    return 0 if check(rows, counted_texts()) else 1


if __name__ == "__main__":
    sys.exit(main())
