#!/usr/bin/python3
"""Shows that an MSVC-built host including VORN.h finds every function VORN.dll exports.

Compiles references.cpp with clang in MSVC mode, lists the object's undefined symbols with llvm-nm and
compares them with the export names of the built DLL as pefile reads them: the C++ functions must come
out as exactly the decorated names the DLL exports, the C functions as their plain names with the
C prefix "_".

Usage: check_decoration.py --clang CLANG --nm LLVM_NM --include DIR --source FILE DLL
"""
import argparse
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import pefile


def undefined_symbols(clang, nm, include_dir, source):
    with tempfile.TemporaryDirectory() as work:
        obj = Path(work) / "references.obj"
        subprocess.run([clang, "--target=i686-pc-windows-msvc", "-std=c++17", "-Wall", "-Wextra", "-Werror",
                        "-I", include_dir, "-c", source, "-o", str(obj)], check=True)
        listing = subprocess.run([nm, "--undefined-only", "--format=just-symbols", str(obj)],
                                 check=True, capture_output=True, text=True).stdout
    # A host imports through __declspec(dllimport), which refers to the import table's entry.
    return {name[len("__imp_"):] if name.startswith("__imp_") else name for name in listing.split()}


def exported_names(dll):
    pe = pefile.PE(dll, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    return {symbol.name.decode("ascii") for symbol in pe.DIRECTORY_ENTRY_EXPORT.symbols if symbol.name}


class HeaderMatchesExports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.referenced = undefined_symbols(args.clang, args.nm, args.include, args.source)
        cls.exported = exported_names(args.dll)

    def test_cpp_functions_are_referenced_by_the_decorated_names_the_dll_exports(self):
        decorated_exports = {name for name in self.exported if name.startswith("?")}
        self.assertEqual(len(decorated_exports), 3, sorted(self.exported))
        self.assertEqual({name for name in self.referenced if name.startswith("?")}, decorated_exports)

    def test_c_functions_are_referenced_by_their_plain_names(self):
        plain_exports = {name for name in self.exported if not name.startswith("?")}
        self.assertEqual(len(plain_exports), 12, sorted(self.exported))
        self.assertEqual({name for name in self.referenced if not name.startswith("?")},
                         {"_" + name for name in plain_exports})


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--clang", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--include", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("dll")
    args, unittest_args = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + unittest_args, verbosity=2)
