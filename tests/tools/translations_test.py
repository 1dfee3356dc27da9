#!/usr/bin/env python3
"""The translations tool finds the wide literals a translator needs and nothing else, and compares format
specifiers in order."""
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


if __name__ == "__main__":
    unittest.main()
