#!/usr/bin/env python3
"""Prints the codec's table beside its peers from the JSON of codec_peers.node: one run's, or
the best of several runs' (codec_peers_table.py RUN.json [RUN.json ...]).

Each cell is the best of the repetitions in GB/s (10^9 bytes of the corpus's UTF-8 per second of
CPU time). The ratios divide the rate of our codec's own choice of path by the peer's own choice.
"""

import json
import sys

OPERATIONS = [
    ("decode", "UTF-8 -> UTF-16 (ours writes CR LF)"),
    ("decode_to_utf8", "UTF-8 -> UTF-8 with CR LF (ours alone)"),
    ("validate", "validate UTF-8"),
    ("encode", "UTF-16 -> UTF-8"),
]


def main(paths):
    reports = []
    for path in paths:
        with open(path, encoding="utf-8") as file:
            reports.append(json.load(file))
    best = {}
    corpora = []
    sides = []
    for run in (run for report in reports for run in report["benchmarks"]):
        if run.get("run_type") != "iteration" or run.get("error_occurred"):
            continue
        operation, side, corpus = run["run_name"].split("/")
        rate = run["bytes_per_second"] / 1e9
        key = (operation, side, corpus)
        best[key] = max(best.get(key, 0.0), rate)
        if corpus not in corpora:
            corpora.append(corpus)
        if side not in sides:
            sides.append(side)
    order = lambda side: (0 if side.startswith("ours_") else 1 if side.startswith("simdutf_") else 2, 0)
    sides.sort(key=order)
    context = reports[0]["context"]
    ours, peer = context.get("ours_chosen"), context.get("simdutf_chosen")
    header = [s + ("*" if s in (ours, peer) else "") for s in sides] + ["ours/simdutf", "ours/icu"]
    print(f"GB/s of UTF-8, best of the repetitions of {len(reports)} run(s), CPU time; * = the side's own choice")
    for report in reports:
        print(f"- {report['context'].get('date', '')}, {report['context'].get('num_cpus', '?')} CPUs")
    print()
    print("| operation | corpus | " + " | ".join(header) + " |")
    print("|---|---|" + "---:|" * len(header))
    for operation, title in OPERATIONS:
        for corpus in corpora:
            cells = [best.get((operation, side, corpus)) for side in sides]
            if all(cell is None for cell in cells):
                continue
            mine = best.get((operation, ours, corpus))
            ratios = []
            for other in (peer, "icu"):
                theirs = best.get((operation, other, corpus))
                ratios.append(f"{mine / theirs:.2f}" if mine and theirs else "")
            shown = [f"{cell:.2f}" if cell is not None else "" for cell in cells]
            print(f"| {operation} | {corpus} | " + " | ".join(shown + ratios) + " |")
    print()
    for operation, title in OPERATIONS:
        print(f"- {operation}: {title}")


if __name__ == "__main__":
    main(sys.argv[1:])
