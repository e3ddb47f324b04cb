#!/usr/bin/python3
"""The machine code behind each export of the built VORN.dll: a return of 1 in at most three
instructions (BT_Exit: a bare return), with no prologue, no call and no jump, and a plain `ret`, since
the caller removes the arguments. Reads the export table with llvm-readobj and the code with
llvm-objdump.

Usage: check_exports.py --readobj llvm-readobj --objdump llvm-objdump path/to/VORN.dll
"""
import argparse
import re
import subprocess
import sys
import unittest

MAX_INSTRUCTIONS = 3
# Enough bytes for three instructions of the longest kind this check accepts.
WINDOW_BYTES = 16

tools = None
dll_path = None


def evaluate(instructions):
    """The value a routine leaves in %eax when it returns, from its instructions (AT&T syntax, as
    llvm-objdump prints them) up to and including its return. None for an instruction other than the
    few that set %eax from constants, and for a routine that does more than three instructions, takes
    the arguments off the stack, or never reaches its return."""
    eax = None
    pushed = []
    for count, (mnemonic, operands) in enumerate(instructions, 1):
        if count > MAX_INSTRUCTIONS:
            return None
        if mnemonic == "retl":
            return eax if operands == "" and not pushed else None
        immediate = re.fullmatch(r"\$(-?(?:0x[0-9a-f]+|\d+))", operands.split(", ")[0])
        value = int(immediate.group(1), 0) & 0xFFFFFFFF if immediate else None
        if mnemonic == "movl" and value is not None and operands.endswith(", %eax"):
            eax = value
        elif mnemonic in ("xorl", "subl") and operands == "%eax, %eax":
            eax = 0
        elif mnemonic == "incl" and operands == "%eax" and eax is not None:
            eax = (eax + 1) & 0xFFFFFFFF
        elif mnemonic == "pushl" and value is not None:
            pushed.append(value)
        elif mnemonic == "popl" and operands == "%eax" and pushed:
            eax = pushed.pop()
        else:
            return None
    return None


def is_bare_return(instructions):
    return len(instructions) >= 1 and instructions[0] == ("retl", "")


def parse(listing):
    """(mnemonic, operands) pairs from llvm-objdump's listing without raw bytes."""
    instructions = []
    for line in listing.splitlines():
        match = re.match(r"\s*[0-9a-f]+:\s+(\S+)\s*(.*)$", line)
        if match:
            instructions.append((match.group(1), match.group(2).strip()))
    return instructions


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


class Evaluator(unittest.TestCase):
    """The check itself, on listings of the code a compiler could have made of the exports."""

    def test_listings(self):
        cases = [
            ("mov and ret", "movl\t$1, %eax\nretl", 1),
            ("xor, inc, ret", "xorl\t%eax, %eax\nincl\t%eax\nretl", 1),
            ("push, pop, ret", "pushl\t$1\npopl\t%eax\nretl", 1),
            ("returns 0", "movl\t$0, %eax\nretl", 0),
            ("frame pointer prologue",
             "pushl\t%ebp\nmovl\t%esp, %ebp\nmovl\t$1, %eax\npopl\t%ebp\nretl", None),
            ("too many instructions", "xorl\t%eax, %eax\nincl\t%eax\nnop\nretl", None),
            ("a call", "calll\t0x6bf81990\nmovl\t$1, %eax\nretl", None),
            ("a jump to the body", "jmp\t0x6bf81990", None),
            ("takes its arguments off the stack", "movl\t$1, %eax\nretl\t$20", None),
            ("reads an argument", "movl\t4(%esp), %eax\nretl", None),
            ("never returns", "movl\t$1, %eax\nnop\nnop", None),
        ]
        for name, listing, value in cases:
            with self.subTest(name):
                lines = "\n".join(f"6bf81980:\t{line}" for line in listing.splitlines())
                self.assertEqual(evaluate(parse(lines)), value)

    def test_bare_return(self):
        self.assertTrue(is_bare_return(parse("6bf81990:\tretl")))
        self.assertFalse(is_bare_return(parse("6bf81990:\txorl\t%eax, %eax\n6bf81992:\tretl")))
        self.assertFalse(is_bare_return(parse("6bf81990:\tretl\t$4")))


class Exports(unittest.TestCase):
    """The built DLL."""

    @classmethod
    def setUpClass(cls):
        headers = run(tools.readobj, "--file-headers", dll_path)
        image_base = int(re.search(r"ImageBase:\s*(0x[0-9A-Fa-f]+)", headers).group(1), 16)
        table = run(tools.readobj, "--coff-exports", dll_path)
        cls.exports = [(name, image_base + int(rva, 16)) for name, rva in
                       re.findall(r"Name:\s*(\S+)\s*\n\s*RVA:\s*(0x[0-9A-Fa-f]+)", table)]

    def code_at(self, address):
        listing = run(tools.objdump, "-d", "--no-show-raw-insn", f"--start-address={address:#x}",
                      f"--stop-address={address + WINDOW_BYTES:#x}", dll_path)
        return parse(listing)

    def test_fifteen_exports_with_code(self):
        self.assertEqual(len(self.exports), 15)
        self.assertIn("BT_Exit", [name for name, _ in self.exports])

    def test_each_returns_at_once(self):
        for name, address in self.exports:
            with self.subTest(name):
                code = self.code_at(address)
                shown = "; ".join(" ".join(part for part in instruction if part) for instruction in code)
                if name == "BT_Exit":
                    self.assertTrue(is_bare_return(code), f"{name} at {address:#x}: {shown}")
                else:
                    self.assertEqual(evaluate(code), 1, f"{name} at {address:#x}: {shown}")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--readobj", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("dll")
    arguments, rest = parser.parse_known_args()
    tools = arguments
    dll_path = arguments.dll
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
