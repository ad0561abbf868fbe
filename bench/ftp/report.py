#!/usr/bin/env python3
"""Renders the figures of bench/ftp/run (server<TAB>figure<TAB>value lines) as a Markdown table."""
import sys

PEERS = ["vsftpd", "pure-ftpd"]
OURS = "korvo-ftpd"

# key, label, better ("high", "low" or None for no goal), compare with raw loopback
ROWS = [
    ("loop", "raw loopback next to the server's transfers (MiB/s)", None, False),
    ("dl_pasv", "{bulk} download, passive (MiB/s)", "high", True),
    ("dl_port", "{bulk} download, active (MiB/s)", "high", True),
    ("ul_pasv", "{bulk} upload, passive (MiB/s)", "high", True),
    ("ul_port", "{bulk} upload, active (MiB/s)", "high", True),
    ("small", "{small} files of 4 KiB, one control connection (files/s)", "high", False),
    ("burst_s", "{clients} clients at once: log-in, LIST, QUIT (s, best run)", "low", False),
    ("burst_fail", "{clients} clients at once: failed clients (all runs)", "zero", False),
    ("pss_mib", "{clients} sessions held open: PSS of all server processes (MiB)", "half", False),
    ("idle_mib", "idle server before those sessions: PSS (MiB)", None, False),
    ("processes", "server processes with {clients} sessions", None, False),
    ("login_ms", "log-in: PASS to 230, median (ms)", None, False),
    ("login_rate", "log-ins per second, 4 clients at once", None, False),
    ("check_ms", "one check of that digest alone, no server (ms)", None, False),
]


def number(text):
    try:
        return float(text.split("/")[0])
    except (ValueError, AttributeError):
        return None


def main():
    path, when, load, bulk, reps, small, clients = sys.argv[1:8]
    figures = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            server, key, value = line.rstrip("\n").split("\t")
            figures[(server, key)] = value
    loop = number(figures.get((OURS, "loop")))
    names = {"bulk": "1 GiB" if bulk == "1024" else f"{bulk} MiB", "small": small, "clients": clients}

    out = []
    out.append(f"Run {when}, load after the run {load}; bulk figures best of {reps}.")
    out.append(f"Raw loopback: one TCP socket pair moving {names['bulk']}, measured next to each "
               "server's transfers; in brackets each transfer divided by its server's loopback figure.")
    out.append("")
    out.append("| Figure | vsftpd | pure-ftpd | korvo-ftpd | korvo / better peer "
               "| korvo / loopback | goal |")
    out.append("|---|---:|---:|---:|---:|---:|---|")
    for key, label, better, vs_loop in ROWS:
        cells = [figures.get((s, key), "–") for s in PEERS + [OURS]]
        if vs_loop:
            # Each server's transfer next to the loopback limit measured beside it.
            for i, s in enumerate(PEERS + [OURS]):
                v, own = number(figures.get((s, key))), number(figures.get((s, "loop")))
                if v is not None and own:
                    cells[i] += f" ({v / own:.2f}×)"
        ours = number(figures.get((OURS, key)))
        peer_values = [number(figures.get((s, key))) for s in PEERS]
        peer_values = [v for v in peer_values if v is not None]
        ratio = ""
        goal = ""
        if better in ("high", "low", "half") and ours is not None and peer_values:
            best = max(peer_values) if better == "high" else min(peer_values)
            if best > 0:
                r = ours / best
                ratio = f"{r:.2f}×"
                if better == "high":
                    goal = "met" if r >= 1.0 else ("within noise" if r >= 0.8 else "missed")
                elif better == "low":
                    goal = "met" if r <= 1.0 else ("within noise" if r <= 1.25 else "missed")
                else:
                    goal = "met" if r <= 0.5 else "missed"
        elif better == "zero" and ours is not None:
            goal = "met" if ours == 0 else "missed"
        loop_ratio = ""
        if vs_loop and ours is not None and loop:
            lr = ours / loop
            loop_ratio = f"{lr:.2f}×"
            goal += ("; " if goal else "") + ("≥ 0.85× loopback" if lr >= 0.85 else "< 0.85× loopback")
        if key == "login_ms":
            kinds = [figures.get((s, "login_kind"), "") for s in PEERS + [OURS]]
            goal = "no goal; digests: " + " / ".join(k or "–" for k in kinds)
        elif key in ("login_rate", "check_ms"):
            goal = "no goal (see above)"
        out.append(f"| {label.format(**names)} | " + " | ".join(cells)
                   + f" | {ratio} | {loop_ratio} | {goal} |")
    print("\n".join(out))


if __name__ == "__main__":
    main()
