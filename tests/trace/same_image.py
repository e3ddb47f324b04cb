#!/usr/bin/python3
"""Two builds of a DLL are the same image: byte for byte, apart from the link time the linker stamps
into the file header and the export directory and the checksum over the file.

Usage: same_image.py first.dll second.dll
"""
import sys

import pefile


def stable_bytes(path):
    pe = pefile.PE(path)
    data = bytearray(pe.__data__)
    stamps = [pe.FILE_HEADER.get_field_absolute_offset("TimeDateStamp"),
              pe.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum")]
    if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        stamps.append(pe.DIRECTORY_ENTRY_EXPORT.struct.get_field_absolute_offset("TimeDateStamp"))
    for offset in stamps:
        data[offset:offset + 4] = b"\0\0\0\0"
    return bytes(data)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    first, second = (stable_bytes(path) for path in sys.argv[1:])
    if first != second:
        at = next((i for i, (a, b) in enumerate(zip(first, second)) if a != b), min(len(first), len(second)))
        sys.exit(f"different images: {len(first)} and {len(second)} bytes, first difference at offset {at:#x}")
    print(f"same image, {len(first)} bytes")


if __name__ == "__main__":
    main()
