#!/usr/bin/env python3
"""Prints the medians of a Google Benchmark JSON file and the ratio of each pair.

A benchmark named BM_X is paired with its reference BM_X_Reference when both exist; the
dispatch benchmark is also paired with the direct body call, the unpacking with `tar -xzf` of
the gzip form, and the status poll beside 10,000 other listening sockets with the one beside none.
"""
import json
import re
import sys

PAIRS = [
    ("BM_DispatchTrivialCommand", "BM_DirectBodyCall"),
    ("BM_ExtractNodeArchive", "BM_ExtractNodeArchive_GzipReference"),
    ("BM_ServiceStatus10kOtherListeners", "BM_ServiceStatusNoOtherListeners"),
    ("BM_ServiceStatusStopped10kOtherListeners", "BM_ServiceStatusStoppedNoOtherListeners"),
]


def medians(path):
    data = json.load(open(path))
    out = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median" or (b.get("run_type") == "iteration" and b["name"] not in out):
            name = re.sub(r"/repeats:\d+$", "", b.get("run_name", b["name"]))
            out[name] = (b["real_time"], b["time_unit"])
    return out


def to_ns(value, unit):
    return value * {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[unit]


def main():
    m = medians(sys.argv[1])
    for name, (t, unit) in sorted(m.items()):
        print(f"{name:60s} {t:12.1f} {unit}")
    pairs = list(PAIRS)
    for name in m:
        if name.endswith("_Reference") and name[: -len("_Reference")] in m:
            pairs.append((name[: -len("_Reference")], name))
    for a, b in pairs:
        if a in m and b in m:
            ratio = to_ns(*m[a]) / to_ns(*m[b])
            print(f"ratio {a} / {b} = {ratio:.3f}")


if __name__ == "__main__":
    main()
