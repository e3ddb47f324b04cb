#!/usr/bin/python3
"""The host kit as host developers receive it, checked the way they use it. Each check is one CTest
test; all but `install`, `zip`, `unpack-zip` and `guide` use the kit that `install` leaves in
"WORK/installed kit été", a folder whose name has a space, as "C:/Program Files" has, and letters
outside ASCII.

  install    installs the kit into an empty folder: exactly the kit's files, none holding the folder it
             was installed to, the build folder or the source folder (the kit must be relocatable), a
             SHA256SUMS that checks and lists every other file, and a CHANGELOG.md whose newest section
             is the header's version, or "Unreleased" followed by the header's version
  cmake-msvc builds the host project through find_package(VORN) with the kit's clang-cl toolchain file
             (no Windows SDK) and a compiler named on the command line, which the file must keep; it
             links only if the package hands it VORN.lib
  zip        packs the kit with cpack: one rule for the modes of its entries and one time for all of
             them, and the SHA256SUMS an install writes; unpacked into another such folder, it builds
             the host project through find_package (a toolchain file that leaves packages unconfined,
             CMAKE_PREFIX_PATH) and through pkg-config, as the guide's line has it
  examples   builds the kit's examples from a copy: with CMake and the kit's MinGW toolchain file, which
             finds its own kit (Release on VORN::VORN, Debug on VORN::trace), running them and the probe
             through CTest, and with their Makefile and pkg-config; and a host that needs the posix
             thread model with the compiler named on the command line
  trace-without-log
             the trace build where it can write no log: the rules file still decides its answers
  host-test  vorn_add_host_test from the installed kit: the reconnect example's test passes through
             CTest, and fails, printing what the guide shows, once its host forgets to react to the
             failed connect, or when the host ends with an exit code other than 0 (see check_host_test)
  unpack-zip packs the kit with cpack and unpacks it in "WORK/unpacked kit été", for `guide`
  guide --piece PIECE
             one piece of the guide against the unpacked ZIP: what it must show, one command block (with
             those that continue it) run with what the guide shows of its results checked, its code
             snippets compiled, or its probe reports (see check_guide and guide_pieces); the build
             makes one test of each piece (`check_kit.py guide-pieces GUIDE` lists them)
  guide-installed --piece PIECE
             the same against the installed kit

Every host built here is the kit's examples/no-crt/host.c, run under Wine beside the VORN.dll its build copied, but
for the examples and the hosts whose source the guide itself shows (its trace example).

Usage: check_kit.py CHECK --build-dir DIR --source-dir DIR --work DIR --runner WINE_RUN
                          --kernel32-lib LIB --clang-cl CLANG_CL [--piece PIECE [--pieces "PIECE..."]]
                          [--jobs N]
       check_kit.py guide-pieces GUIDE
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

KIT_FILES = [
    "SHA256SUMS",
    "bin/VORN.dll", "bin/trace/VORN.dll", "bin/vorn-probe.exe", "include/VORN.h", "lib/VORN.def", "lib/VORN.lib",
    "lib/cmake/VORN/VORNConfig.cmake", "lib/cmake/VORN/VORNConfigVersion.cmake", "lib/libVORN.dll.a",
    "lib/pkgconfig/vorn.pc", "share/VORN/toolchains/clang-cl-i686.cmake", "share/VORN/toolchains/mingw-i686.cmake",
    "share/doc/VORN/CHANGELOG.md", "share/doc/VORN/LICENSE", "share/doc/VORN/README.md",
    "share/doc/VORN/examples/CMakeLists.txt", "share/doc/VORN/examples/Makefile", "share/doc/VORN/examples/host.c",
    "share/doc/VORN/examples/host.cpp", "share/doc/VORN/examples/runtime.c",
    "share/doc/VORN/examples/no-crt/CMakeLists.txt", "share/doc/VORN/examples/no-crt/host.c",
    "share/doc/VORN/examples/no-crt/kernel32.def",
    "share/doc/VORN/examples/ada/host.adb", "share/doc/VORN/examples/ada/vorn.ads",
    "share/doc/VORN/examples/ada/vorn-ordinals.def",
    # vorn_add_host_test and the example that uses it.
    "lib/cmake/VORN/VORNHostTest.cmake", "lib/cmake/VORN/VORNRunHostTest.cmake",
    "share/doc/VORN/examples/reconnect.c", "share/doc/VORN/examples/reconnect.rules",
    # The guide's picture of an HTML report.
    "share/doc/VORN/report-timeline.png",
]
# Folders named as a host developer's may be: with spaces and a letter outside ASCII that the ANSI code
# page Wine runs the tests under (1252) can write, so that the trace build still logs there.
FOLDER_MARK = " \u00e9t\u00e9"
# What the examples print when every function answered as promised.
EXAMPLES_PASSED = {"host.exe": "every answer was 1", "host_cpp.exe": "every answer was 1",
                   "host-cpp.exe": "every answer was 1", "runtime.exe": "every function found, every answer 1"}
HOST_PASSED = "answered every check"


class Failure(Exception):
    pass


def run(command, cwd, env=None, shell=False):
    # Tools may echo a path byte by byte (pkg-config escapes each byte of a letter outside ASCII).
    result = subprocess.run(command, cwd=cwd, env=env, shell=shell, capture_output=True, text=True,
                            errors="replace", executable="/bin/bash" if shell else None)
    if result.returncode != 0:
        shown = command if shell else " ".join(str(part) for part in command)
        raise Failure(f"{shown}\nexited with {result.returncode}\n{result.stdout}{result.stderr}")
    return result.stdout


def checksum_failures(kit):
    """What `sha256sum -c SHA256SUMS` in the kit's folder finds wrong, and every file of the kit that
    SHA256SUMS does not list (or lists without the file being there)."""
    result = subprocess.run(["sha256sum", "-c", "--quiet", "SHA256SUMS"], cwd=kit, capture_output=True, text=True)
    listed = sorted(line[66:] for line in (Path(kit) / "SHA256SUMS").read_text().splitlines())
    others = [name for name in kit_files(kit) if name != "SHA256SUMS"]
    problems = result.stdout + result.stderr if result.returncode != 0 else ""
    if listed != others:
        problems += f"SHA256SUMS lists {listed}, the kit holds {others}\n"
    return problems


def run_host(args, exe):
    """Runs a host (the tests' own, or an example) under Wine from a folder without VORN.dll, so only
    the copy beside it can serve."""
    output = run([args.runner, str(exe)], cwd=args.work)
    if HOST_PASSED not in output and EXAMPLES_PASSED.get(exe.name) not in output:
        raise Failure(f"{exe} did not report success:\n{output}")


def kit_files(root):
    return sorted(str(path.relative_to(root)) for path in Path(root).rglob("*") if path.is_file())


def check_relocatable(args, root):
    """No file of the kit may name a folder of the machine that made it."""
    folders = {str(Path(args.build_dir).resolve()), str(Path(args.source_dir).resolve()), str(Path(root).resolve())}
    needles = set()
    for folder in folders:
        needles |= {folder.encode(), folder.replace("/", "\\").encode(), folder.encode("utf-16-le")}
    for name in kit_files(root):
        data = (Path(root) / name).read_bytes()
        found = [needle for needle in needles if needle in data]
        if found:
            raise Failure(f"{name} holds the path {found[0]!r}")


def installed_kit(args):
    return Path(args.work) / f"installed kit{FOLDER_MARK}"


def header_version(kit):
    match = re.search(r'^#define VORN_VERSION_STRING "([^"]+)"', (kit / "include/VORN.h").read_text(), flags=re.M)
    if not match:
        raise Failure("VORN.h defines no VORN_VERSION_STRING")
    return match.group(1)


def check_install(args):
    kit = installed_kit(args)
    shutil.rmtree(kit, ignore_errors=True)
    run(["cmake", "--install", args.build_dir, "--prefix", str(kit)], cwd=args.work)
    if kit_files(kit) != sorted(KIT_FILES):
        raise Failure(f"the kit holds {kit_files(kit)}, expected {sorted(KIT_FILES)}")
    check_relocatable(args, kit)
    problems = checksum_failures(kit)
    if problems:
        raise Failure(f"the installed kit's SHA256SUMS does not check:\n{problems}")
    sections = re.findall(r"^## (\S+)", (kit / "share/doc/VORN/CHANGELOG.md").read_text(), flags=re.M)
    # Changes since the release stand under "Unreleased", first, until a release names them.
    released = sections[1:] if sections[:1] == ["Unreleased"] else sections
    if not released or released[0] != header_version(kit) or "Unreleased" in released:
        raise Failure(f"CHANGELOG.md's sections are {sections}: the newest, or the one after 'Unreleased', "
                      f"must be the kit's version {header_version(kit)}")


def copy_host_project(args, destination):
    """The kit's example host without a C runtime, the one host every toolchain here can build."""
    shutil.copytree(Path(args.source_dir) / "kit/examples/no-crt", destination)


def build_with_cmake(args, project, kit, toolchain, *extra):
    run(["cmake", "-G", "Ninja", "-S", ".", "-B", "build", f"-DCMAKE_TOOLCHAIN_FILE={toolchain}",
         f"-DCMAKE_PREFIX_PATH={kit}", *extra], cwd=project)
    run(["cmake", "--build", "build"], cwd=project)
    return project / "build/host.exe"


def check_cmake_msvc(args):
    kit = installed_kit(args)
    with tempfile.TemporaryDirectory(dir=args.work) as work:
        project = Path(work) / "host"
        copy_host_project(args, project)
        # A compiler named on the command line, which the toolchain file must keep: clang-cl under a
        # name of the host developer's own.
        named = Path(work) / "named clang-cl"
        named.symlink_to(shutil.which(args.clang_cl) or args.clang_cl)
        # No Windows SDK: the host has no C runtime, its own entry point and the tests' kernel32.lib.
        run(["cmake", "-G", "Ninja", "-S", ".", "-B", "build",
             f"-DCMAKE_TOOLCHAIN_FILE={kit}/share/VORN/toolchains/clang-cl-i686.cmake", f"-DCMAKE_C_COMPILER={named}",
             f"-DVORN_DIR={kit}/lib/cmake/VORN", f"-DCMAKE_C_STANDARD_LIBRARIES={args.kernel32_lib}",
             "-DCMAKE_EXE_LINKER_FLAGS=/entry:HostStart /subsystem:console"], cwd=project)
        run(["cmake", "--build", "build"], cwd=project)
        rules = (project / "build/build.ninja").read_text() + (project / "build/CMakeFiles/rules.ninja").read_text()
        if "VORN.lib" not in rules:
            raise Failure("the package did not hand the Microsoft-ABI toolchain VORN.lib")
        if str(named) not in rules:
            raise Failure(f"the clang-cl toolchain file did not keep the compiler named on the command line, {named}")
        run_host(args, project / "build/host.exe")


def check_zip_entries(archive):
    """One rule for modes, every program and DLL 0755 and every other file 0644, and one time for all
    entries, 1980-01-01 00:00 when SOURCE_DATE_EPOCH is not set (see kit/finish_kit_zip.py)."""
    for info in archive.infolist():
        mode = info.external_attr >> 16 & 0o7777
        expected = 0o755 if info.is_dir() or info.filename.lower().endswith((".exe", ".dll")) else 0o644
        if mode != expected:
            raise Failure(f"the ZIP stores {info.filename} with mode {mode:o}, expected {expected:o}")
        if info.date_time != (1980, 1, 1, 0, 0, 0):
            raise Failure(f"the ZIP stores {info.filename} with the time {info.date_time}, expected 1980-01-01 00:00")


def check_zip(args):
    with tempfile.TemporaryDirectory(dir=args.work) as work:
        work = Path(work)
        kit = unpack_zip(args, work)
        # The package may carry files about itself (checksums, say) beside the kit.
        missing = sorted(set(KIT_FILES) - set(kit_files(kit)))
        if missing:
            raise Failure(f"the ZIP lacks {missing}")
        check_relocatable(args, kit)
        problems = checksum_failures(kit)
        if problems:
            raise Failure(f"the ZIP's SHA256SUMS does not check:\n{problems}")
        installed = work / f"installed{FOLDER_MARK}"
        run(["cmake", "--install", args.build_dir, "--prefix", str(installed)], cwd=work)
        if (installed / "SHA256SUMS").read_bytes() != (kit / "SHA256SUMS").read_bytes():
            raise Failure("the ZIP's SHA256SUMS differs from the one an install writes")

        project = work / "cmake-host"
        copy_host_project(args, project)
        run_host(args, build_with_cmake(args, project, kit, Path(args.source_dir) / "cmake/mingw-i686.cmake"))

        # pkg-config escapes the space in the kit's path; the shell reads the escapes back through eval.
        pkg_host = work / "pkg-config-host"
        copy_host_project(args, pkg_host)
        env = dict(os.environ, VORN=str(kit))
        run('export PKG_CONFIG_LIBDIR="$VORN/lib/pkgconfig"\n'
            'eval "i686-w64-mingw32-gcc host.c $(pkg-config --cflags --libs vorn) -o host.exe"\n'
            'cp "$VORN/bin/VORN.dll" .\n', cwd=pkg_host, env=env, shell=True)
        run_host(args, pkg_host / "host.exe")


def run_example(args, exe):
    output = run([args.runner, str(exe)], cwd=args.work)
    if EXAMPLES_PASSED[exe.name] not in output:
        raise Failure(f"{exe} did not report success:\n{output}")


def check_examples(args):
    kit = installed_kit(args)
    examples = kit / "share/doc/VORN/examples"
    with tempfile.TemporaryDirectory(dir=args.work) as work:
        work = Path(work)
        toolchain = kit / "share/VORN/toolchains/mingw-i686.cmake"
        for config, dll in (("Release", kit / "bin/VORN.dll"), ("Debug", kit / "bin/trace/VORN.dll")):
            project = work / f"cmake {config}"
            shutil.copytree(examples, project)
            # The toolchain file finds the kit it lies in: no VORN_DIR.
            run(["cmake", "-G", "Ninja", "-S", ".", "-B", "build", f"-DCMAKE_BUILD_TYPE={config}",
                 f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", f"-DCMAKE_CROSSCOMPILING_EMULATOR={args.runner}"], cwd=project)
            found = re.search(r"^VORN_DIR:PATH=(.*)$", (project / "build/CMakeCache.txt").read_text(), flags=re.M)
            if not found or Path(found[1]) != kit / "lib/cmake/VORN":
                raise Failure(f"the toolchain file found the package at {found and found[1]}, not in its own kit {kit}")
            run(["cmake", "--build", "build"], cwd=project)
            if (project / "build/VORN.dll").read_bytes() != dll.read_bytes():
                raise Failure(f"the {config} build put another VORN.dll than {dll} beside its hosts")
            if config == "Release":
                # The hosts and the probe as the project's own tests. (The probe on the trace build
                # would write its trace beside the kit's probe, so the Debug build is run by hand.)
                output = run(["ctest", "--test-dir", "build", "--output-on-failure"], cwd=project)
                if "100% tests passed" not in output or "vorn_probe" not in output:
                    raise Failure(f"the examples' tests did not all pass:\n{output}")
            else:
                for exe in ("host.exe", "host_cpp.exe", "runtime.exe"):
                    run_example(args, project / "build" / exe)
                log = (project / "build/host.exe-VORN.log").read_text()
                if not re.search(r"BT_Init- *\d+ us-pid \d+ #\d+-[^\r\n]*host\.exe\+0x", log):
                    raise Failure(f"the Debug host ran without the trace build's log:\n{log}")

        check_named_compiler(args, kit, work / f"posix{FOLDER_MARK}")

        project = work / "make"
        shutil.copytree(examples, project)
        run(["make", f"VORN={kit}"], cwd=project)
        for exe in ("host.exe", "host-cpp.exe", "runtime.exe"):
            run_example(args, project / exe)


# A host that needs MinGW's posix thread model: with GCC 12 the default (win32) has no std::thread.
THREAD_HOST_PROJECT = """cmake_minimum_required(VERSION 3.21)
project(thread_host CXX)
find_package(VORN 1.0 CONFIG REQUIRED)
add_executable(thread_host thread_host.cpp)
target_link_libraries(thread_host PRIVATE VORN::VORN)
target_link_options(thread_host PRIVATE -static)
"""
THREAD_HOST = """#include <thread>
#include "VORN.h"
int main()
{
    int answer = 0;
    std::thread worker([&answer] { answer = BT_Init(); });
    worker.join();
    return answer == 1 ? 0 : 1;
}
"""


def check_named_compiler(args, kit, project):
    """The kit's MinGW toolchain file keeps a compiler named on the command line: a host that needs the
    posix thread model builds with it, and runs."""
    project.mkdir()
    (project / "CMakeLists.txt").write_text(THREAD_HOST_PROJECT)
    (project / "thread_host.cpp").write_text(THREAD_HOST)
    run(["cmake", "-G", "Ninja", "-S", ".", "-B", "build",
         f"-DCMAKE_TOOLCHAIN_FILE={kit}/share/VORN/toolchains/mingw-i686.cmake",
         "-DCMAKE_CXX_COMPILER=i686-w64-mingw32-g++-posix"], cwd=project)
    run(["cmake", "--build", "build"], cwd=project)
    shutil.copy(kit / "bin/VORN.dll", project / "build")
    run([args.runner, str(project / "build/thread_host.exe")], cwd=args.work)
# What differs between two runs of one host in a --verify report: the log's timestamps, the trace's
# microseconds, thread and process ids and code addresses in the host.
RUN_DETAILS = [(re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}-(.{5})-\d+-"), r"TIME-\1-THREAD-"),
               (re.compile(r"- *\d+ us-pid \d+ #"), "- N us-pid N #"), (re.compile(r", process \d+\)"), ", process N)"),
               (re.compile(r"\+0x[0-9A-Fa-f]+"), "+0xN")]


def without_run_details(text):
    for pattern, replacement in RUN_DETAILS:
        text = pattern.sub(replacement, text)
    return text


def check_host_test(args):
    """The reconnect example's vorn_add_host_test, built from the installed kit and from the unpacked
    ZIP and run by CTest: it passes; with the host's reaction to the failed connect taken out, it
    fails, and prints the verdicts the guide shows for an unmet expectation, with a JUnit file named
    after the test that counts one failure; with the host ending in 3, it fails too, every expectation
    met and the JUnit file's case for the host's exit code failed."""
    with tempfile.TemporaryDirectory(dir=args.work) as work:
        for kit in (installed_kit(args), unpack_zip(args, Path(work))):
            try:
                check_host_test_in(args, kit)
            except Failure as failure:
                raise Failure(f"with the kit in {kit}: {failure}")


def check_host_test_in(args, kit):
    blocks = guide_blocks((kit / "share/doc/VORN/README.md").read_text())
    shown = [body for language, _, body in blocks if language == "text" and body.startswith("Load 1 (log line 1,")]
    if len(shown) != 1:
        raise Failure(f"the guide shows {len(shown)} --verify reports of an unmet expectation, expected one")
    rules = (kit / "share/doc/VORN/examples/reconnect.rules").read_text()
    if not any(language == "text" and body == rules for language, _, body in blocks):
        raise Failure("the guide does not show examples/reconnect.rules as it is")
    reaction = "        BT_SPP_Disconnect();\n        connected = BT_SPP_Connect() == 1;\n"
    test = "reconnect_handles_a_failed_connect"
    # Each host: the change to reconnect.c, and whether its test passes.
    hosts = {"host": ("", "", True), "forgetful host": (reaction, "", False),
             "failing host": ("    return 0;\n}", "    return 3;\n}", False)}
    with tempfile.TemporaryDirectory(dir=args.work) as work:
        for name, (old, new, passes) in hosts.items():
            project = Path(work) / name
            shutil.copytree(kit / "share/doc/VORN/examples", project)
            source = project / "reconnect.c"
            if old not in source.read_text():
                raise Failure(f"reconnect.c no longer holds what the {name} changes")
            source.write_text(source.read_text().replace(old, new))
            run(["cmake", "-G", "Ninja", "-S", ".", "-B", "build", "-DCMAKE_BUILD_TYPE=Release",
                 f"-DCMAKE_TOOLCHAIN_FILE={kit}/share/VORN/toolchains/mingw-i686.cmake",
                 f"-DVORN_DIR={kit}/lib/cmake/VORN", f"-DCMAKE_CROSSCOMPILING_EMULATOR={args.runner}"], cwd=project)
            run(["cmake", "--build", "build", "--target", "reconnect"], cwd=project)
            result = subprocess.run(["ctest", "--test-dir", "build", "-R", f"^{test}$", "--output-on-failure"],
                                    cwd=project, capture_output=True, text=True)
            output = result.stdout.replace("\r\n", "\n")
            junit = (project / f"build/vorn-host-tests/{test}/{test}.junit.xml").read_text()
            page = (project / f"build/vorn-host-tests/{test}/{test}.html").read_text(encoding="utf-8")
            if 'id="vorn-data"' not in page or ('"verdict":"unmet"' in page) != (name == "forgetful host"):
                raise Failure(f"the {name}'s HTML report beside its JUnit file is missing or shows other verdicts")
            summary = "100% tests passed, 0 tests failed out of 1" if passes else "0% tests passed, 1 tests failed out of 1"
            if (result.returncode == 0) != passes or summary not in output:
                raise Failure(f"the {name}'s test {'failed' if passes else 'passed'}:\n{output}")
            # The JUnit file is named after the test and holds a case for the host's exit code.
            exit_case = re.search(rf'<testcase classname="{test}" name="host exit code"(/>|>\s*<failure message="([^"]*)")',
                                  junit)
            if f'<testsuites name="{test}" ' not in junit or not exit_case:
                raise Failure(f"the {name}'s JUnit file is not named {test} or has no case for the host's exit code:\n{junit}")
            if name != "forgetful host":
                if name == "host" and 'failures="0" errors="0"' not in junit:
                    raise Failure(f"the {name}'s JUnit file shows a failure:\n{junit}")
                if name == "failing host" and (exit_case[2] != "the host exited with 3, not 0" or
                                               'failures="1" errors="0"' not in junit):
                    raise Failure(f"the {name}'s JUnit file does not fail only its exit code:\n{junit}")
                if not passes and "the host reconnect.exe ended with 3" not in output:
                    raise Failure(f"the {name}'s test does not say how the host ended:\n{output}")
                continue
            # From the first load to the Result line, as the guide shows it.
            start = output.find("Load 1 (log line 1,")
            result_line = output.find("\nResult:", start)
            report = output[start:output.find("\n", result_line + 1) + 1] if start >= 0 and result_line >= 0 else ""
            if without_run_details(report) != without_run_details(shown[0]):
                raise Failure(f"the {name}'s report is\n{report}the guide shows\n{shown[0]}")
            if f'<testsuites name="{test}" tests="5" failures="1" errors="0">' not in junit or exit_case[1] != "/>":
                raise Failure(f"the {name}'s JUnit file does not count one failure of four expectations and "
                              f"a met exit code:\n{junit}")


def guide_blocks(text):
    """The fenced blocks of the guide as (language, rest of the info string, body)."""
    return [(language, info.strip(), body)
            for language, info, body in re.findall(r"^```(\w+)([^\n]*)\n(.*?)^```$", text, flags=re.M | re.S)]


def source_file_name(language, body):
    """The file a c or cpp block stands for when its first line names it ("// radio.cpp: ..."), else None."""
    match = re.match(r"// ([\w.-]+\.(?:c|cpp))(?::|$)", body) if language in ("c", "cpp") else None
    return match.group(1) if match else None


# A log line: timestamp, level, thread id, then tag and text.
LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}-(.{5})-([0-9A-Fa-f]+)-(.*)$")


# The trace build's microseconds since the load and process id, which differ from run to run.
MICROSECONDS = re.compile(r"^([^-]*-) *\d+ us-pid \d+ ")


def compare_log(shown, real, folder):
    """A log the guide shows against the one a run left: the same lines in the same order, timestamps,
    the trace's microseconds and thread ids aside; threads one id in the guide must be one thread in the
    log, and two ids two. The run's folder shows as C:\\Tools in the guide."""
    windows_folder = "Z:" + str(folder).replace("/", "\\")
    real = real.replace(windows_folder + "\\", "C:\\Tools\\")
    # The log escapes a path's backslashes (the guide's "The trace build").
    real = real.replace(windows_folder.replace("\\", "\\\\") + "\\\\", "C:\\\\Tools\\\\")
    shown_lines, real_lines = shown.splitlines(), real.replace("\r\n", "\n").splitlines()
    if len(shown_lines) != len(real_lines):
        return f"{len(real_lines)} lines, the guide shows {len(shown_lines)}"
    threads = {}
    for number, (expected, actual) in enumerate(zip(shown_lines, real_lines), 1):
        expected_match, actual_match = LOG_LINE.match(expected), LOG_LINE.match(actual)
        if not expected_match or not actual_match:
            if expected != actual:
                return f"line {number} is\n  {actual}\nthe guide shows\n  {expected}"
            continue
        if (expected_match[1], MICROSECONDS.sub(r"\1", expected_match[3])) != (
                actual_match[1], MICROSECONDS.sub(r"\1", actual_match[3])):
            return f"line {number} is\n  {actual}\nthe guide shows\n  {expected}"
        if threads.setdefault(expected_match[2], actual_match[2]) != actual_match[2]:
            return (f"line {number} comes from thread {actual_match[2]}, where the guide's thread "
                    f"{expected_match[2]} was {threads[expected_match[2]]}")
    if len(set(threads.values())) != len(threads):
        return f"the guide's threads {sorted(threads)} are the log's {[threads[key] for key in sorted(threads)]}"
    return None


def check_probe_examples(args, kit, blocks):
    """Every Result list the guide shows is the real end of the probe's report on one of the broken
    adapters the probe tests build."""
    examples = [body for language, _, body in blocks if language == "text" and body.startswith("Result:")]
    adapters = sorted((Path(args.build_dir) / "tests/probe").glob("*/VORN.dll"))
    if examples and not adapters:
        raise Failure("no adapters of the probe tests to check the guide's Result lists against")

    def ending(adapter):
        result = subprocess.run([args.runner, str(kit / "bin/vorn-probe.exe"), "--step-limit", "3", str(adapter)],
                                cwd=args.work, capture_output=True, text=True)
        report = result.stdout.replace("\r\n", "\n")
        return report[report.index("\nResult:") + 1:] if "\nResult:" in report else None

    # Most of the time is the broken adapters' hangs up to the step limit: --jobs probes run side by side.
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        endings = list(pool.map(ending, adapters))
    for example in examples:
        if example not in endings:
            raise Failure(f"no broken adapter gives the guide's Result list\n{example}")


def translate_command_prompt(block, kit, clang_cl, kernel32_lib):
    """A block for a Windows command prompt, as bash runs it here: clang-cl and lld-link in place of
    cl and link, and since there is no Windows SDK, no C runtime: the host starts at HostStart and
    imports KERNEL32 from the tests' own import library."""
    lines = []
    for line in block.replace("%VORN%", str(kit)).replace("\\", "/").splitlines():
        if line.startswith("cl "):
            line = f"{clang_cl} --target=i686-pc-windows-msvc -fuse-ld=lld /GS- /Zl" + line[2:]
            line += f" /nodefaultlib /entry:HostStart /subsystem:console {kernel32_lib}"
        elif line.startswith("copy "):
            line = "cp " + line[5:]
        elif re.match(r'^("[^"]*|[^ "]*)\.exe', line):
            line = "wine " + line
        lines.append(line)
    return "\n".join(lines) + "\n"


def check_guide(args):
    """One piece of the guide (see guide_pieces) against the ZIP, which the unpack-zip check unpacked:
    every sh and bat block runs in a folder of its own holding a copy of the host project and the
    guide's source files (c and cpp blocks whose first line names the file, "// radio.cpp: ..."); a block
    tagged "sh continued" runs in the folder of the block before it, as a reader goes on there. What a
    block leaves is checked: each host.exe it builds answers every check, a probe it runs says OK, and
    the text blocks after it show its results: "text <file>" a file it leaves (a log, compared line by
    line, see compare_log), "text output" what it prints. Each block must leave something checked."""
    check_guide_in(args, unpacked_zip_kit(args))


def check_guide_installed(args):
    """The same piece of the guide against the installed kit."""
    check_guide_in(args, installed_kit(args))


def unpacked_zip_kit(args):
    roots = list((Path(args.work) / f"unpacked kit{FOLDER_MARK}").glob("*"))
    if len(roots) != 1:
        raise Failure(f"no kit unpacked from the ZIP in {args.work} (the unpack-zip check leaves it): {roots}")
    return roots[0]


def check_unpack_zip(args):
    """Packs the kit and unpacks the ZIP once for the guide's pieces, which all run against it."""
    work = Path(args.work) / "zip"
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(Path(args.work) / f"unpacked kit{FOLDER_MARK}", ignore_errors=True)
    work.mkdir()
    unpack_zip(args, work, Path(args.work))


def unpack_zip(args, work, destination=None):
    """The kit's ZIP, packed by cpack (without SOURCE_DATE_EPOCH) in WORK and unpacked in DESTINATION
    (WORK when not given) under a folder whose name has a space, as a host developer might unpack it;
    its entries checked on the way."""
    destination = (destination or work) / f"unpacked kit{FOLDER_MARK}"
    env = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
    run(["cpack", "--config", str(Path(args.build_dir) / "CPackConfig.cmake"), "-G", "ZIP", "-B",
         str(work / "package")], cwd=work, env=env)
    archives = list((work / "package").glob("*.zip"))
    if len(archives) != 1:
        raise Failure(f"cpack made {archives}, expected one ZIP")
    with zipfile.ZipFile(archives[0]) as archive:
        check_zip_entries(archive)
        archive.extractall(destination)
    roots = list(destination.iterdir())
    if len(roots) != 1:
        raise Failure(f"the ZIP holds {roots} at its top, expected one folder")
    return roots[0]


# A stand-in for a distributor's code-signing certificate, for the guide's signing commands.
def make_certificate(folder):
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
         "-days", "2", "-subj", "/CN=A host vendor"], cwd=folder)


