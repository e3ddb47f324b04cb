#!/usr/bin/python3
"""Checks of the built VORN.dll as an existing PE reader (pefile) sees it: the image header, the
export table, the version resource and the import list that a host and the Windows loader rely on.

Usage: check_pe.py --exports VORN.exports --version 1 0 0 1 --version-text "1, 0, 0, 1" VORN.dll
"""
import argparse
import sys
import unittest

import pefile


def read_exports(path):
    """The export table a host relies on, as (ordinal, exported name) in ordinal order: byte order of
    the names, the three decorated C++ names first. One row a line: ordinal, exported name, function,
    answer, argument words; "#" starts a comment line."""
    rows = []
    with open(path, encoding="ascii") as table:
        for line in table:
            fields = line.split()
            if fields and not fields[0].startswith("#"):
                ordinal, name, _function, _answer, _arguments = fields
                rows.append((int(ordinal), name))
    return rows


# Filled from the command line: the expected table, the project version as four numbers, and the
# version strings whose texts are fixed.
EXPORTS = []
VERSION = (0, 0, 0, 0)
VERSION_STRINGS = {}
# Descriptive strings Windows shows in a file's properties; their texts are ours to choose.
DESCRIPTIVE_STRINGS = ["CompanyName", "FileDescription", "ProductName"]

# Only system DLLs: the module must load where no MinGW runtime is installed.
ALLOWED_IMPORTS = {"kernel32.dll", "msvcrt.dll"}

dll_path = None


