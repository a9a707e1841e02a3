"""tools/survey's chart: what differs between the surveyed set-ups.

Three kinds of panel, from top to bottom:
  - results that are the same to the report's two decimals share one row,
    which says how many set-ups gave it and names them;
  - a swept setting (DOSBox's cycles, DOSBox-X's vmemdelay) is a line of
    each rate against that setting;
  - 86Box's cards, one panel per board: grouped by bus, fastest first, video
    memory beside the board's main memory.
The layout is computed by the functions below without matplotlib; draw()
alone needs it.
"""
from dataclasses import dataclass

# The bus of each 86Box card the survey knows, in the order the panels show
# them; a card missing here shows under "other".
BUSES = ["8-bit ISA", "16-bit ISA", "VLB", "PCI", "other"]
CARD_BUS = {
    "vga": "8-bit ISA", "et4000ax": "8-bit ISA", "tvga8900": "8-bit ISA", "pvga1a": "8-bit ISA",
    "et4000w32": "16-bit ISA", "s3_86c801_isa": "16-bit ISA",
    "et4000w32p_migrated_vlb": "VLB", "s3_86c805_vlb": "VLB", "s3_trio64_vlb": "VLB",
    "cl_gd5428_migrated_vlb": "VLB",
    "s3_trio64_pci": "PCI", "et4000w32p_migrated_pci": "PCI", "cl_gd5446_migrated_pci": "PCI",
}
# The settings a survey sweeps on its reference machine, and how the axis
# is called.
SWEEPS = {"cycles": "DOSBox fixed cycles", "vmemdelay": "DOSBox-X vmemdelay (ns per display-memory access)"}


@dataclass
class Result:
    """One saved report and the run's fields (runs.json's entry)."""
    run: dict
    report: object

    def rate(self, name):
        s = self.report.section(name)
        return s.mbps if s else None

    def key(self):
        """The figures as the report prints them."""
        return tuple("%.2f" % r if r is not None else "-" for r in (self.rate("read"), self.rate("write")))

    @property
    def label(self):
        return self.report.label


def bus_of(card):
    return CARD_BUS.get(card, "other")


def split(results):
    """(plain, sweeps, boards): the DOSBox results that sweep no setting,
    with a cycles sweep's point at the cycles the others share;
    {setting: {(emulator, machine, mode, memory): [(value, result)]}} for
    each setting swept; {board: [result]} for 86Box."""
    plain, boards = [], {}
    sweeps = {k: {} for k in SWEEPS}
    dosbox = [r for r in results if r.run.get("emulator") != "86box"]
    for r in results:
        if r.run.get("emulator") == "86box":
            boards.setdefault(r.run["machine"], []).append(r)
    # A cycles sweep: the same emulator, machine, mode and memory at more
    # than one cycles setting (no vmemdelay); a vmemdelay sweep: DOSBox-X's
    # runs with a delay, and the run without one at the same cycles as its
    # zero.
    by_cycles = {}
    for r in dosbox:
        if not r.run.get("vmemdelay"):
            k = (r.run["emulator"], r.run["machine"], r.run["mode"], r.run["memory"])
            by_cycles.setdefault(k, []).append(r)
    swept = set()
    for k, rs in by_cycles.items():
        if len({r.run["cycles"] for r in rs}) > 1:
            sweeps["cycles"][k] = sorted(((int(r.run["cycles"]), r) for r in rs), key=lambda vr: vr[0])
            swept.update(id(r) for r in rs)
    delayed = [r for r in dosbox if r.run.get("vmemdelay")]
    for r in delayed:
        k = (r.run["emulator"], r.run["machine"], r.run["mode"], r.run["memory"], r.run["cycles"])
        line = sweeps["vmemdelay"].setdefault(k[:4] + ("c" + str(k[4]),), [])
        if not line:
            zero = next((z for z in dosbox if not z.run.get("vmemdelay") and
                         (z.run["emulator"], z.run["machine"], z.run["mode"], z.run["memory"],
                          z.run["cycles"]) == k), None)
            if zero is not None:
                line.append((0, zero))
        line.append((int(r.run["vmemdelay"]), r))
        swept.add(id(r))
    for line in sweeps["vmemdelay"].values():
        line.sort(key=lambda vr: vr[0])
    plain = [r for r in dosbox if id(r) not in swept]
    # A sweep's point at the setting the other runs share (its reference)
    # is one of the plain results too.
    shared = {(r.run["emulator"], r.run["cycles"]) for r in plain}
    plain += [r for _, r in (p for line in sweeps["cycles"].values() for p in line)
              if (r.run["emulator"], r.run["cycles"]) in shared]
    return plain, {k: v for k, v in sweeps.items() if v}, boards