def guide_steps(blocks):
    """Each command block of the guide, numbered from 1, with the text blocks that follow it up to the
    next command block: (number, language, info, body, [(info, body) of each text block])."""
    steps = []
    for language, info, body in blocks:
        if language in ("sh", "bat"):
            steps.append((len(steps) + 1, language, info, body, []))
        elif language == "text" and info and steps:
            steps[-1][4].append((info, body))
    return steps


def guide_pieces(text):
    """The guide's checks in pieces that run side by side: "contents" (what the guide must show, and
    its excerpts), "block-N" for each command block that continues none (with the blocks that continue
    it), "code" (its code snippets compile) and "probe-results" (its Result lists are the probe's)."""
    starts = [number for number, _, info, _, _ in guide_steps(guide_blocks(text)) if info != "continued"]
    return ["contents"] + [f"block-{number}" for number in starts] + ["code", "probe-results"]


def check_guide_in(args, kit):
    text = (kit / "share/doc/VORN/README.md").read_text()
    blocks = guide_blocks(text)
    pieces = guide_pieces(text)
    if args.piece not in pieces:
        raise Failure(f"the guide has no piece {args.piece}: it has {pieces} (configure the build again)")
    commands = [body for language, _, body in blocks if language in ("sh", "bat")]
    sources = {}
    for language, _, body in blocks:
        name = source_file_name(language, body)
        if name:
            sources[name] = body

    if args.piece == "contents":
        # The tests have one piece for each of the guide's blocks: none may go unrun.
        if args.pieces.split() != pieces:
            raise Failure(f"the tests run the pieces {args.pieces.split()}, the guide has {pieces} "
                          "(configure the build again)")
        # The guide must keep showing every way of building a host, the trace build at work, and signing.
        for needle in ("i686-w64-mingw32-gcc -I", "i686-w64-mingw32-g++", "cl /nologo",
                       "clang-cl-14 --target=i686-pc-windows-msvc", "pkg-config --cflags --libs vorn",
                       "make -C examples", "toolchains/mingw-i686.cmake", "toolchains/clang-cl-i686.cmake",
                       "-DCMAKE_CXX_COMPILER=", "examples/no-crt", "sha256sum -c", "vorn-probe.exe",
                       "bin/trace/VORN.dll", "addr2line", "osslsigncode sign", "gnatmake"):
            if not any(needle in body for body in commands):
                raise Failure(f"the guide has no command block with '{needle}'")

        # The CMake examples are excerpts of the kit's examples/CMakeLists.txt.
        project_text = (kit / "share/doc/VORN/examples/CMakeLists.txt").read_text()
        cmake_blocks = [body for language, _, body in blocks if language == "cmake"]
        if not cmake_blocks or any(body not in project_text for body in cmake_blocks):
            raise Failure("the guide's CMake examples are not excerpts of examples/CMakeLists.txt")

        steps = guide_steps(blocks)
        if steps and steps[0][2] == "continued":
            raise Failure("guide block 1 continues no block")

        unused = [name for name in sources
                  if not any(re.search(rf"\b{re.escape(name)}\b", body) for body in commands)]
        if unused:
            raise Failure(f"no command block of the guide uses {unused}")
    elif args.piece == "code":
        check_guide_code(kit, blocks)
    elif args.piece == "probe-results":
        check_probe_examples(args, kit, blocks)
    else:
        first = int(args.piece[len("block-"):])
        steps = guide_steps(blocks)
        chain = [steps[first - 1]]
        for step in steps[first:]:
            if step[2] != "continued":
                break
            chain.append(step)
        check_guide_chain(args, kit, chain, sources)


