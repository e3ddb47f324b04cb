#!/usr/bin/python3
"""The machine code behind each export of the built VORN.dll, byte for byte: `mov $1, %eax; ret` for
the fourteen that return 1, a bare `ret` for BT_Exit. A plain `ret` (not `ret N`), since the caller
removes the arguments; no prologue, no call, no jump, nothing read from the arguments.

Usage: check_exports.py path/to/VORN.dll
"""
import sys

import pefile

RETURN_ONE = bytes.fromhex("b8 01 00 00 00 c3")  # mov $1, %eax; ret
RETURN_NOTHING = bytes.fromhex("c3")  # ret


def main(dll_path):
    image = pefile.PE(dll_path, fast_load=True)
    image.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    exports = [(symbol.name.decode(), symbol.address) for symbol in image.DIRECTORY_ENTRY_EXPORT.symbols]
    failures = []
    if len(exports) != 15:
        failures.append(f"{len(exports)} exports, not 15")
    for name, rva in exports:
        expected = RETURN_NOTHING if name == "BT_Exit" else RETURN_ONE
        found = image.get_data(rva, len(expected))
        verdict = "ok" if found == expected else f"FAILED: expected {expected.hex(' ')}"
        print(f"{name:24} {found.hex(' '):20} {verdict}")
        if found != expected:
            failures.append(name)
    if failures:
        print("export bodies wrong: " + ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
