#!/usr/bin/python3
"""Rewrites the kit ZIP that cpack wrote so that its bytes depend on the kit's files alone, and checks
its SHA256SUMS.

cpack stores each file's modification, access and change times and its owner's ids, so two builds of
one commit give different archives. This writes the same files again in sorted order, each with one
fixed time (SOURCE_DATE_EPOCH when it is set, else 1980-01-01 00:00, the first a ZIP can hold), one
rule for modes (0755 for every program and DLL, 0644 for every other file, whatever the staged file
had), and no extra fields. SHA256SUMS, which the install wrote in the kit's root folder (see
kit_sums.py), must list every other file packed, line for line as kit_sums.py writes it.

Usage: finish_kit_zip.py package.zip
"""
import os
import stat
import sys
import tempfile
import time
import zipfile

from kit_sums import SUMS, sums_text


def fixed_time():
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch is None:
        return (1980, 1, 1, 0, 0, 0)
    return max(time.gmtime(int(epoch))[:6], (1980, 1, 1, 0, 0, 0))


def kit_root(names):
    """The folder every entry lies in (cpack's top-level folder), with its slash; else ''."""
    tops = {name.split("/", 1)[0] for name in names}
    if len(tops) == 1 and all("/" in name for name in names):
        return tops.pop() + "/"
    return ""


def read_files(path):
    """{name: data} for every file entry; directories are made again from the names."""
    files = {}
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            if info.is_dir():
                continue
            mode = info.external_attr >> 16
            if info.create_system == 3 and stat.S_IFMT(mode) not in (0, stat.S_IFREG):
                sys.exit(f"{path}: {info.filename} is not a plain file")
            files[info.filename] = archive.read(info)
    return files


def is_binary(name):
    return name.lower().endswith((".exe", ".dll"))


def entry(name, mode, date_time):
    info = zipfile.ZipInfo(name, date_time)
    info.create_system = 3  # Unix, so that the mode below is read
    info.external_attr = mode << 16
    if stat.S_ISDIR(mode):
        info.external_attr |= 0x10  # the MS-DOS directory bit
    else:
        info.compress_type = zipfile.ZIP_DEFLATED
    return info


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    path = sys.argv[1]
    files = read_files(path)
    root = kit_root(files)
    packed = files.get(root + SUMS)
    expected = sums_text({name[len(root):]: data for name, data in files.items() if name != root + SUMS})
    if packed is None or packed.decode(errors="replace") != expected:
        sys.exit(f"{path}: {root}{SUMS} is missing or does not list exactly the files packed")

    folders = set()
    for name in files:
        parts = name.split("/")[:-1]
        folders.update("/".join(parts[:n]) + "/" for n in range(1, len(parts) + 1))

    date_time = fixed_time()
    folder = os.path.dirname(os.path.abspath(path))
    with tempfile.NamedTemporaryFile(dir=folder, suffix=".zip", delete=False) as out:
        try:
            with zipfile.ZipFile(out, "w") as archive:
                for name in sorted(folders | files.keys()):
                    if name in folders:
                        archive.writestr(entry(name, stat.S_IFDIR | 0o755, date_time), b"")
                    else:
                        mode = stat.S_IFREG | (0o755 if is_binary(name) else 0o644)
                        archive.writestr(entry(name, mode, date_time), files[name], compresslevel=9)
            out.close()
            os.chmod(out.name, stat.S_IMODE(os.stat(path).st_mode))
            os.replace(out.name, path)
        except BaseException:
            os.unlink(out.name)
            raise


if __name__ == "__main__":
    main()
