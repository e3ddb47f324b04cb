#!/usr/bin/python3
"""SHA256SUMS for the kit: one line per file in the format `sha256sum` writes, sorted by path, so that
`sha256sum -c SHA256SUMS` in the kit's root folder checks it. The one generator for both the
installed kit (run by the install, with the files it installed) and the ZIP (imported by
finish_kit_zip.py, with the files packed).

Usage: kit_sums.py ROOT FILE...   writes ROOT/SHA256SUMS for the FILEs (absolute, or relative to ROOT)
"""
import hashlib
import os
import sys

SUMS = "SHA256SUMS"


def sums_text(files):
    """The text of SHA256SUMS for {path relative to the kit's root, with '/': bytes}."""
    return "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in sorted(files.items()))


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = os.path.abspath(sys.argv[1])
    files = {}
    for path in sys.argv[2:]:
        name = os.path.relpath(os.path.join(root, path), root).replace(os.sep, "/")
        if name.startswith("../"):
            sys.exit(f"{path} lies outside the kit's root {root}")
        if name == SUMS:
            continue
        with open(os.path.join(root, name), "rb") as file:
            files[name] = file.read()
    with open(os.path.join(root, SUMS), "w", encoding="utf-8", newline="\n") as out:
        out.write(sums_text(files))


if __name__ == "__main__":
    main()
