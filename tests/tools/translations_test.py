#!/usr/bin/env python3
"""The translations tool finds the wide literals a translator needs and nothing else, compares format
specifiers in order, wants the plural forms of the pack's language for every text the code counts with,
and finds window titles that no pack translates."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "translations"))
import translations  # noqa: E402


class CodeLiterals(unittest.TestCase):
    def test_literals_outside_comments(self):
        cases = [
            ('f(L"扫描");', [("L", "扫描")]),
            ('// L"注释"\nf(L"a");', [("L", "a")]),
            ('/* L"注释"\n */ g("窄");', [("", "窄")]),
            ('h(LR"x(原始 "引号" )x", L"后");', [("L", "后")]),
            ("char c = '\"'; k(L\"转义\\\"引号\");", [("L", '转义\\"引号')]),
            ("int n = 1'000'000; m(L\"数\");", [("L", "数")]),
            ('s(u8"字");', [("u8", "字")]),
        ]
        for source, expected in cases:
            with self.subTest(source=source):
                self.assertEqual(list(translations.code_literals(source)), expected)

    def test_escapes_become_characters(self):
        self.assertEqual(translations.unescape_c(r'一\n二\t\"三\"'), '一\n二\t"三"')


class FormatSpecifiers(unittest.TestCase):
    def test_order_and_kind(self):
        spec = translations.format_specifiers
        self.assertEqual(spec("全选(%llu/%llu)"), ["%llu", "%llu"])
        self.assertEqual(spec("%04d年%d月 100%%"), ["%04d", "%d", "%%"])
        self.assertEqual(spec("扫描中:%s"), ["%s"])
        self.assertNotEqual(spec("%d then %s"), spec("%s then %d"))


class PluralForms(unittest.TestCase):
    def test_counted_texts_are_the_first_argument_of_the_count_translation(self):
        code = 'a(TranslateCount(L"选中%d个文件", n)); b(TranslateText(L"提示")); TranslateCount( L"共\\"%d\\"个", 2);'
        self.assertEqual(translations.counted_in(code), {"选中%d个文件", '共"%d"个'})

    def test_every_pack_needs_the_forms_of_its_language(self):
        counted = {"选中%d个文件"}
        check = translations.translation_problems
        cases = [
            # (pack code, context, source, translation, problems expected)
            ("fr", "text", "选中%d个文件", ("%d fichier sélectionné", "%d fichiers sélectionnés"), 0),
            ("ja", "text", "选中%d个文件", ("%d個のファイルを選択中",), 0),
            ("fr", "text", "选中%d个文件", "%d fichiers sélectionnés", 1),  # no plural forms
            ("en", "text", "选中%d个文件", ("%d files selected",), 1),  # one form short
            ("ko", "text", "选中%d个文件", ("%d개", "%d개"), 1),  # a form too many
            ("es", "text", "选中%d个文件", ("", "%d archivos seleccionados"), 1),  # a form empty
            ("it", "text", "选中%d个文件", ("file selezionato", "%d file selezionati"), 1),  # %d lost
            ("pt", "text", "提示", ("Aviso", "Avisos"), 1),  # forms of a text that counts nothing
            ("pt", "", "选中%d个文件", "%d arquivos", 0),  # a layout text of the same words
        ]
        for code, context, source, translation, count in cases:
            with self.subTest(code=code, translation=translation):
                problems = check("LANGGLOBAL/x.xml", code, "LANGGLOBAL", context, source, translation, counted)
                self.assertEqual(len(problems), count, problems)

    def test_sync_shapes_a_translation_keeping_what_it_has(self):
        self.assertEqual(translations.shaped("%d files", 2), ("", "%d files"))
        self.assertEqual(translations.shaped("", 2), ("", ""))
        self.assertEqual(translations.shaped(("%d file", "%d files"), 1), ("%d file",))
        self.assertEqual(translations.shaped(("%d file", "%d files"), None), "%d files")


class WindowTitles(unittest.TestCase):
    def test_titles_the_packs_cannot_translate(self):
        import xml.etree.ElementTree as ET
        layouts = [("lang", name, ET.fromstring(xml)) for name, xml in [
            ("chinese", '<SOUI title="预览"/>'),
            ("program", '<SOUI title="Delvora Data Recovery"/>'),
            ("untitled", '<SOUI title=""/>'),
            ("tool", '<SOUI title="tooltip" toolWindow="1"/>'),
            ("english", '<SOUI title="player"/>'),
        ]]
        self.assertEqual(list(translations.untranslated_titles(layouts)), [("english", "player")])


if __name__ == "__main__":
    unittest.main()
