#!/usr/bin/env python3
"""Prints the side-by-side table of a vantor_bench JSON report.

    python3 bench/ratios.py build-bench/bench.json

Reads the median of each benchmark's repetitions (CPU time, so that time the
process spends descheduled on a busy machine does not count) and prints each
row beside its reference with the ratio and the project's target.
"""
import json
import sys


def medians(report):
    rows = {}
    for b in report["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        # Without repetitions there are no aggregates: take the single run.
        if b.get("run_type") == "aggregate" or name not in rows:
            rows[name] = b
    return rows


def micros(row):
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[row["time_unit"]]
    return row["cpu_time"] * scale


def main(path):
    with open(path) as f:
        report = json.load(f)
    rows = medians(report)
    missing = []

    def get(name):
        if name not in rows:
            missing.append(name)
        return rows.get(name)

    verdicts = []

    def verdict(ok, target):
        if target is None:
            return ""
        verdicts.append(ok)
        return "ok" if ok else "MISS"

    ctx = report.get("context", {})
    print(f"{ctx.get('date', '')}  {ctx.get('num_cpus', '?')} CPUs at {ctx.get('mhz_per_cpu', '?')} MHz, "
          f"load average {', '.join(f'{x:.2f}' for x in ctx.get('load_avg', []))}")
    print("medians of the repetitions, CPU time\n")

    line = "{:<40} {:>14} {:>14} {:>8}  {}"
    print(line.format("Keccak-256 vs OpenSSL SHA3-256", "Keccak MB/s", "SHA3 MB/s", "ratio", "target"))
    for size, label, target in [(32, "32 B", None), (136, "136 B", None), (1024, "1 KiB", 1.0),
                                (65536, "64 KiB", 1.0)]:
        k, s = get(f"BM_Keccak256/{size}"), get(f"BM_OpenSSL_SHA3_256/{size}")
        if not k or not s:
            continue
        kr, sr = k["bytes_per_second"] / 1e6, s["bytes_per_second"] / 1e6
        ratio = kr / sr
        t = f">= {target:.2f}  {verdict(ratio >= target, target)}" if target else ""
        print(line.format(f"  {label}", f"{kr:.1f}", f"{sr:.1f}", f"{ratio:.3f}", t))

    bare = get("BM_BareSign")
    print()
    print(line.format("signing and sends", "us", "reference us", "ratio", "target"))
    if bare:
        b = micros(bare)
        print(line.format("  bare secp256k1 sign (reference)", f"{b:.2f}", "", "", ""))
        for name, label, signs, target in [
            ("BM_UserOpSign_Local", "aa_userop_sign, local signer", 1, None),
            ("BM_UserOpSign_Custom", "aa_userop_sign, custom signer", 1, None),
            ("BM_BuildSignJson", "build + sign + JSON (deploying)", 1, 1.15),
            ("BM_Send", "aa_send_userop", 2, 1.15),
            ("BM_SendPaymaster", "aa_send_userop with paymaster", 4, 1.15),
        ]:
            r = get(name)
            if not r:
                continue
            us = micros(r)
            ratio = us / (signs * b)
            t = f"<= {target:.2f}  {verdict(ratio <= target, target)}" if target else ""
            print(line.format(f"  {label}", f"{us:.2f}", f"{signs} x {b:.2f}", f"{ratio:.3f}", t))

    print()
    print(line.format("library heap allocations per operation", "allocs", "", "", "target"))
    for name, label, target in [
        ("BM_HashUserOp/1", "aa_userop_hash", 0),
        ("BM_UserOpToJson/1", "aa_userop_to_json", None),
        ("BM_BuildSignJson", "build + sign + JSON", None),
        ("BM_Send", "aa_send_userop", None),
        ("BM_SendPaymaster", "aa_send_userop with paymaster", None),
    ]:
        r = get(name)
        if not r or "allocs" not in r:
            continue
        a = r["allocs"]
        t = f"== {target}  {verdict(a == target, target)}" if target is not None else ""
        print(line.format(f"  {label}", f"{a:.1f}", "", "", t))

    if missing:
        print("\nmissing from the report: " + ", ".join(missing))
    print(f"\n{sum(verdicts)} of {len(verdicts)} targets met")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
