#!/usr/bin/env python3
"""Writes a copy of an adapter DLL with one part of its image damaged, for the probe's table.

    damage_adapter.py IN OUT CHANGE [ARG...]

CHANGE is one of
    machine VALUE                 the file header's machine type (0x8664: a 64-bit x64 image)
    import-dll OLD NEW            an imported DLL's name, same length
    import-function OLD NEW       an imported function's name, same length
    export-count names|functions VALUE    NumberOfNames or NumberOfFunctions
    export-name-rva INDEX VALUE   where the INDEX-th exported name lies
    version-value-length KEY VALUE   wValueLength of the version string KEY
    version-length KEY VALUE         wLength of the version string KEY
"""
import struct
import sys

import pefile


def fail(message):
    sys.exit(f"damage_adapter.py: {message}")


def replace_once(data, start, end, old, new):
    if len(old) != len(new):
        fail(f"{old!r} and {new!r} differ in length")
    at = data.find(old, start, end)
    if at < 0:
        fail(f"{old!r} not found")
    data[at:at + len(old)] = new


def version_string(pe, data, key):
    """The file offset of the String block named KEY in the version resource."""
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == pefile.RESOURCE_TYPE["RT_VERSION"]:
            leaf = entry.directory.entries[0].directory.entries[0].data.struct
            start = pe.get_offset_from_rva(leaf.OffsetToData)
            # The key as UTF-16 with its zero, right after the block's three header words.
            needle = (key + "\0").encode("utf-16-le")
            at = data.find(needle, start, start + leaf.Size)
            if at < 0:
                fail(f"no version string {key}")
            return at - 6
    fail("no version resource")


def main():
    if len(sys.argv) < 4:
        fail(__doc__)
    source, target, change, args = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    pe = pefile.PE(source)
    data = bytearray(open(source, "rb").read())
    if change == "machine":
        struct.pack_into("<H", data, pe.FILE_HEADER.get_file_offset() , int(args[0], 0))
    elif change in ("import-dll", "import-function"):
        section = pe.get_section_by_rva(pe.OPTIONAL_HEADER.DATA_DIRECTORY[1].VirtualAddress)
        start = section.PointerToRawData
        old, new = args[0].encode() + b"\0", args[1].encode() + b"\0"
        replace_once(data, start, start + section.SizeOfRawData, old, new)
    elif change == "export-count":
        directory = pe.DIRECTORY_ENTRY_EXPORT.struct
        field = {"names": "NumberOfNames", "functions": "NumberOfFunctions"}[args[0]]
        struct.pack_into("<I", data, directory.get_field_absolute_offset(field), int(args[1], 0))
    elif change == "export-name-rva":
        directory = pe.DIRECTORY_ENTRY_EXPORT.struct
        table = pe.get_offset_from_rva(directory.AddressOfNames)
        struct.pack_into("<I", data, table + 4 * int(args[0]), int(args[1], 0))
    elif change in ("version-value-length", "version-length"):
        block = version_string(pe, data, args[0])
        struct.pack_into("<H", data, block + (2 if change == "version-value-length" else 0), int(args[1], 0))
    else:
        fail(f"no change {change}")
    open(target, "wb").write(data)


main()
