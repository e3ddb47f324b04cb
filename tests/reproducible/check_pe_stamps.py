#!/usr/bin/python3
"""The fields of a PE image that a link fills from the clock must not change between builds: the
header's and the directories' time stamps are zero, and the checksum is the image's true checksum
(which ld computes from the bytes, so it is as reproducible as they are).

Usage: check_pe_stamps.py image...
"""
import sys

import pefile


def problems(path):
    pe = pefile.PE(path)
    stamps = {"the file header": pe.FILE_HEADER.TimeDateStamp}
    if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        stamps["the export directory"] = pe.DIRECTORY_ENTRY_EXPORT.struct.TimeDateStamp
    if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        stamps["the resource directory"] = pe.DIRECTORY_ENTRY_RESOURCE.struct.TimeDateStamp
    for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        stamps["a debug directory entry"] = entry.struct.TimeDateStamp
    for where, stamp in stamps.items():
        if stamp != 0:
            yield f"{where} has the time stamp {stamp:#x}"
    if pe.OPTIONAL_HEADER.CheckSum != pe.generate_checksum():
        yield f"the checksum is {pe.OPTIONAL_HEADER.CheckSum:#x}, the image's is {pe.generate_checksum():#x}"


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    failed = False
    for path in sys.argv[1:]:
        found = list(problems(path))
        for problem in found:
            print(f"{path}: {problem}")
        if not found:
            print(f"{path}: no time stamp, checksum correct")
        failed = failed or bool(found)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
