#!/usr/bin/env python3
"""Prints the benchmark table from the raw figures scripts/bench.sh collects.

usage: report.py OUT_FOLDER   (xrayconfig.json, log.json, session.txt)
"""
import json
import os
import sys


def medians(path):
    """run name -> median entry of a Google Benchmark JSON report."""
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError):
        return {}
    out = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        out[b.get("run_name", b["name"])] = b
    return out


def ms(entry):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry.get("time_unit", "ns")]
    return entry["real_time"] * scale


def session(path):
    values = {}
    try:
        with open(path) as f:
            for line in f:
                key, sep, value = line.strip().partition("=")
                if sep:
                    values[key] = value
    except OSError:
        pass
    return values


def num(values, key):
    try:
        return float(values[key])
    except (KeyError, ValueError):
        return None


ROWS = []


def row(what, figure, unit, baseline_name, baseline, note=""):
    if figure is None or baseline is None or baseline == 0:
        ROWS.append((what, "n/a", baseline_name, "n/a", "n/a", note))
        return
    ROWS.append((what, f"{figure:,.1f} {unit}", baseline_name, f"{baseline:,.1f} {unit}",
                 f"{figure / baseline:.2f}", note))


def main():
    out = sys.argv[1]
    xc = medians(os.path.join(out, "xrayconfig.json"))
    lg = medians(os.path.join(out, "log.json"))
    s = session(os.path.join(out, "session.txt"))

    for size, label in ((65536, "64 KiB"), (1 << 20, "1 MiB"), (16 << 20, "16 MiB")):
        base = xc.get(f"BM_MemchrPass/{size}")
        for bench, name in (("BM_VpnPreparation", "VPN start text work"),
                            ("BM_ProxyPreparation", "proxy start text work")):
            entry = xc.get(f"{bench}/{size}")
            row(f"config: {name}, {label}", ms(entry) if entry else None, "ms",
                "one memchr pass", ms(base) if base else None, "ratio = passes")

    find = xc.get(f"BM_StringFindPass/{16 << 20}")
    vpn = xc.get(f"BM_VpnPreparation/{16 << 20}")
    row("config: VPN start text work, 16 MiB", ms(vpn) if vpn else None, "ms",
        "one std::string::find pass", ms(find) if find else None, "ratio = passes")

    for threads in (1, 4):
        entry = lg.get(f"BM_WriteTunnelLog/real_time/threads:{threads}")
        base = lg.get(f"BM_PlainAppend/real_time/threads:{threads}")
        row(f"log: WriteTunnelLog, {threads} thread(s)",
            entry.get("items_per_second") if entry else None, "lines/s",
            "plain append", base.get("items_per_second") if base else None, "ratio = speed")
    rot = lg.get("BM_RotatingLine")
    line = lg.get("BM_OrdinaryLine")
    row("log: line that rotates", ms(rot) * 1000 if rot else None, "us", "ordinary line",
        ms(line) * 1000 if line else None)

    n = s.get("rt_requests", "?")
    row(f"pipe: status round trip, median of {n}", num(s, "rt_status_median_us"), "us",
        "bare echo", num(s, "rt_echo_median_us"))
    row(f"pipe: status round trip, p99 of {n}", num(s, "rt_status_p99_us"), "us", "bare echo",
        num(s, "rt_echo_p99_us"))
    row("pipe: status requests/s, VPN session up", num(s, "rate_status_per_s"), "req/s",
        "bare echo", num(s, "rate_echo_per_s"), "ratio = speed")

    total = num(s, "connect_ms")
    if total is not None and s.get("connect_up") == "1":
        # The pauses of the Xray and tun2socks stages: after the core's launch,
        # after enabling the adapter, after setting its address, after the
        # default route, before the DNS protection.
        fixed = 200 + 400 + 300 + 400 + 200
        waits = fixed + (num(s, "probe_ms") or 0) + (num(s, "probe_pause_ms") or 0)
        core = (num(s, "core_test_ms") or 0) + (num(s, "core_listen_ms") or 0)
        row("connect: start to tunnel=1", total, "ms", "prescribed waits + core start",
            waits + core)
        row("connect: service's own overhead", total - waits - core, "ms", "start to tunnel=1",
            total, f"waits {waits:.0f} ms, core {core:.0f} ms")
    else:
        row("connect: start to tunnel=1", None, "ms", "", None, "session did not come up")
    row("stop: 'Stop completed in'", num(s, "stop_completed_ms"), "ms", "stop reply",
        num(s, "stop_reply_ms"))
    row("stop: command to machine restored", num(s, "restored_ms"), "ms",
        "one machine read (winsim)", num(s, "winsim_show_ms"),
        "restored" if s.get("restored") == "1" else "NOT restored, see machine.diff")

    idle = num(s, "rss_idle_kib")
    mib = lambda kib: kib / 1024 if kib is not None else None
    row("memory: resident, idle", mib(idle), "MiB", "idle", mib(idle))
    row("memory: resident, VPN session up", mib(num(s, "rss_session_kib")), "MiB", "idle",
        mib(idle))
    payload = num(s, "big_payload_bytes")
    peak = num(s, "hwm_big_kib")
    row("memory: peak, 16 MiB start", mib(peak), "MiB", "payload size",
        payload / (1 << 20) if payload else None,
        f"start: {s.get('big_connect_reply', '?')[:24]}, up={s.get('big_connect_up', '?')}")
    if peak is not None and idle is not None:
        row("memory: peak above idle, 16 MiB start", mib(peak - idle), "MiB", "payload size",
            payload / (1 << 20) if payload else None)

    header = ("figure", "value", "baseline", "baseline value", "ratio", "note")
    widths = [max(len(r[i]) for r in ROWS + [header]) for i in range(len(header))]
    fmt = "| " + " | ".join(f"{{:{w}}}" for w in widths) + " |"
    print(fmt.format(*header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in ROWS:
        print(fmt.format(*r))


if __name__ == "__main__":
    main()