def collapse(results):
    """Results with the same printed figures as one row each:
    [(key, [result])], the row most set-ups gave first."""
    groups = {}
    for r in results:
        groups.setdefault(r.key(), []).append(r)
    return sorted(groups.items(), key=lambda kv: (-len(kv[1]), kv[0]))


def setting_of(run):
    """What a row's set-ups share besides the machine: the emulator, its
    cycles and delay."""
    delay = ", vmemdelay %s" % run["vmemdelay"] if run.get("vmemdelay") else ""
    return "%s cycles %s%s" % (run["emulator"], run["cycles"], delay)


def mode_of(run):
    return ("%sh" % run["mode"]) + (" -m" if run["memory"] == "main" else "")


def row_label(key, members):
    """The one report's label, or "N set-ups: " and, for each emulator and
    setting in the order met, each machine with its modes ("-m" for main
    memory): "dosbox cycles 20000: svga_s3 13h 101h 13h -m; vgaonly 13h"."""
    if len(members) == 1:
        return members[0].label
    groups = {}
    for m in members:
        machines = groups.setdefault(setting_of(m.run), {})
        machines.setdefault(m.run["machine"], []).append(mode_of(m.run))
    parts = ["%s: %s" % (setting, "; ".join("%s %s" % (machine, ", ".join(modes))
                                            for machine, modes in machines.items()))
             for setting, machines in groups.items()]
    return "%d set-ups: %s" % (len(members), " | ".join(parts))


def wrapped(text, width=80):
    """TEXT in lines of at most WIDTH characters, broken at blanks."""
    import textwrap
    return "\n".join(textwrap.wrap(text, width, break_long_words=False)) or text


def board_rows(results):
    """A board's rows: [(bus, label, read, write)], main memory first, then
    the video cards by bus in BUSES order, fastest write first within a bus
    (then fastest read, then the label); a card's modes with the same
    figures make one row ("13h = VESA 101h")."""
    main = [r for r in results if r.run["memory"] == "main"]
    video = [r for r in results if r.run["memory"] == "video"]
    rows = [("main memory", "-m, -v%s" % r.run["mode"], r.rate("read"), r.rate("write")) for r in main]
    order = {b: i for i, b in enumerate(BUSES)}
    video.sort(key=lambda r: (order[bus_of(r.run["card"])], -(r.rate("write") or 0), -(r.rate("read") or 0),
                              r.run["card"], int(r.run["mode"], 16)))
    # A card's modes that gave the same figures share its row.
    merged = {}
    for r in video:
        k = (r.run["card"], r.key())
        if k not in merged:
            merged[k] = (r, [])
            rows.append(k)
        merged[k][1].append("13h" if r.run["mode"] == "13" else "VESA %sh" % r.run["mode"])
    out = rows[:len(main)]
    for k in rows[len(main):]:
        r, modes = merged[k]
        out.append((bus_of(r.run["card"]), "%s, %s" % (r.run["card"], " = ".join(modes)), r.rate("read"),
                    r.rate("write")))
    return out


