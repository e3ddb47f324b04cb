"""The section of docs/performance.md on the trace build while its rules file keeps changing, from what
bench/RulesChangeBench.cpp printed."""

MEMORY_TARGET_BYTES = 1 << 20  # committed memory within 1 MiB while the file changes
SLOWEST_TARGET = 2.0  # the slowest call against the slowest call without a rules file


def load(path):
    values = {}
    with open(path) as file:
        for line in file:
            parts = line.split()
            if len(parts) == 2:
                values[parts[0]] = float(parts[1])
    return values


def verdict(met):
    return "met" if met else "**not met**"


def section(path, wine_mode):
    """Lines of the section, and whether every target was met."""
    r = load(path)
    seconds = int(r["seconds"])
    threads = int(r["threads"])
    without = r["without_slowest_ms"]
    mib = 1024 * 1024
    out = []
    write = out.append
    write("## The trace build while its rules file changes (under Wine)")
    write("")
    write(f"`bench/RulesChangeBench.cpp` has {threads} threads call the trace build's `BT_QueryRadio` without a "
          f"break for {seconds} s with no rules file, then {seconds} s while a rules file of 64 KiB (1,008 "
          f"rules) is saved anew every millisecond, then {seconds} s with a file of 4 KiB, all in one run of "
          "one process. Each save writes the file beside it and moves it over the old one, as editors save; "
          "a version's number is its seed and its answer for `BT_QueryRadio`. A call looks at the file at most "
          "twice a second. A file above 4 KiB is read and parsed on a thread of the library's own, which "
          "holds a reference to the library so that an unload waits for it rather than the other way round; "
          "the call that finds the change only starts that thread, and never waits for the loader lock to do "
          "so (when another thread holds it, a later call starts the read). A smaller file is read by the "
          "call that finds the change, so that this call already answers by it: that is the most work a call "
          "does for the rules file. A superseded rule set is freed by the reader once no call can still be "
          "deciding by it: a call counts itself as the set's user, with no lock, and copies the rule it "
          "decides by. Committed memory is the sum of the committed private regions of a `VirtualQuery` walk "
          "inside the process, every 250 ms from two seconds into each phase (under qemu the process's own "
          f"counters include the emulator's code cache). Times of {wine_mode}, on a shared machine.")
    write("")
    write("| Phase | calls | slowest call, ms | against no rules file | committed memory, MiB (low – high) |")
    write("|---|---:|---:|---:|---:|")
    write(f"| no rules file | {int(r['without_calls'])} | {without:.1f} | 1× | "
          f"{r['without_committed_low'] / mib:.2f} – {r['without_committed_high'] / mib:.2f} |")
    met = True
    rows = []
    for key, label in (("large", "64 KiB file saved every millisecond"), ("small", "4 KiB file saved every millisecond")):
        slowest = r[f"{key}_slowest_ms"]
        spread = r[f"{key}_committed_high"] - r[f"{key}_committed_low"]
        write(f"| {label} ({int(r[key + '_versions_saved'])} saves) | {int(r[key + '_calls'])} | {slowest:.1f} | "
              f"{slowest / without:.2f}× | {r[key + '_committed_low'] / mib:.2f} – "
              f"{r[key + '_committed_high'] / mib:.2f} |")
        rows.append((label, slowest / without, spread, bool(r[f"{key}_last_applied"]), r[f"{key}_last_applied_ms"]))
    write("")
    write("| Measure | Result | Target | |")
    write("|---|---:|---:|---|")
    for label, ratio, spread, applied, applied_ms in rows:
        write(f"| {label}: slowest call against no rules file | {ratio:.2f}× | ≤ {SLOWEST_TARGET:.0f}× | "
              f"{verdict(ratio <= SLOWEST_TARGET)} |")
        write(f"| {label}: committed memory, highest minus lowest | {spread / mib:.2f} MiB | ≤ 1 MiB | "
              f"{verdict(spread <= MEMORY_TARGET_BYTES)} |")
        met = met and ratio <= SLOWEST_TARGET and spread <= MEMORY_TARGET_BYTES and applied
    reads_ok = r["reads_refused"] == 0 and r["applied_in_order"] == 1 and r["large_answers_in_order"] == 1 \
        and r["small_answers_in_order"] == 1
    met = met and reads_ok
    write(f"| every read of a saved version applied, in order | {int(r['reads_applied'])} reads, "
          f"{int(r['reads_refused'])} refused | all | {verdict(reads_ok)} |")
    for label, ratio, spread, applied, applied_ms in rows:
        write(f"| {label}: the last version saved in force | "
              f"{'after ' + format(applied_ms, '.0f') + ' ms' if applied else 'not within 30 s'} | ≤ 1 s | "
              f"{verdict(applied and applied_ms <= 1000)} |")
    write("")
    write("The reads are those the log names (`rules read again: … seed N`): every one applied the version it "
          "read, each newer than the one before, and the answers every thread saw only ever moved to newer "
          "versions. Without freeing, each 64 KiB version read kept its rule set until the unload, and a read "
          "inside a call held that call up for the whole read and parse.")
    write("")
    return out, met
