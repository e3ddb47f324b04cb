#!/usr/bin/python3
"""The oldest Windows each binary of the kit loads on, from its imports: every function it imports
must be a row of the table (import_floors.txt) whose earliest Windows is not newer than the binary's
floor, and the image header must not ask for a newer system either. Also whether the image declares
that it has no SEH handler (IMAGE_DLLCHARACTERISTICS_NO_SEH), as the DLLs must and the probe, which
uses SEH, must not. Wine ignores that flag, so only the header shows it.

Usage: check_import_floors.py --table import_floors.txt IMAGE=FLOOR=seh|no-seh ...
"""
import argparse
import sys
import unittest

import pefile

# The image header's operating system and subsystem version each floor allows, oldest first.
HEADER_VERSIONS = {"NT4": (4, 0), "2000": (5, 0), "XP": (5, 1), "Vista": (6, 0), "7": (6, 1), "8": (6, 2)}
VERSIONS = list(HEADER_VERSIONS)
NO_SEH = 0x0400


def read_table(path):
    """{(dll in lower case, function): earliest Windows}."""
    table = {}
    with open(path, encoding="utf-8") as rows:
        for number, line in enumerate(rows, 1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = [field.strip() for field in line.split("|")]
            if len(fields) != 4 or fields[2] not in VERSIONS or not fields[3]:
                sys.exit(f"{path}:{number}: not a row of DLL | function | earliest Windows | source")
            key = (fields[0].lower(), fields[1])
            if key in table:
                sys.exit(f"{path}:{number}: {fields[1]} of {fields[0]} is listed twice")
            table[key] = fields[2]
    return table


def problems(path, floor, seh, table):
    pe = pefile.PE(path)
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode()
        for imported in entry.imports:
            name = imported.name.decode() if imported.name else f"ordinal {imported.ordinal}"
            earliest = table.get((dll.lower(), name))
            if earliest is None:
                yield f"imports {dll} {name}, which the table does not list"
            elif VERSIONS.index(earliest) > VERSIONS.index(floor):
                yield f"imports {dll} {name}, which needs Windows {earliest}, newer than {floor}"
    if hasattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT"):
        yield "has delay-loaded imports, which this check does not read"
    header = pe.OPTIONAL_HEADER
    for field in ("OperatingSystem", "Subsystem"):
        version = (getattr(header, f"Major{field}Version"), getattr(header, f"Minor{field}Version"))
        if version > HEADER_VERSIONS[floor]:
            yield f"its header asks for {field} version {version[0]}.{version[1]}, newer than Windows {floor}"
    declares_no_seh = bool(header.DllCharacteristics & NO_SEH)
    if declares_no_seh != (seh == "no-seh"):
        yield "declares no SEH handler (NO_SEH), but uses SEH" if declares_no_seh else "does not declare NO_SEH"


class Floors(unittest.TestCase):
    def test_each_binary_within_its_floor(self):
        for path, floor, seh in IMAGES:
            with self.subTest(image=path, floor=floor):
                found = list(problems(path, floor, seh, TABLE))
                self.assertEqual(found, [], f"{path} (Windows {floor} and later):\n  " + "\n  ".join(found))


TABLE = {}
IMAGES = []

if __name__ == "__main__":
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--table", required=True)
    parser.add_argument("images", nargs="+", help="IMAGE=FLOOR=seh|no-seh")
    args, rest = parser.parse_known_args()
    TABLE.update(read_table(args.table))
    for item in args.images:
        path, floor, seh = item.rsplit("=", 2)
        if floor not in VERSIONS or seh not in ("seh", "no-seh"):
            sys.exit(f"not IMAGE=FLOOR=seh|no-seh with a floor of {VERSIONS}: {item}")
        IMAGES.append((path, floor, seh))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
