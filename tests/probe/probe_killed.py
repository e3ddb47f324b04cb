#!/usr/bin/python3
"""The probe killed while its child is inside a call that never returns: the child ends with it (the
job object it runs in ends it when the probe's handles close), and the next run of the probe removes
the copy folder the killed one left in %TEMP%.

Usage: probe_killed.py --runner WINE_RUN --prefix WINEPREFIX --probe vorn-probe.exe --adapter DLL
                       --product DLL --process-ended process_ended.exe --work DIR
The adapter writes its process's id to in-call.pid in its working folder, the probe's copy folder,
and sleeps forever inside BT_Init.
"""
import argparse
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


def check(args):
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)
    earlier = markers(args.prefix)
    probe = subprocess.Popen([args.runner, args.probe, "--step-limit", "3600", args.adapter], cwd=work,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        folder, child = copy_folder_in_call(args.prefix, probe, earlier)
    finally:
        # The runner execs Wine, so this is the probe's own process.
        probe.kill()
        probe.wait()
    ended = subprocess.run([args.runner, args.process_ended, str(child), str(END_LIMIT_MS)], cwd=work)
    if ended.returncode != 0:
        raise AssertionError(f"the probe's child (process {child}) still runs {END_LIMIT_MS} ms after the probe "
                             f"was killed (process_ended exit code {ended.returncode})")

    again = subprocess.run([args.runner, args.probe, args.product], cwd=work, capture_output=True, text=True)
    if again.returncode != 0:
        raise AssertionError(f"the next run of the probe failed:\n{again.stdout}{again.stderr}")
    if folder.exists():
        raise AssertionError(f"the next run of the probe left the killed one's folder {folder}: "
                             f"{sorted(path.name for path in folder.iterdir())}")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--runner", "--prefix", "--probe", "--adapter", "--product", "--process-ended", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    try:
        check(args)
    except AssertionError as failure:
        print(f"FAIL: {failure}")
        return 1
    print("the child ended with the killed probe, and the next run removed its folder")
    return 0


if __name__ == "__main__":
    sys.exit(main())