def check_guide_chain(args, kit, chain, sources):
    """A command block of the guide and the blocks that continue it, in one folder."""
    with tempfile.TemporaryDirectory(dir=args.work) as work:
        work = Path(work)
        env = dict(os.environ, VORN=str(kit))
        folder = work / f"block {chain[0][0]}{FOLDER_MARK}"
        copy_host_project(args, folder)
        shutil.copy(folder / "host.c", folder / "host.cpp")
        for name, source in sources.items():
            (folder / name).write_text(source)
        for number, language, info, body, shown in chain:
            script = body if language == "sh" else translate_command_prompt(body, kit, args.clang_cl, args.kernel32_lib)
            # Wine as the tests run it, with their own prefix.
            script = re.sub(r"^wine ", f"{args.runner} ", script, flags=re.M)
            if "gnatmake" in script and not shutil.which("i686-w64-mingw32-gnatmake"):
                raise Failure(f"guide block {number} needs GNAT for 32-bit Windows: run scripts/setup.sh --tests")
            try:
                if "osslsigncode sign" in script:
                    make_certificate(folder)
                output = run("set -euo pipefail\n" + script, cwd=folder, env=env, shell=True)
                # A checksum check that passes is its own result.
                checked = bool(shown) or "sha256sum -c" in script
                if "vorn-probe.exe" in script:
                    if "Result: OK" not in output:
                        raise Failure(f"the probe gave no verdict of OK:\n{output}")
                    checked = True
                if info != "continued":
                    for exe in sorted(folder.rglob("host.exe")):
                        run_host(args, exe)
                        checked = True
                if not checked:
                    raise Failure("the block built no host.exe, and the guide shows nothing it leaves")
                for what, expected in shown:
                    if what == "output":
                        if output != expected:
                            raise Failure(f"it printed\n{output}the guide shows\n{expected}")
                        continue
                    path = folder / what
                    if not path.is_file():
                        raise Failure(f"it left no {what}")
                    # Written in the ANSI code page, which names the folder's letters outside ASCII.
                    difference = compare_log(expected, path.read_text(encoding="cp1252", errors="replace"), folder)
                    if difference:
                        raise Failure(f"its {what} differs from the guide's: {difference}")
            except Failure as failure:
                raise Failure(f"guide block {number} ({language}):\n{body}\n{failure}")


