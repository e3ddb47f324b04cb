#!/usr/bin/python3
"""What VORN.dll carries beyond an empty DLL built the same way, from the two GNU ld link maps of
their unstripped builds: bytes by origin, the archive members only VORN.dll links and the reference
that pulled each in, and whether any iostream or exception-handling code got in. Prints markdown.

Usage: dll_contents.py vorn.map empty.map
"""
import re
import sys
from collections import defaultdict

# One input section's contribution: its name, then (on the same or the next line) address, size, file.
CONTRIBUTION = re.compile(r"^ (\.[^\s]+)\s*\n?\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", re.MULTILINE)
INCLUDED = re.compile(r"^(\S.*\.a\(.+\))\n\s+(\S+) \((.+)\)$", re.MULTILINE)
# A symbol the memory map shows defined: an address and a name, no size.
DEFINED = re.compile(r"^\s+0x[0-9a-f]+\s+([^\s=].*)$", re.MULTILINE)
# Sections that take room in the file; .bss and the like take none.
FILE_SECTIONS = (".text", ".data", ".rdata", ".idata", ".edata", ".rsrc", ".CRT", ".tls", ".pdata", ".xdata",
                 ".eh_frame", ".gcc_except_table")
# Signs of code that VORN.dll should not carry, in the names of linked archive members and defined
# symbols: streams, exception throwing and unwinding, MinGW's own printf.
UNWANTED = re.compile(r"ios_base|ios_init|basic_ostream|basic_istream|locale|__cxa_throw|__cxa_begin_catch|"
                      r"__cxa_allocate_exception|__gxx_personality|_Unwind_|unwind-|eh_personality|eh_throw|"
                      r"libgcc_eh|__mingw_vsnprintf|__mingw_pformat|__mingw_snprintf")


def origin(path):
    name = path.rsplit("/", 1)[-1]
    member = re.search(r"\((.+)\)$", name)
    if "entry/" in path or name.endswith(".rc.res"):
        return "entry: " + re.sub(r"\.(cpp\.obj|rc\.res)$", "", name)
    if name.startswith("libvorn_logging.a("):
        return "logging: " + re.sub(r"\.cpp\.obj$", "", member.group(1))
    if name.startswith(("libvorn_attach.a(", "libvorn_host_logger.a(", "libvorn_log_path.a(")):
        return "entry: " + re.sub(r"\.cpp\.obj$", "", member.group(1))
    if name.startswith("libstdc++.a("):
        return "libstdc++: " + member.group(1)
    if name.startswith("libkernel32.a(") or "_defs" in name or name.startswith("libmsvcrt.a(libmsvcrt_def"):
        return "import thunks (kernel32, msvcrt)"
    if name.startswith("libmsvcrt.a("):
        return "msvcrt helpers: " + re.sub(r"^lib32_libmsvcrt_\w+?_a-|\.o$", "", member.group(1))
    if name.startswith("libmingwex.a("):
        return "libmingwex: " + re.sub(r"^lib32_libmingwex_a-|\.o$", "", member.group(1))
    if "EmptyModule" in name:
        return "entry: DllMain"
    return "run-time start-up (MinGW crt, libgcc)"


def contributions(text):
    body = text[text.index("Linker script and memory map"):]
    sizes = defaultdict(int)
    for section, size, path in CONTRIBUTION.findall(body):
        if section.startswith(FILE_SECTIONS):
            sizes[origin(path.strip())] += int(size, 16)
    return sizes


def included(text):
    head = text[:text.index("Linker script and memory map")]
    return [(member.rsplit("/", 1)[-1], by.rsplit("/", 1)[-1], symbol)
            for member, by, symbol in INCLUDED.findall(head)]


def unwanted_names(text):
    names = [member for member, _, _ in included(text)] + DEFINED.findall(text)
    return sorted({match for name in names for match in UNWANTED.findall(name)})


def report(vorn_text, empty_text):
    vorn, empty = contributions(vorn_text), contributions(empty_text)
    lines = ["| Origin | VORN.dll bytes | empty DLL bytes |", "|---|---:|---:|"]
    for name in sorted(set(vorn) | set(empty), key=lambda n: (-vorn.get(n, 0), n)):
        if vorn.get(name, 0) or empty.get(name, 0):
            lines.append(f"| {name} | {vorn.get(name, 0)} | {empty.get(name, 0)} |")
    lines.append(f"| total of the input sections | {sum(vorn.values())} | {sum(empty.values())} |")
    lines.append("")

    empty_members = {member for member, _, _ in included(empty_text)}
    lines.append("Archive members only VORN.dll links, and the reference that pulled each in "
                 "(import thunks left out):")
    lines.append("")
    for member, by, symbol in included(vorn_text):
        if member not in empty_members and not re.search(r"libkernel32|libmsvcrt_def", member):
            lines.append(f"- `{member}` for `{symbol}`, used by `{by}`")
    lines.append("")

    unwanted = unwanted_names(vorn_text)
    if unwanted:
        lines.append("Streams, exception handling or printf found: " + ", ".join(f"`{u}`" for u in unwanted))
    else:
        lines.append("No iostream, exception-handling, unwinding or printf code in VORN.dll.")
    return "\n".join(lines)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    with open(sys.argv[1]) as vorn_file, open(sys.argv[2]) as empty_file:
        print(report(vorn_file.read(), empty_file.read()))
