#!/usr/bin/python3
"""What the probe leaves in %TEMP%: nothing, after its next run.

  killed  the probe killed while its child is inside a call that never returns (the adapter writes its
          process's id to in-call.pid in its working folder, the probe's copy folder, and sleeps
          forever inside BT_Init): the child ends with it (the job object it runs in ends it when the
          probe's handles close), and the next run of the probe removes the copy folder the killed
          one left; a run while it still runs leaves its folder
  kept    the probe on the trace build keeps the log its copy wrote; a run within 10 s of the folder's
          last change leaves it, a run after it has been quiet for 10 s (its time set back here, as a
          later run finds it) removes the folder

Usage: probe_temp_folders.py --runner WINE_RUN --prefix WINEPREFIX --probe vorn-probe.exe --adapter DLL
                             --trace DLL --product DLL --process-ended process_ended.exe --work DIR
"""
import argparse
import os
import re
import subprocess
import sys
import time
from pathlib import Path

# Bounds for what is waited for, never waits of their own: a probe's start under an emulated Wine
# takes seconds, and the system ends a job's processes a moment after its last handle closes.
START_LIMIT = 120
END_LIMIT_MS = 20000


def temp_folders(prefix):
    """The folders where Wine's %TEMP% may lie in the prefix (its layout changed between versions)."""
    users = Path(prefix) / "drive_c/users"
    return [folder for user in users.iterdir() for folder in (user / "AppData/Local/Temp", user / "Temp")
            if folder.is_dir()]


def markers(prefix):
    return {marker for temp in temp_folders(prefix) for marker in temp.glob("vorn-probe-*/in-call.pid")}


def copy_folder_in_call(prefix, probe, earlier):
    """The copy folder whose child has said it is inside the call, and the child's id, once it has;
    markers of earlier runs aside."""
    deadline = time.monotonic() + START_LIMIT
    while time.monotonic() < deadline:
        if probe.poll() is not None:
            raise AssertionError(f"the probe ended by itself (exit code {probe.returncode}) before it was killed")
        for marker in markers(prefix) - earlier:
            return marker.parent, int(marker.read_text())
        time.sleep(0.1)
    raise AssertionError(f"the probe's child did not reach the call within {START_LIMIT} s")


def check_killed(args):
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    earlier = markers(args.prefix)
    probe = subprocess.Popen([args.runner, args.probe, "--step-limit", "3600", args.adapter], cwd=work,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        folder, child = copy_folder_in_call(args.prefix, probe, earlier)
        # Another run meanwhile leaves the folder of a probe that still runs.
        run_probe(args, args.product)
        if not (folder / "in-call.pid").is_file():
            raise AssertionError(f"a run of the probe removed {folder}, the folder of a probe that still runs")
    finally:
        # The runner execs Wine, so this is the probe's own process.
        probe.kill()
        probe.wait()
    ended = subprocess.run([args.runner, args.process_ended, str(child), str(END_LIMIT_MS)], cwd=work)
    if ended.returncode != 0:
        raise AssertionError(f"the probe's child (process {child}) still runs {END_LIMIT_MS} ms after the probe "
                             f"was killed (process_ended exit code {ended.returncode})")

    run_probe(args, args.product)
    if folder.exists():
        raise AssertionError(f"the next run of the probe left the killed one's folder {folder}: "
                             f"{sorted(path.name for path in folder.iterdir())}")


def run_probe(args, adapter):
    result = subprocess.run([args.runner, args.probe, adapter], cwd=args.work, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"the probe failed on {adapter}:\n{result.stdout}{result.stderr}")
    return result.stdout.replace("\r\n", "\n")


def check_kept(args):
    report = run_probe(args, args.trace)
    kept = re.search(r"^  C:\\(.*)\\vorn-probe\.exe-VORN\.log   \(kept\)$", report, flags=re.M)
    if not kept:
        raise AssertionError(f"the probe on the trace build kept no log:\n{report}")
    folder = Path(args.prefix) / "drive_c" / kept[1].replace("\\", "/")
    if not folder.is_dir():
        raise AssertionError(f"the report names {folder} as kept, but it is not there")
    # A run within 10 s of the folder's last change leaves it, so that the run that kept it can still be
    # read; only a whole run that ended within those 10 s proves it looked in time.
    touched = time.time()
    os.utime(folder, (touched, touched))
    run_probe(args, args.product)
    if time.time() - touched < 10 and not folder.is_dir():
        raise AssertionError(f"a run of the probe removed the folder {folder}, changed less than 10 s before")
    quiet_since = time.time() - 60
    os.utime(folder, (quiet_since, quiet_since))
    run_probe(args, args.product)
    if folder.exists():
        raise AssertionError(f"a later run of the probe left the folder {folder}, quiet for a minute: "
                             f"{sorted(path.name for path in folder.iterdir())}")


def check(args):
    Path(args.work).mkdir(parents=True, exist_ok=True)
    check_killed(args)
    check_kept(args)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--runner", "--prefix", "--probe", "--adapter", "--trace", "--product", "--process-ended",
                   "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    try:
        check(args)
    except AssertionError as failure:
        print(f"FAIL: {failure}")
        return 1
    print("the child ended with the killed probe, and later runs removed the folders left")
    return 0


if __name__ == "__main__":
    sys.exit(main())