def check_guide_code(kit, blocks):
    """The guide's code snippets compile in a host that includes <windows.h>."""
    snippets = [body for language, _, body in blocks if language == "c" and not source_file_name(language, body)]
    if not snippets:
        raise Failure("the guide shows no code snippet")
    with tempfile.TemporaryDirectory() as work:
        for number, body in enumerate(snippets, 1):
            folder = Path(work) / f"code-{number}"
            folder.mkdir()
            (folder / "example.c").write_text(
                '#include <windows.h>\n#include "VORN.h"\n\nint main(void)\n{\n' + body + "    return 0;\n}\n")
            run(["i686-w64-mingw32-gcc", "-std=c99", "-Wall", "-Wextra", "-Werror", "-Wno-unused-variable",
                 f"-I{kit}/include", "example.c", "-o", "example.exe"], cwd=folder)


def check_trace_without_log(args):
    """Where the trace build can write no log (a folder stands where the log file would be; a folder
    name the ANSI code page cannot write), it still answers as the rules file says, and leaves no file."""
    kit = installed_kit(args)
    with tempfile.TemporaryDirectory(dir=args.work) as work:
        work = Path(work)
        exe = work / "host.exe"
        run(["i686-w64-mingw32-gcc", f"-I{kit}/include", str(kit / "share/doc/VORN/examples/host.c"),
             str(kit / "lib/libVORN.dll.a"), "-o", str(exe)], cwd=work)
        for folder, log_is_folder in ((work / "folder as log", True), (work / "\u4e2d\u6587", False)):
            folder.mkdir()
            shutil.copy(exe, folder)
            shutil.copy(kit / "bin/trace/VORN.dll", folder)
            (folder / "host.exe-VORN.rules").write_text("BT_QueryRadio 7\n")
            log = folder / "host.exe-VORN.log"
            if log_is_folder:
                log.mkdir()
            before = sorted(path.name for path in folder.iterdir())
            result = subprocess.run([args.runner, str(folder / "host.exe")], cwd=args.work, capture_output=True,
                                    text=True)
            answers = dict(re.findall(r"^(BT_\w+) +(-?\d+)\r?$", result.stdout, flags=re.M))
            if answers.get("BT_QueryRadio") != "7" or answers.get("BT_Init") != "1":
                raise Failure(f"in {folder.name} the trace build did not answer as its rules say:\n"
                              f"{result.stdout}{result.stderr}")
            if sorted(path.name for path in folder.iterdir()) != before or not log_is_folder and log.exists():
                raise Failure(f"in {folder.name} the trace build left {sorted(p.name for p in folder.iterdir())}")


