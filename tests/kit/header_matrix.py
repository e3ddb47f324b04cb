#!/usr/bin/python3
"""Compiles header_use.c against VORN.h with one compiler in every C and C++ dialect, warnings as
errors, with <windows.h> before, after or not at all (where the toolchain has it), with and without
VORN_NO_DLLIMPORT, in C++ also inside extern "C" { }, and once more in every dialect as strictly as the
compiler can (clang's -Weverything, which clang-cl's /Wall is). Each object must refer to the fifteen
functions exactly by the symbols a linker resolves against VORN.dll's import libraries: cdecl names (no
"@size" of stdcall, no mangling of the compiler's own), through the import table (__imp_) unless
VORN_NO_DLLIMPORT is defined. The names are the tests' own table of the exports (VORN.exports),
which tests/pe checks the built DLL against.

Usage: header_matrix.py --compiler mingw-gcc|mingw-clang|msvc-clang --cc CC --cxx CXX --nm NM
                        --include DIR --source header_use.c --exports VORN.exports [--dialect DIALECT]
       header_matrix.py --list-dialects
--dialect keeps the cases of one dialect, so that the build can make a test of each (the dialects
--list-dialects prints).
"""
import argparse
import subprocess
import sys
import tempfile
from pathlib import Path


def read_exported_names(path):
    """The exported names of the table: one row a line, ordinal, exported name, function, answer,
    argument words; "#" starts a comment line."""
    with open(path, encoding="ascii") as table:
        rows = [line.split() for line in table if line.split() and not line.startswith("#")]
    return [fields[1] for fields in rows]


DECORATED = []
PLAIN = []
C_DIALECTS = ["c89", "c99", "c11", "c17", "c2x"]
CXX_DIALECTS = ["c++98", "c++03", "c++11", "c++14", "c++17", "c++20"]
WARNINGS = ["-Wall", "-Wextra", "-pedantic", "-Werror", "-Wundef"]
# As strict as each compiler gets. The header passes -Weverything whole; the two left out concern
# header_use.c's own code (0 as a null pointer, in the subset of C89 and C++98; a GUID passed to a
# function that takes any arguments).
STRICT = {
    "gcc": ["-Wconversion", "-Wsign-conversion", "-Wshadow", "-Wcast-qual", "-Wredundant-decls",
            "-Wmissing-declarations", "-Wcast-function-type", "-Wstrict-overflow=5", "-Wformat=2"],
    "clang": ["-Weverything", "-Wno-zero-as-null-pointer-constant", "-Wno-class-varargs"],
}
TOOLCHAINS = {
    # name: (target flags, has <windows.h>, import prefix of decorated names, label prefix of decorated names)
    "mingw-gcc": ([], True, None, "_"),  # reaches the decorated names through the import thunks
    "mingw-clang": (["--target=i686-w64-mingw32"], True, "__imp_", "_"),
    "msvc-clang": (["--target=i686-pc-windows-msvc"], False, "__imp_", ""),
}


def expected_symbols(toolchain, dllimport):
    _, _, decorated_import, decorated_prefix = TOOLCHAINS[toolchain]
    plain_prefix = "__imp__" if dllimport else "_"
    decorated = [(decorated_import if dllimport and decorated_import else "") + decorated_prefix + name
                 for name in DECORATED]
    return set(decorated) | {plain_prefix + name for name in PLAIN}


def cases(toolchain, only_dialect=None):
    """(language, dialect, order, dllimport, variant): variant is "", "strict" or "wrapped"; with
    only_dialect, the cases of that dialect."""
    return [case for case in all_cases(toolchain) if only_dialect in (None, case[1])]


def all_cases(toolchain):
    has_windows_h = TOOLCHAINS[toolchain][1]
    orders = ["alone"] + (["windows-first", "windows-after"] if has_windows_h else [])
    for language, dialects in (("c", C_DIALECTS), ("c++", CXX_DIALECTS)):
        for dialect in dialects:
            for order in orders:
                yield language, dialect, order, True, ""
            yield language, dialect, "alone", True, "strict"
            if language == "c++":
                yield language, dialect, "alone", True, "wrapped"
        yield language, dialects[-1], "alone", False, ""


def main():
    if sys.argv[1:] == ["--list-dialects"]:
        print("\n".join(C_DIALECTS + CXX_DIALECTS))
        return 0
    parser = argparse.ArgumentParser()
    for option in ("--compiler", "--cc", "--cxx", "--nm", "--include", "--source", "--exports"):
        parser.add_argument(option, required=True)
    parser.add_argument("--dialect", choices=C_DIALECTS + CXX_DIALECTS)
    args = parser.parse_args()
    target_flags = TOOLCHAINS[args.compiler][0]
    names = read_exported_names(args.exports)
    DECORATED[:] = [name for name in names if name.startswith("?")]
    PLAIN[:] = [name for name in names if not name.startswith("?")]
    if not DECORATED or not PLAIN:
        sys.exit(f"{args.exports}: expected plain and decorated exports, found {names}")
    strict = STRICT["gcc" if args.compiler == "mingw-gcc" else "clang"]

    failures = []
    count = 0
    with tempfile.TemporaryDirectory() as work:
        for language, dialect, order, dllimport, variant in cases(args.compiler, args.dialect):
            count += 1
            label = f"{args.compiler} -std={dialect} {order}{'' if dllimport else ' VORN_NO_DLLIMPORT'} {variant}"
            obj = Path(work) / f"use-{count}.o"
            command = [args.cc if language == "c" else args.cxx, *target_flags, "-x", language, f"-std={dialect}",
                       *WARNINGS, "-I", args.include, "-c", args.source, "-o", str(obj)]
            if language == "c":
                command.append("-Wstrict-prototypes")
            if order == "windows-first":
                command.append("-DHEADER_USE_WINDOWS_FIRST")
            elif order == "windows-after":
                command.append("-DHEADER_USE_WINDOWS_AFTER")
            if not dllimport:
                command.append("-DVORN_NO_DLLIMPORT")
            if variant == "strict":
                command += strict
            elif variant == "wrapped":
                command.append("-DHEADER_USE_WRAPPED")
            compiled = subprocess.run(command, capture_output=True, text=True)
            if compiled.returncode != 0:
                failures.append(f"{label}: does not compile cleanly:\n{compiled.stderr}")
                continue
            listing = subprocess.run([args.nm, "--undefined-only", "--format=just-symbols", str(obj)],
                                     check=True, capture_output=True, text=True).stdout
            referenced = {symbol for symbol in listing.split() if "BT_" in symbol}
            expected = expected_symbols(args.compiler, dllimport)
            if referenced != expected:
                failures.append(f"{label}: refers to {sorted(referenced - expected)}, "
                                f"misses {sorted(expected - referenced)}")
    print(f"{count} compilations with {args.compiler}")
    if not count:
        failures.append(f"no case for {args.dialect}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
