#!/usr/bin/python3
"""Checks of the built VORN.dll as an existing PE reader (pefile) sees it: the image header, the
export table, the version resource and the import list that a host and the Windows loader rely on.

Usage: check_pe.py path/to/VORN.dll
"""
import sys
import unittest

import pefile

# The export table a host relies on, ordinal by ordinal: byte order of the names, the three decorated
# C++ names first.
EXPORTS = [
    (1, "?BT_ListDevices@@YAHKKKPAPAUBT_DEVICE_INFO@@PAK@Z"),
    (2, "?BT_ListServices@@YAHQBEU_GUID@@PAPAUBT_SERVICE_INFO@@PAK@Z"),
    (3, "?BT_SPP_RecvData@@YAHPAXPBEPAK@Z"),
    (4, "BT_DUN_Dialup"),
    (5, "BT_DUN_Hangup"),
    (6, "BT_Exit"),
    (7, "BT_Init"),
    (8, "BT_ListDevicesAsync"),
    (9, "BT_OPP_SendFile"),
    (10, "BT_QueryDevice"),
    (11, "BT_QueryRadio"),
    (12, "BT_QueryService"),
    (13, "BT_SPP_Connect"),
    (14, "BT_SPP_Disconnect"),
    (15, "BT_SPP_SendData"),
]

VERSION_STRINGS = {
    "FileVersion": "1, 0, 0, 1",
    "ProductVersion": "1, 0, 0, 1",
    "InternalName": "VORN",
    "OriginalFilename": "VORN.dll",
}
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
            "FileVersionMS": 0x00010000,  # 1.0
            "FileVersionLS": 0x00000001,  # .0.1
            "ProductVersionMS": 0x00010000,
            "ProductVersionLS": 0x00000001,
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


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    dll_path = sys.argv.pop(1)
    unittest.main(verbosity=2)