CHECKS = {"install": check_install, "cmake-msvc": check_cmake_msvc, "zip": check_zip, "examples": check_examples,
          "guide": check_guide, "guide-installed": check_guide_installed, "trace-without-log": check_trace_without_log,
          "host-test": check_host_test, "unpack-zip": check_unpack_zip}


def main():
    # For the build: the guide's pieces, one a line, each of which becomes a test.
    if sys.argv[1:2] == ["guide-pieces"]:
        print("\n".join(guide_pieces(Path(sys.argv[2]).read_text())))
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=sorted(CHECKS))
    for option in ("--build-dir", "--source-dir", "--work", "--runner", "--kernel32-lib", "--clang-cl"):
        parser.add_argument(option, required=True)
    parser.add_argument("--piece", help="the piece of the guide that guide and guide-installed check")
    parser.add_argument("--pieces", default="", help="every piece the tests run, for the contents piece")
    parser.add_argument("--jobs", type=int, default=1, help="programs run side by side, where a check can")
    args = parser.parse_args()
    if args.check.startswith("guide") and not args.piece:
        parser.error(f"{args.check} needs --piece (one of: {' '.join(guide_pieces(Path(args.source_dir, 'kit/host-guide.md.in').read_text()))})")
    Path(args.work).mkdir(parents=True, exist_ok=True)
    try:
        CHECKS[args.check](args)
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    print(f"{args.check}: OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