def draw(results, path):
    """The chart of RESULTS as a PNG file at PATH."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    plain, sweeps, boards = split(results)
    rows = collapse(plain)
    # Panel heights in rows of bars; a line panel counts as six.
    panels = []
    if rows:
        panels.append(("same", sum(max(2, wrapped(row_label(k, m)).count("\n") + 1) for k, m in rows) + 1))
    panels += [("sweep", 7) for _ in sweeps]
    for board in sorted(boards, key=lambda b: board_order(boards[b])):
        panels.append(("board:" + board, len(board_rows(boards[board])) + 2))
    if not panels:
        panels.append(("empty", 2))
    heights = [h for _, h in panels]
    fig, axes = plt.subplots(len(panels), 1, figsize=(12, 1.2 + 0.32 * sum(heights)),
                             gridspec_kw={"height_ratios": heights}, squeeze=False)
    axes = [a[0] for a in axes]
    sweep_items = iter(sorted(sweeps.items()))
    # One scale for every board, logarithmic: an 8-bit ISA card and main
    # memory differ a hundredfold.
    board_top = max([x for rs in boards.values() for r in rs for x in (r.rate("read"), r.rate("write")) if x]
                    + [1.0])
    for ax, (kind, _) in zip(axes, panels):
        if kind == "same":
            bars(ax, [(wrapped(row_label(k, m)), m[0].rate("read"), m[0].rate("write"), None) for k, m in rows],
                 "Same results collapse into one row (DOSBox, DOSBox-X)", fontsize=6)
        elif kind == "sweep":
            setting, lines = next(sweep_items)
            sweep(ax, setting, lines)
        elif kind.startswith("board:"):
            board = kind[len("board:"):]
            rs = boards[board]
            cpu = "%s at %s MHz" % (rs[0].run.get("cpu"), rs[0].run.get("mhz"))
            bars(ax, [(label, rd, wr, bus) for bus, label, rd, wr in board_rows(rs)],
                 "86Box %s (%s): main memory, then the cards by bus, fastest first" % (board, cpu),
                 log_top=board_top)
        else:
            ax.set_axis_off()
            ax.text(0.5, 0.5, "no results", ha="center", va="center")
    fig.suptitle("MEMGAUGE read and write rates (MB/s)", fontsize=13)
    fig.tight_layout(rect=(0, 0, 1, 0.98))
    fig.savefig(path, dpi=80, format="png")
    plt.close(fig)


def board_order(results):
    """Boards in the order of their CPU clock (386, 486, Pentium)."""
    try:
        return float(results[0].run.get("mhz") or 0)
    except ValueError:
        return 0.0


def bars(ax, rows, title, log_top=None, fontsize=7):
    """Horizontal bars, read and write side by side for each row, top down;
    a row's fourth value, when given, is its group, shown at the left. With
    LOG_TOP, a logarithmic scale up to that rate."""
    import numpy as np
    n = len(rows)
    y = np.arange(n)
    reads = [r[1] or 0 for r in rows]
    writes = [r[2] or 0 for r in rows]
    ax.barh(y - 0.2, reads, 0.4, label="read", color="#4477aa")
    ax.barh(y + 0.2, writes, 0.4, label="write", color="#ee6677")
    top = log_top or max(reads + writes + [1])
    for i, (rd, wr) in enumerate(zip(reads, writes)):
        for x, at in ((rd, i - 0.2), (wr, i + 0.2)):
            ax.text(x * 1.03 if log_top else x + top * 0.005, at, "%.2f" % x, va="center", fontsize=7)
    labels = [("[%s] " % r[3] if r[3] else "") + r[0] for r in rows]
    ax.set_yticks(y)
    ax.set_yticklabels(labels, fontsize=fontsize)
    ax.invert_yaxis()
    if log_top:
        ax.set_xscale("log")
        ax.set_xlim(0.3, top * 1.6)
        ax.set_xlabel("MB/s (logarithmic)", fontsize=8)
    else:
        ax.set_xlim(0, top * 1.12)
    ax.set_title(title, fontsize=10, loc="left")
    ax.legend(loc="lower right", fontsize=7)
    ax.grid(axis="x", alpha=0.3)


def sweep(ax, setting, lines):
    """Each swept line: read and write MB/s against the setting."""
    for (emu, machine, mode, memory, *rest), points in sorted(lines.items()):
        xs = [v for v, _ in points]
        name = "%s %s -v%s %s" % (emu, machine, mode, memory)
        for which, style in (("read", "o-"), ("write", "s--")):
            ys = [r.rate(which) or 0 for _, r in points]
            ax.plot(xs, ys, style, label="%s, %s" % (name, which), markersize=4)
            for x, yv in zip(xs, ys):
                ax.annotate("%.2f" % yv, (x, yv), textcoords="offset points", xytext=(3, 3), fontsize=6)
    ax.set_xlabel(SWEEPS[setting], fontsize=8)
    ax.set_ylabel("MB/s", fontsize=8)
    ax.set_title("%s swept on the reference machine" % setting, fontsize=10, loc="left")
    ax.legend(fontsize=6, ncol=2)
    ax.grid(alpha=0.3)
