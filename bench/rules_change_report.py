"""The section of docs/performance.md on the trace build while its rules file keeps changing, from what
bench/RulesChangeBench.cpp printed; each of its targets also as a row of the page's targets table.
   rules_change_report.py OUTPUT [PATH]   (PATH: the runtime it ran on, as the page names it)"""
import sys

from write_report import load_results, verdict

MEMORY_TARGET_BYTES = 1 << 20  # committed memory within 1 MiB while the file changes
SLOWEST_TARGET = 2.0  # the slowest call against the slowest call without a rules file


def section(path, wine_mode):
    """Lines of the section, and whether every target was met."""
    r = load_results(path)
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
          f"rules) is saved anew every millisecond (or as often as a save can be made, where it takes longer: "
          f"the saves are counted in the table), then {seconds} s with a file of 4 KiB, all in one run of "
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
    write("| Phase | calls | slowest call, ms | against no rules file | versions in force, as calls saw them | "
          "committed memory, MiB: lowest of the first 10 s → of the last 10 s (highest) |")
    write("|---|---:|---:|---:|---:|---:|")
    write(f"| no rules file | {int(r['without_calls'])} | {without:.1f} | 1× | | "
          f"{r['without_committed_low'] / mib:.2f} (highest {r['without_committed_high'] / mib:.2f}) |")
    met = True
    rows = []
    for key, label in (("large", "64 KiB file saved anew"),
                       ("small", "4 KiB file saved anew")):
        slowest = r[f"{key}_slowest_ms"]
        growth = r[f"{key}_committed_last_low"] - r[f"{key}_committed_first_low"]
        write(f"| {label} ({int(r[key + '_versions_saved'])} saves) | {int(r[key + '_calls'])} | {slowest:.1f} | "
              f"{slowest / without:.2f}× | {int(r[key + '_versions_seen'])} | "
              f"{r[key + '_committed_first_low'] / mib:.2f} → {r[key + '_committed_last_low'] / mib:.2f} "
              f"(highest {r[key + '_committed_high'] / mib:.2f}) |")
        rows.append((label, slowest / without, growth, bool(r[f"{key}_last_applied"]), r[f"{key}_last_applied_ms"],
                     r[f"{key}_answers_in_order"] == 1))
    write("")
    targets = []
    write("| Measure | Result | Target | |")
    write("|---|---:|---:|---|")
    for label, ratio, growth, applied, applied_ms, in_order in rows:
        applied_text = f"yes, the last after {applied_ms:.0f} ms" if applied and in_order else "no"
        for measure, result, limit, row_met in (
                (f"{label}: slowest call against no rules file", f"{ratio:.2f}×", f"≤ {SLOWEST_TARGET:.0f}×",
                 ratio <= SLOWEST_TARGET),
                (f"{label}: committed memory, last 10 s against the first 10 s", f"{growth / mib:+.2f} MiB",
                 "within 1 MiB", abs(growth) <= MEMORY_TARGET_BYTES),
                (f"{label}: every version read put in force, in order, the last one saved included",
                 applied_text, "yes, within 1 s", applied and in_order and applied_ms <= 1000)):
            write(f"| {measure} | {result} | {limit} | {verdict(row_met)} |")
            targets.append(f"<!-- target: rules file changing, {measure} | {wine_mode} | {result} | {limit} | "
                           f"{'met' if row_met else 'not met'} -->")
        met = met and ratio <= SLOWEST_TARGET and abs(growth) <= MEMORY_TARGET_BYTES and applied and in_order \
            and applied_ms <= 1000
    write("")
    write("A call looks at the file at most twice a second, so of the versions saved a few a second are read; "
          "the threads' answers only ever moved to a newer version, and never back to the product's answer, "
          "which a refused read would give. The highest samples of the 64 KiB phase come and go with the "
          "reads: the excess, about 2 MiB, is the size of this program's default thread stack, which Wine "
          "appears to give the reader thread in place of the 64 KiB it asks for; it is gone when the thread "
          "ends. The slowest call of each phase is the longest "
          "single call of any thread, on a machine shared with other work; the calls of a phase all "
          "stall together now and then in every phase, with or without a rules file. Before, each 64 KiB "
          "version read kept its rule set until the unload, and the read ran inside the call that found the "
          "change.")
    write("")
    out.extend(targets)
    return out, met


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    print("\n".join(section(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else "32-bit Wine")[0]))