class Image(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(dll_path)


class Header(Image):
    def test_is_a_32_bit_x86_dll(self):
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE)
        self.assertEqual(self.pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"])
        self.assertTrue(self.pe.FILE_HEADER.IMAGE_FILE_DLL)


class ExportTable(Image):
    def setUp(self):
        self.directory = self.pe.DIRECTORY_ENTRY_EXPORT.struct

    def test_directory_names_the_module_and_starts_at_ordinal_1(self):
        self.assertEqual(self.pe.get_string_at_rva(self.directory.Name), b"VORN.dll")
        self.assertEqual(self.directory.Base, 1)
        self.assertEqual(self.directory.NumberOfFunctions, len(EXPORTS))
        self.assertEqual(self.directory.NumberOfNames, len(EXPORTS))

    def test_every_function_is_named_with_its_ordinal(self):
        by_ordinal = {symbol.ordinal: symbol.name.decode("ascii") if symbol.name else None
                      for symbol in self.pe.DIRECTORY_ENTRY_EXPORT.symbols}
        self.assertEqual(by_ordinal, dict(EXPORTS))

    def test_name_table_is_in_byte_order(self):
        # The loader finds names by binary search, so the table itself must be sorted.
        names = [self.pe.get_string_at_rva(self.pe.get_dword_at_rva(self.directory.AddressOfNames + 4 * i))
                 for i in range(self.directory.NumberOfNames)]
        self.assertEqual(names, sorted(names))
        self.assertEqual(names, [name.encode("ascii") for _, name in EXPORTS])

    def test_every_export_is_code_in_this_module(self):
        executable = [section for section in self.pe.sections if section.IMAGE_SCN_MEM_EXECUTE]
        for symbol in self.pe.DIRECTORY_ENTRY_EXPORT.symbols:
            with self.subTest(ordinal=symbol.ordinal):
                self.assertIsNone(symbol.forwarder)
                self.assertTrue(any(section.contains_rva(symbol.address) for section in executable),
                                f"RVA {symbol.address:#x} is not in an executable section")


class VersionResource(Image):
    def test_is_resource_1_in_the_neutral_language(self):
        versions = [entry for entry in self.pe.DIRECTORY_ENTRY_RESOURCE.entries
                    if entry.id == pefile.RESOURCE_TYPE["RT_VERSION"]]
        self.assertEqual(len(versions), 1)
        resources = versions[0].directory.entries
        self.assertEqual([resource.id for resource in resources], [1])
        languages = resources[0].directory.entries
        self.assertEqual([(language.data.lang, language.data.sublang) for language in languages], [(0, 0)])

    def test_fixed_part(self):
        self.assertEqual(len(self.pe.VS_FIXEDFILEINFO), 1)
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        expected = {
            "Signature": 0xFEEF04BD,
            "FileVersionMS": VERSION[0] << 16 | VERSION[1],
            "FileVersionLS": VERSION[2] << 16 | VERSION[3],
            "ProductVersionMS": VERSION[0] << 16 | VERSION[1],
            "ProductVersionLS": VERSION[2] << 16 | VERSION[3],
            "FileFlagsMask": 0x17,
            "FileFlags": 0,
            "FileOS": 0x4,  # VOS__WINDOWS32
            "FileType": 0x2,  # VFT_DLL
            "FileSubtype": 0,
        }
        for field, value in expected.items():
            with self.subTest(field=field):
                self.assertEqual(getattr(fixed, field), value)

    def file_info(self, key):
        blocks = [block for info in self.pe.FileInfo for block in info if block.Key == key]
        self.assertEqual(len(blocks), 1, f"{key} blocks")
        return blocks[0]

    def test_one_string_table_for_language_neutral_utf16(self):
        tables = self.file_info(b"StringFileInfo").StringTable
        self.assertEqual([table.LangID for table in tables], [b"000004b0"])
        strings = {key.decode(): value.decode() for key, value in tables[0].entries.items()}
        for key, value in VERSION_STRINGS.items():
            with self.subTest(key=key):
                self.assertEqual(strings.get(key), value)
        for key in DESCRIPTIVE_STRINGS:
            with self.subTest(key=key):
                self.assertTrue(strings.get(key), f"{key} missing or empty")

    def test_translation_is_language_neutral_utf16(self):
        variables = self.file_info(b"VarFileInfo").Var
        self.assertEqual([list(variable.entry) for variable in variables], [[b"Translation"]])
        pairs = [int(word, 16) for word in variables[0].entry[b"Translation"].split()]
        self.assertEqual(pairs, [0x0000, 0x04B0])


class Imports(Image):
    def test_only_system_dlls(self):
        imported = {entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        self.assertIn("kernel32.dll", imported)
        self.assertLessEqual(imported, ALLOWED_IMPORTS)
        self.assertFalse(hasattr(self.pe, "DIRECTORY_ENTRY_DELAY_IMPORT"), "delay-loaded imports")

    def test_no_exception_runtime(self):
        # docs/load-memory.md: the library's throwing operator new or exceptions bring libstdc++'s
        # emergency pool, the libgcc unwinder and winpthreads into the DLL, which leak a TLS index,
        # two handles and 19 KiB of heap on every load. These imports are their footprint.
        footprint = {"TlsAlloc", "CreateEventA", "DuplicateHandle", "AddVectoredExceptionHandler", "RaiseException"}
        imported = {symbol.name.decode() for entry in self.pe.DIRECTORY_ENTRY_IMPORT
                    if entry.dll.decode().lower() == "kernel32.dll" for symbol in entry.imports if symbol.name}
        self.assertEqual(imported & footprint, set())


if __name__ == "__main__":
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--exports", required=True, help="the expected export table")
    parser.add_argument("--version", required=True, nargs=4, type=int, metavar=("MAJOR", "MINOR", "PATCH", "BUILD"),
                        help="the project version's four numbers")
    parser.add_argument("--version-text", required=True, help="the version as the resource's strings write it")
    parser.add_argument("dll")
    args, rest = parser.parse_known_args()
    dll_path = args.dll
    EXPORTS[:] = read_exports(args.exports)
    VERSION = tuple(args.version)
    if not EXPORTS:
        sys.exit(f"no rows in {args.exports}")
    text = args.version_text
    VERSION_STRINGS.update({"FileVersion": text, "ProductVersion": text, "InternalName": "VORN",
                            "OriginalFilename": "VORN.dll"})
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
