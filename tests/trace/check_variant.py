#!/usr/bin/python3
"""The trace build beside the product, as a PE reader (pefile) sees them: the same export table and
the same version resource, except that the trace build is marked as a special build the way Windows
marks one (VS_FF_SPECIALBUILD in the file flags and their mask, and a SpecialBuild string) and the
product is not.

Usage: check_variant.py path/to/VORN.dll path/to/trace/VORN.dll
"""
import sys
import unittest

import pefile

VS_FF_SPECIALBUILD = 0x20
PRODUCT_FLAGS_MASK = 0x17

paths = None


def exports(pe):
    directory = pe.DIRECTORY_ENTRY_EXPORT
    return directory.name, [(symbol.ordinal, symbol.name, symbol.forwarder) for symbol in directory.symbols]


def fixed_info(pe):
    fixed = pe.VS_FIXEDFILEINFO[0]
    return {field: getattr(fixed, field) for field in (
        "Signature", "StrucVersion", "FileVersionMS", "FileVersionLS", "ProductVersionMS", "ProductVersionLS",
        "FileFlagsMask", "FileFlags", "FileOS", "FileType", "FileSubtype", "FileDateMS", "FileDateLS")}


def strings(pe):
    """{block name: {key: text}} of the string tables, and the translations."""
    tables = {}
    translations = []
    for info in pe.FileInfo:
        for block in info:
            if block.Key == b"StringFileInfo":
                for table in block.StringTable:
                    tables[table.LangID] = dict(table.entries)
            elif block.Key == b"VarFileInfo":
                translations += [var.entry for var in block.Var]
    return tables, translations


class Variant(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.product = pefile.PE(paths[0])
        cls.trace = pefile.PE(paths[1])

    def test_same_export_table(self):
        name, table = exports(self.product)
        self.assertEqual(name, b"VORN.dll")
        self.assertEqual(exports(self.trace), (name, table))

    def test_product_is_no_special_build(self):
        fixed = fixed_info(self.product)
        self.assertEqual((fixed["FileFlagsMask"], fixed["FileFlags"]), (PRODUCT_FLAGS_MASK, 0))
        tables, _ = strings(self.product)
        for table in tables.values():
            self.assertNotIn(b"SpecialBuild", table)

    def test_trace_build_is_marked_special_and_otherwise_the_same(self):
        product, trace = fixed_info(self.product), fixed_info(self.trace)
        self.assertEqual(trace.pop("FileFlagsMask"), PRODUCT_FLAGS_MASK | VS_FF_SPECIALBUILD)
        self.assertEqual(trace.pop("FileFlags"), VS_FF_SPECIALBUILD)
        del product["FileFlagsMask"], product["FileFlags"]
        self.assertEqual(trace, product)

        product_tables, product_translations = strings(self.product)
        trace_tables, trace_translations = strings(self.trace)
        self.assertEqual(trace_translations, product_translations)
        self.assertEqual(trace_tables.keys(), product_tables.keys())
        for block, table in trace_tables.items():
            special = table.pop(b"SpecialBuild", b"")
            self.assertTrue(special.startswith(b"Trace build"), special)
            self.assertEqual(table, product_tables[block])


if __name__ == "__main__":
    paths = sys.argv[1:3]
    if len(paths) != 2:
        sys.exit(__doc__)
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
