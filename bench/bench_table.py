#!/usr/bin/env python3
"""Turns the JSON output of the benchmark programs (one directory, as scripts/bench leaves it)
into the one table that scripts/bench prints, or into one JSON document with --json.

Files read (any may be missing): convolver_run*.json (back-to-back convolver figures, one file
per process), convolver_paced.json, effect.json, control.json, memory.json, filter_build.json,
dsp.json, engine.json, stages.json, hot.json, live.json, guard.json, registry_file.json, render.json, machine.txt."""

import glob
import json
import os
import statistics
import sys

# Targets, from figures measured on this kind of machine before any of our code existed.
FLOOR_RATIO = 1.1       # ours within 1.1 times its own transform floor (the transforms it runs)
ZITA_RATIO = 1.0        # no slower than zita-convolver's default single-level layout
ZITA_VECTOR_RATIO = 1.2 # within 1.2 times zita-convolver in vector mode
WORST_CALL_RATIO = 5.0  # worst 64-frame call no more than 5 times the median
EFFECT_NS = 45.0        # whole effect, 48000/s stereo, all stages on, on one core: ns per frame (460x real time)
RENDER_RATIO = 1.15     # tarvok render's wall time per frame against its time inside APOProcess
RENDER_STARTUP_MS = 20.0  # start-up of a render on the default machine
AUTOVOLUME_LIMIT_RATIO = 1.3  # the automatic volume stage against its limit (one band's chain alone)
FADE_RATIO = 2.2        # during a fade at most 2.2 times the steady cost
LIVE_WORST_LOAD = 0.5   # no live instance's callback ever takes half a period
ALL_TO_CONVOLUTION = 2.2  # whole effect with every stage on, against convolution alone (48000/s stereo)
FIRST_INITIALIZE_NS = 10e6  # first Initialize in a process, with stored wisdom
LOCK_3D_NS = 3e6        # LockForProcess with 3D on (later effect, median)
TARGET_LATENCY_NS = 3e6 # registry write to new slot current, 3DSoundTarget with 3D on, median
REFERENCE = {"floor": 18.8, "zita": 32.0, "zita_vector": 13.5}  # ns/frame/channel, earlier


def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def strip(name):
    # Google Benchmark appends "/iterations:N", "/manual_time" and the like to the run name.
    parts = [p for p in name.split("/") if not p.startswith("iterations:") and p not in ("manual_time", "real_time")]
    return "/".join(parts)


def index(doc):
    """Name -> one entry per benchmark; repetitions are merged into the median of each number."""
    groups = {}
    if doc:
        for b in doc.get("benchmarks", []):
            if b.get("run_type", "iteration") != "iteration":
                continue
            groups.setdefault(strip(b.get("run_name", b["name"])), []).append(b)
    out = {}
    for name, entries in groups.items():
        merged = dict(entries[0])
        if any(e.get("error_occurred") for e in entries):
            merged = next(e for e in entries if e.get("error_occurred"))
        else:
            for k, v in entries[0].items():
                if isinstance(v, (int, float)) and not isinstance(v, bool):
                    vals = [e[k] for e in entries if isinstance(e.get(k), (int, float))]
                    merged[k] = statistics.median(vals)
        out[name] = merged
    return out


def counter(b, key):
    if b is None or b.get("error_occurred"):
        return None
    v = b.get(key)
    return float(v) if isinstance(v, (int, float)) else None


def fmt(v, digits=1):
    if v is None:
        return "-"
    if abs(v) >= 1e6:
        return f"{v / 1e6:.2f}M"
    if abs(v) >= 1e4:
        return f"{v / 1e3:.1f}k"
    return f"{v:.{digits}f}"


def fmt_ns(v):
    if v is None:
        return "-"
    if v >= 1e6:
        return f"{v / 1e6:.2f} ms"
    if v >= 1e3:
        return f"{v / 1e3:.1f} us"
    return f"{v:.0f} ns"


def fmt_bytes(v):
    if v is None:
        return "-"
    return f"{v / 1024:.1f} KiB"


def table(title, header, rows):
    lines = [title]
    widths = [len(h) for h in header]
    for r in rows:
        for i, c in enumerate(r):
            widths[i] = max(widths[i], len(c))
    lines.append("  " + "  ".join(h.ljust(widths[i]) for i, h in enumerate(header)))
    lines.append("  " + "  ".join("-" * w for w in widths))
    for r in rows:
        lines.append("  " + "  ".join(c.ljust(widths[i]) for i, c in enumerate(r)))
    return "\n".join(lines)


def errors_of(docs):
    errs = []
    for doc in docs:
        if not doc:
            continue
        for b in doc.get("benchmarks", []):
            if b.get("error_occurred"):
                errs.append(f"{strip(b.get('run_name', b['name']))}: {b.get('error_message', 'error')}")
    return errs


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    as_json = "--json" in sys.argv
    folder = args[0] if args else "."
    conv_runs = [load(p) for p in sorted(glob.glob(os.path.join(folder, "convolver_run*.json")))]
    conv_runs = [d for d in conv_runs if d]
    conv_paced = load(os.path.join(folder, "convolver_paced.json"))
    effect = load(os.path.join(folder, "effect.json"))
    control = load(os.path.join(folder, "control.json"))
    memory = load(os.path.join(folder, "memory.json"))
    filters = load(os.path.join(folder, "filter_build.json"))
    dsp = load(os.path.join(folder, "dsp.json"))
    engine = load(os.path.join(folder, "engine.json"))
    hot = load(os.path.join(folder, "hot.json"))
    stages = load(os.path.join(folder, "stages.json"))
    live = load(os.path.join(folder, "live.json"))
    guard = load(os.path.join(folder, "guard.json"))
    registry_file = load(os.path.join(folder, "registry_file.json"))
    render = load(os.path.join(folder, "render.json"))
    machine = ""
    try:
        with open(os.path.join(folder, "machine.txt")) as f:
            machine = f.read().strip()
    except OSError:
        pass

    result = {"machine": machine, "convolver": [], "calls": [], "flops": {}, "effect": [], "fade": [],
              "control": [], "memory": [], "stages": [], "targets": [], "errors": []}
    text = []

    # ---- Convolver -------------------------------------------------------------------------
    conv_idx = [index(d) for d in conv_runs]
    paced_idx = index(conv_paced)

    def conv_stat(name, key="ns_per_frame_ch"):
        values = [counter(ix.get(name), key) for ix in conv_idx]
        values = [v for v in values if v is not None]
        if not values:
            return None, None, None
        return statistics.median(values), min(values), max(values)

    methods = [("ours", "ours"), ("ours_rewritten_loops", "ours, hot loops rewritten (proposal)"),
               ("ours_rewritten", "ours, rewritten + one 64-frame transform (proposal)"),
               ("zita", "zita-convolver, default"), ("zita_vector", "zita-convolver, OPT_VECTOR_MODE"),
               ("fir", "direct-form FIR"), ("floor", "transform floor"), ("floor_aligned64", "transform floor, 64-byte buffers"),
               ("floor_kernels", "transform floor + products and overlap-adds")]
    rows = []
    medians = {}
    for ch in (1, 2):
        for key, label in methods:
            cells = [label, str(ch)]
            entry = {"method": key, "channels": ch}
            for frames in (64, 480):
                name = f"convolver/{key}/ch{ch}/f{frames}"
                med, lo, hi = conv_stat(name)
                if key.startswith("floor") and frames == 480:
                    cells.append("")
                    continue
                medians[(key, ch, frames)] = med
                entry[f"f{frames}_ns"] = med
                entry[f"f{frames}_range"] = [lo, hi]
                cells.append("-" if med is None else f"{med:.1f} [{lo:.1f}-{hi:.1f}]")
            for frames in (64, 480):
                if key in ("floor_aligned64", "floor_kernels") or (key == "floor" and frames == 480):
                    cells.append("")
                    continue
                v = counter(paced_idx.get(f"convolver_paced/{key}/ch{ch}/f{frames}"), "ns_per_frame_ch")
                entry[f"paced_f{frames}_ns"] = v
                cells.append(fmt(v))
            err = conv_stat(f"convolver/{key}/ch{ch}/f64", "max_rel_err")[0]
            entry["max_rel_err"] = err
            cells.append("-" if err is None else f"{err:.1e}")
            rows.append(cells)
            result["convolver"].append(entry)
    n = len(conv_runs)
    text.append(table(f"Convolver: 1024 taps, 48000 frames/s; ns per frame per channel, median of {n} processes [min-max]",
                      ["method", "ch", "calls of 64", "calls of 480", "paced 64", "paced 480", "max rel. error"], rows))

    ratio_rows = []
    # Each ratio is taken within one process (same machine state, same FFTW plans), then the
    # median over the processes.
    def ratio(peer, ch, frames, ours="ours"):
        values = []
        for ix in conv_idx:
            mine = counter(ix.get(f"convolver/{ours}/ch{ch}/f{frames}"), "ns_per_frame_ch")
            theirs = counter(ix.get(f"convolver/{peer}/ch{ch}/f{64 if peer.startswith('floor') else frames}"), "ns_per_frame_ch")
            if mine and theirs:
                values.append(mine / theirs)
        return (statistics.median(values), min(values), max(values)) if values else (None, None, None)

    for ch in (1, 2):
        for peer, target, label in (("floor", FLOOR_RATIO, "ours / transform floor"),
                                    ("zita", ZITA_RATIO, "ours / zita-convolver default"),
                                    ("zita_vector", ZITA_VECTOR_RATIO, "ours / zita-convolver vector mode")):
            for frames in (64, 480):
                if peer == "floor" and frames == 480:
                    continue
                r, lo, hi = ratio(peer, ch, frames)
                met = r is not None and r <= target
                spread = "" if r is None or len(conv_idx) < 2 else f"[{lo:.2f}-{hi:.2f}]"
                ratio_rows.append([label, str(ch), str(frames), fmt(r, 2), spread, f"<= {target}",
                                   "met" if met else "NOT met"])
                result["targets"].append({"target": f"{label}, {ch} ch, calls of {frames}", "value": r,
                                          "limit": target, "met": met})
                for proposal, tag in (("ours_rewritten_loops", "loops rewritten"),
                                      ("ours_rewritten", "rewritten + one 64-frame transform")):
                    r2, lo2, hi2 = ratio(peer, ch, frames, proposal)
                    if r2 is None:
                        continue
                    spread2 = "" if len(conv_idx) < 2 else f"[{lo2:.2f}-{hi2:.2f}]"
                    ratio_rows.append([f"  proposal, {tag}", str(ch), str(frames), fmt(r2, 2), spread2, f"<= {target}",
                                       "would meet" if r2 <= target else "would not meet"])
                if peer == "floor":
                    # Where the distance to the floor goes: the products and overlap-adds the
                    # convolution itself needs, and what the convolver adds around them.
                    for label2, mine, theirs in (("  floor + products and overlap-adds / floor", "floor_kernels", "floor"),
                                                 ("  ours / (floor + products and overlap-adds)", "ours", "floor_kernels")):
                        r3, lo3, hi3 = ratio(theirs, ch, frames, mine)
                        if r3 is None:
                            continue
                        spread3 = "" if len(conv_idx) < 2 else f"[{lo3:.2f}-{hi3:.2f}]"
                        ratio_rows.append([label2, str(ch), str(frames), fmt(r3, 2), spread3, "", ""])
    text.append("")
    text.append(table("Convolver ratios (median over processes of the ratio within each process)",
                      ["ratio", "ch", "calls", "value", "range", "target", ""], ratio_rows))
    ref_rows = []
    for key in ("floor", "zita", "zita_vector"):
        ref_rows.append([key, f"{REFERENCE[key]:.1f}", fmt(medians.get((key, 1, 64)))])
    text.append("")
    text.append(table("Reference figures measured earlier on this kind of machine (mono, calls of 64)",
                      ["figure", "then", "this run"], ref_rows))

    call_rows = []
    for ch in (1, 2):
        for key, label in [m for m in methods if not m[0].startswith("floor")]:
            name = f"convolver_calls/{key}/ch{ch}/f64"
            med = conv_stat(name, "call_median_ns")[0]
            p99 = conv_stat(name, "call_p99_ns")[0]
            p999 = conv_stat(name, "call_p999_ns")[0]
            mx = conv_stat(name, "call_max_ns")[0]
            phase = conv_stat(name, "worst_phase_median_ns")[0]
            empty = conv_stat(name, "empty_max_ns")[0]
            faults = conv_stat(name, "page_faults")[0]
            switches = conv_stat(name, "context_switches")[0]
            r_phase = phase / med if phase and med else None
            r_max = mx / med if mx and med else None
            r_p999 = p999 / med if p999 and med else None
            call_rows.append([label, str(ch), fmt_ns(med), fmt_ns(p99), fmt_ns(p999), fmt_ns(mx), fmt_ns(phase),
                              fmt(r_phase, 2), fmt(r_p999, 2), fmt(r_max, 1), fmt_ns(empty),
                              "-" if faults is None else f"{faults:.0f}", "-" if switches is None else f"{switches:.0f}"])
            result["calls"].append({"method": key, "channels": ch, "median_ns": med, "p99_ns": p99, "p999_ns": p999,
                                    "max_ns": mx, "worst_phase_median_ns": phase, "empty_max_ns": empty,
                                    "page_faults": faults, "context_switches": switches})
            if key == "ours":
                met = r_phase is not None and r_phase <= WORST_CALL_RATIO
                result["targets"].append({"target": f"worst 64-frame call (heaviest phase) / median, {ch} ch",
                                          "value": r_phase, "limit": WORST_CALL_RATIO, "met": met})
                met_p999 = r_p999 is not None and r_p999 <= WORST_CALL_RATIO
                result["targets"].append({"target": f"worst 64-frame call (99.9th percentile) / median, {ch} ch",
                                          "value": r_p999, "limit": WORST_CALL_RATIO, "met": met_p999})
                met_max = r_max is not None and r_max <= WORST_CALL_RATIO
                result["targets"].append({"target": f"worst 64-frame call (maximum seen) / median, {ch} ch",
                                          "value": r_max, "limit": WORST_CALL_RATIO, "met": met_max})
                # The same thread doing nothing for as long: its longest interval is the machine's.
                if empty and med:
                    result["targets"].append({"target": f"  longest empty interval on the same thread / median, {ch} ch",
                                              "value": empty / med, "limit": None, "met": None})
        for key in ("ours", "floor"):
            b = paced_idx.get(f"convolver_paced/{key}/ch{ch}/f64")
            if b is not None and not b.get("error_occurred"):
                call_rows.append([f"{key}, paced", str(ch), fmt_ns(counter(b, "call_median_ns")),
                                  fmt_ns(counter(b, "call_p99_ns")), fmt_ns(counter(b, "call_p999_ns")),
                                  fmt_ns(counter(b, "call_max_ns")), "", "", "", "", "", "", ""])
    text.append("")
    text.append(table("64-frame calls, one by one (back to back; the heaviest phase is every 8th call, where all five "
                      "partitions transform; empty max: the longest interval the same thread saw between two clock "
                      "readings with nothing between them, for as long as the calls took; faults and switches: the "
                      "thread's page faults and context switches during the calls)",
                      ["method", "ch", "median", "p99", "p99.9", "max", "heaviest phase", "phase/median",
                       "p99.9/median", "max/median", "empty max", "faults", "switches"],
                      call_rows))

    flops_rows = []
    ctx = conv_runs[0].get("context", {}) if conv_runs else {}
    for k in sorted(ctx):
        if k.startswith("fftw_flops_"):
            flops_rows.append([k[len("fftw_flops_"):], str(ctx[k])])
            result["flops"][k[len("fftw_flops_"):]] = ctx[k]
    if flops_rows:
        text.append("")
        text.append(table("FFTW's operation counts (fftwf_flops) of our plans", ["plan", "count"], flops_rows))
    for k in ("zita_layout", "zita_vector_layout", "zita_version"):
        if k in ctx:
            text.append(f"  {k}: {ctx[k]}")

    # ---- Whole effect ----------------------------------------------------------------------
    eff = index(effect)
    rows = []
    for ch in (2, 8):
        for rate in (44100, 48000, 192000):
            for mode in ("all", "convolution", "3d", "autovolume", "bypassed"):
                b = eff.get(f"effect/{mode}/ch{ch}/r{rate}")
                p = eff.get(f"effect_paced/{mode}/ch{ch}/r{rate}")
                ns, rt = counter(b, "ns_per_frame"), counter(b, "rt_factor")
                pns, prt = counter(p, "ns_per_frame"), counter(p, "rt_factor")
                rows.append([mode, str(ch), str(rate), fmt(ns), fmt(rt, 0), fmt(pns), fmt(prt, 0)])
                result["effect"].append({"mode": mode, "channels": ch, "rate": rate, "ns_per_frame": ns,
                                         "rt_factor": rt, "paced_ns_per_frame": pns, "paced_rt_factor": prt})
                if mode == "all" and ch == 2 and rate == 48000:
                    result["targets"].append({"target": "whole effect 48000/s stereo all stages: ns per frame",
                                              "value": ns, "limit": EFFECT_NS, "met": ns is not None and ns <= EFFECT_NS})
    text.append("")
    text.append(table("Whole effect through APOProcess, 480-frame buffers in place: ns per frame (all channels) and "
                      "real-time factor on one core",
                      ["stages", "ch", "rate", "ns/frame", "RT factor", "paced ns/frame", "paced RT"], rows))
    # Each stage inside the whole effect: "all" less "all but that stage" (convolution: alone less
    # bypassed; the rest is what bypassed costs: master gain, delays, the call itself).
    rows = []
    for ch in (2, 8):
        for rate in (44100, 48000, 192000):
            def ns(mode):
                return counter(eff.get(f"effect/{mode}/ch{ch}/r{rate}"), "ns_per_frame")
            whole, conv, bypassed = ns("all"), ns("convolution"), ns("bypassed")
            no3d, noav = ns("all_but_3d"), ns("all_but_autovolume")
            diff = lambda a, b: a - b if a is not None and b is not None else None
            parts = {"convolution": diff(conv, bypassed), "3d": diff(whole, no3d), "autovolume": diff(whole, noav),
                     "rest": bypassed}
            rows.append([str(ch), str(rate), fmt(whole)] + [fmt(parts[k]) for k in ("convolution", "3d", "autovolume", "rest")]
                        + [fmt(whole / conv if whole and conv else None, 2)])
            result.setdefault("breakdown", []).append(dict(channels=ch, rate=rate, all=whole, **parts))
            if ch == 2 and rate == 48000:
                value = whole / conv if whole and conv else None
                result["targets"].append({"target": "whole effect 48000/s stereo: all stages / convolution only",
                                          "value": value, "limit": ALL_TO_CONVOLUTION,
                                          "met": value is not None and value <= ALL_TO_CONVOLUTION})
    text.append("")
    text.append(table("Stages inside the whole effect, back to back: ns per frame (all channels), each stage as \"all\" "
                      "less \"all but that stage\" in the same run",
                      ["ch", "rate", "all", "convolution", "3d", "autovolume", "rest", "all / convolution"], rows))
    rows = []
    for paced in (False, True):
        for ch in (2, 8):
            for rate in (44100, 48000, 192000):
                b = eff.get(f"{'effect_paced' if paced else 'effect'}/fade/ch{ch}/r{rate}")
                if b is None:
                    continue
                fns, sns, ratio = counter(b, "fade_ns_per_frame"), counter(b, "steady_ns_per_frame"), counter(b, "fade_ratio")
                rows.append(["paced" if paced else "back to back", str(ch), str(rate), fmt(fns), fmt(sns), fmt(ratio, 2),
                             fmt_ns(counter(b, "fade_call_max_ns")), fmt(counter(b, "fades"), 0)])
                result["fade"].append({"paced": paced, "channels": ch, "rate": rate, "fade_ns_per_frame": fns,
                                       "steady_ns_per_frame": sns, "ratio": ratio})
                if ch == 2 and rate == 48000 and not paced:
                    result["targets"].append({"target": "fade cost / steady cost, 48000/s stereo all stages",
                                              "value": ratio, "limit": FADE_RATIO,
                                              "met": ratio is not None and ratio <= FADE_RATIO})
    text.append("")
    text.append(table("During a cross-fade (both slot chains run), all stages on, against the steady cost of the same run",
                      ["calls", "ch", "rate", "fade ns/frame", "steady ns/frame", "ratio", "worst fade call", "fades"], rows))

    # ---- Control path ----------------------------------------------------------------------
    ctl = index(control)
    fb = index(filters)
    eng = index(engine)
    rows = []

    def add(label, value, note=""):
        rows.append([label, fmt_ns(value), note])
        result["control"].append({"what": label, "ns": value, "note": note})

    first = ctl.get("control/initialize_first")
    add("Initialize, first effect in the process, stored wisdom", counter(first, "initialize_ns"),
        "fresh process, machine as registration left it")
    add("LockForProcess of that effect (first slot build at 48000/s, 3D on)", counter(first, "lock_ns"))
    unwise = ctl.get("control/initialize_first/no_wisdom")
    add("Initialize, first effect in the process, no stored wisdom", counter(unwise, "initialize_ns"),
        "FFTW plans measured afresh")
    v = counter(first, "initialize_ns")
    result["targets"].append({"target": "first Initialize in a process, stored wisdom (ms)",
                              "value": v / 1e6 if v is not None else None, "limit": FIRST_INITIALIZE_NS / 1e6,
                              "met": v is not None and v <= FIRST_INITIALIZE_NS})
    v = counter(ctl.get("control/initialize_later/3d_on"), "lock_median_ns")
    result["targets"].append({"target": "LockForProcess with 3D, later effect, median (ms)",
                              "value": v / 1e6 if v is not None else None, "limit": LOCK_3D_NS / 1e6,
                              "met": v is not None and v <= LOCK_3D_NS})
    v = counter(ctl.get("control/setting_latency/sound_target"), "latency_median_ns")
    result["targets"].append({"target": "registry write to new slot, 3DSoundTarget with 3D, median (ms)",
                              "value": v / 1e6 if v is not None else None, "limit": TARGET_LATENCY_NS / 1e6,
                              "met": v is not None and v <= TARGET_LATENCY_NS})
    for tag in ("3d_on", "3d_off"):
        b = ctl.get(f"control/initialize_later/{tag}")
        add(f"Initialize, later effect ({tag.replace('_', ' ')}), median", counter(b, "initialize_median_ns"))
        add(f"LockForProcess, later effect ({tag.replace('_', ' ')}): one slot build at the stream rate, median",
            counter(b, "lock_median_ns"))
    for key, b in sorted(eng.items()):
        if "SlotBuild" in key:
            unit = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}.get(b.get("time_unit", "ns"), 1)
            rt = b.get("real_time") if not b.get("error_occurred") else None
            add(f"one slot build in the engine ({key.split('/')[-1]})", rt * unit if rt is not None else None,
                "engine_bench")
    for key, label in (("filter_build/curve_new_rate", "one target-curve build, new rate (grid and bands)"),
                       ("filter_build/curve_new_target", "one target-curve build, new target"),
                       ("filter_build/synthesis", "one minimum-phase synthesis, 1024 taps")):
        b = fb.get(key)
        unit = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}.get(b.get("time_unit", "ns"), 1) if b else 1
        rt = b.get("real_time") if b and not b.get("error_occurred") else None
        add(label, rt * unit if rt is not None else None)
    for key, label in (("control/setting_latency/sound_target", "registry write to new slot current: 3DSoundTarget (3D on)"),
                       ("control/setting_latency/auto_volume_3d_off",
                        "registry write to new slot current: TarvokAutoVolumeEnabled (3D off)")):
        b = ctl.get(key)
        note = ""
        if b is not None and not b.get("error_occurred"):
            note = (f"p99 {fmt_ns(counter(b, 'latency_p99_ns'))}, max {fmt_ns(counter(b, 'latency_max_ns'))}, "
                    f"{fmt(counter(b, 'changes'), 0)} changes, resolution {fmt_ns(counter(b, 'resolution_ns'))}")
        add(label + ", median", counter(b, "latency_median_ns"), note)
    text.append("")
    text.append(table("Control path", ["what", "time", "note"], rows))

    # ---- Memory ----------------------------------------------------------------------------
    mem = index(memory)
    rows = []
    for effects in (1, 8):
        b = mem.get(f"memory/effects{effects}")
        for stage in ("init", "locked"):
            rt, blocks, heap = (counter(b, f"{stage}_rt_bytes"), counter(b, f"{stage}_rt_blocks"),
                                counter(b, f"{stage}_heap_bytes"))
            rows.append([str(effects), "after Initialize" if stage == "init" else "after LockForProcess",
                         fmt_bytes(rt), fmt(blocks, 0), fmt_bytes(heap),
                         fmt_bytes(rt * effects if rt is not None else None),
                         fmt_bytes(heap * effects if heap is not None else None)])
            result["memory"].append({"effects": effects, "stage": stage, "rt_bytes_per_effect": rt,
                                     "rt_blocks_per_effect": blocks, "heap_bytes_per_effect": heap})
    text.append("")
    text.append(table("Memory held by effects (real-time memory counted exactly; heap from malloc's count)",
                      ["effects", "when", "real-time / effect", "blocks / effect", "heap / effect", "real-time, all",
                       "heap, all"], rows))

    # ---- Stage benchmarks of the other programs ---------------------------------------------
    rows = []
    for doc, prog in ((dsp, "dsp_bench"), (engine, "engine_bench")):
        for key, b in sorted(index(doc).items()):
            unit = b.get("time_unit", "ns")
            v = counter(b, "ns_per_frame")
            if v is not None and v < 1e-3:
                v *= 1e9  # an inverted rate counter reports seconds per frame
            rows.append([prog, key, f"{b.get('real_time', 0):.1f} {unit}" if not b.get("error_occurred") else "error",
                         fmt(v)])
            result["stages"].append({"program": prog, "name": key, "real_time": b.get("real_time"), "unit": unit,
                                     "ns_per_frame": v})
    if rows:
        text.append("")
        text.append(table("Stage benchmarks (programs of the DSP and engine owners)", ["program", "benchmark", "time",
                                                                                       "ns/frame"], rows))

    # ---- The stereo stages and the automatic volume's lane variants ---------------------------
    six = index(stages)
    rows = []
    for key, b in sorted(six.items()):
        if not key.startswith("stage/"):
            continue
        v = counter(b, "per_frame")
        if v is not None and v < 1e-3:
            v *= 1e9
        rows.append([key, fmt(v, 2)])
        result.setdefault("stereo_stages", []).append({"name": key, "ns_per_frame": v})
    krows = []
    for kind, unit in (("product", "ns_per_bin"), ("overlap_add", "ns_per_sample")):
        for n in (64, 128, 256, 512):
            names = sorted({k.split("/")[2] for k in six if k.startswith(f"kernel/{kind}/")})
            figures = {v: counter(six.get(f"kernel/{kind}/{v}/{n}"), unit) for v in names}
            figures = {v: (x * 1e9 if x is not None and x < 1e-3 else x) for v, x in figures.items()}
            base = figures.get("baseline")
            for v in names:
                x = figures[v]
                krows.append([kind.replace("_", "-"), str(n), v, fmt(x, 3), fmt(base / x if x and base else None, 2)])
    if krows:
        text.append("")
        text.append(table("Convolver kernels, every set this processor runs (bits checked against the baseline set)",
                          ["kernel", "N", "set", "ns per bin or sample", "speed-up on baseline"], krows))
    stage_ns = {}
    for k in ("stage/autovolume/stage", "stage/autovolume/limit_one_band"):
        v = counter(six.get(k), "per_frame")
        stage_ns[k] = v * 1e9 if v is not None and v < 1e-3 else v
    av, av_limit = stage_ns["stage/autovolume/stage"], stage_ns["stage/autovolume/limit_one_band"]
    if av and av_limit:
        value = av / av_limit
        result["targets"].append({"target": "automatic volume stage / its limit (the low band's chain alone)",
                                  "value": value, "limit": AUTOVOLUME_LIMIT_RATIO, "met": value <= AUTOVOLUME_LIMIT_RATIO})
    if stages:
        text.append("")
        text.append(table("Stereo stages and the automatic volume's lane variants, one process, 480-frame stereo "
                          "calls at 48000/s (lanes and stage checked against the baseline lanes before timing)",
                          ["benchmark", "ns/frame"], rows))

    # ---- Hot loops: current form against a bit-identical rewrite ------------------------------
    hix = index(hot)
    rows = []
    chosen = (hot or {}).get("context", {}).get("chosen_kernel_set", "chosen")
    pairs = [("per-bin product, N=64", "hot/product/chosen/64", "hot/product/baseline/64", "baseline set", "ns_per_bin"),
             ("per-bin product, N=512", "hot/product/chosen/512", "hot/product/baseline/512", "baseline set", "ns_per_bin"),
             ("overlap-add + feeder, N=64", "hot/overlap/chosen/64", "hot/overlap/fused_avx2/64", "float rewrite",
              "ns_per_sample"),
             ("overlap-add + feeder, N=512", "hot/overlap/chosen/512", "hot/overlap/fused_avx2/512", "float rewrite",
              "ns_per_sample"),
             ("3D stage filters (HP2 + LP1, both channels)", "hot/crossfeed/lock_step", "hot/crossfeed/one_after_the_other",
              "one channel after the other", "ns_per_frame")]
    for label, cur, other, what, key in pairs:
        a, b = counter(hix.get(cur), key), counter(hix.get(other), key)
        a, b = [x * 1e9 if x is not None and x < 1e-3 else x for x in (a, b)]
        rows.append([label, key.replace("ns_per_", "ns/"), fmt(a, 2), what, fmt(b, 2), fmt(b / a if a and b else None, 2)])
        result.setdefault("hot_loops", []).append({"loop": label, "unit": key, "product": a, "other": b, "other_form": what})
    if hot:
        text.append("")
        text.append(table(f"Hot loops: the product's own form (kernel set {chosen}, lock-step 3D filters) against another "
                          "that gives the same bits (checked before timing)",
                          ["loop", "unit", "product", "other form", "other", "other / product"], rows))

    # ---- The non-finite guard and registry files: each benchmark's time as measured ---------
    for doc, title in ((guard, "The entry guard against non-finite input (plain: the copy alone) and the whole chain "
                               "with and without a NaN in every buffer"),
                       (registry_file, "Registry files at the sizes that used to hurt (linear costs; a large value's peak heap)")):
        rows = []
        for key, b in sorted(index(doc).items()):
            unit = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}.get(b.get("time_unit", "ns"), 1)
            rt = b.get("real_time") if not b.get("error_occurred") else None
            rate = [f"{k.replace('_', ' ')} {fmt(counter(b, k) * (1e9 if counter(b, k) < 1e-3 else 1), 3)}"
                    for k in ("ns_per_sample", "ns_per_frame") if counter(b, k) is not None]
            if counter(b, "peak_heap_mb") is not None:
                rate.append(f"peak heap {fmt(counter(b, 'peak_heap_mb'), 1)} MB for a value of "
                            f"{fmt(counter(b, 'value_mb'), 0)} MB ({fmt(counter(b, 'text_mb'), 0)} MB of text)")
            rows.append([key, fmt_ns(rt * unit if rt is not None else None), ", ".join(rate)])
            result.setdefault("other", []).append({"name": key, "ns": rt * unit if rt is not None else None})
        if rows:
            text.append("")
            text.append(table(title, ["benchmark", "time", "per unit"], rows))

    # ---- tarvok render end to end ------------------------------------------------------------
    rows = []
    for key, b in sorted(index(render).items()):
        if b.get("error_occurred"):
            continue
        machine_name = key.split("/", 1)[1].replace("_", " ")
        wall, inside, ratio_ = counter(b, "wall_ns_per_frame"), counter(b, "inside_ns_per_frame"), counter(b, "wall_over_inside")
        startup, first, same = counter(b, "startup_ms"), counter(b, "first_render_startup_ms"), counter(b, "identical")
        rows.append([machine_name, fmt(wall), fmt(inside), fmt(ratio_, 2), fmt(startup), fmt(first),
                     "yes" if same == 1 else "NO"])
        result.setdefault("render", []).append({"machine": machine_name, "wall_ns_per_frame": wall,
                                                "inside_ns_per_frame": inside, "ratio": ratio_, "startup_ms": startup,
                                                "first_render_startup_ms": first, "identical": same == 1})
        result["targets"].append({"target": f"render end to end / inside APOProcess, {machine_name}", "value": ratio_,
                                  "limit": RENDER_RATIO, "met": ratio_ is not None and ratio_ <= RENDER_RATIO})
        if key.endswith("default_machine"):
            result["targets"].append({"target": "render start-up on the default machine (ms)", "value": startup,
                                      "limit": RENDER_STARTUP_MS,
                                      "met": startup is not None and startup <= RENDER_STARTUP_MS})
        result["targets"].append({"target": f"two renders of one file bit-identical, {machine_name} (1 = yes)",
                                  "value": same, "limit": 1, "met": same == 1, "at_least": True})
    if rows:
        text.append("")
        text.append(table("tarvok render end to end, 48000/s stereo, medians of 5 runs of 2 s and 20 s: wall time per "
                          "frame (the difference of the two) against the render's own time inside APOProcess",
                          ["machine", "wall ns/frame", "inside ns/frame", "wall / inside", "start-up ms",
                           "first render, empty cache, ms", "renders identical"], rows))

    # ---- Live instances -----------------------------------------------------------------------
    rows = []
    for key, b in sorted(index(live).items()):
        if b.get("error_occurred"):
            continue
        mean, worst = counter(b, "load_mean"), counter(b, "load_worst")
        rows.append([key, fmt(counter(b, "seconds"), 0), fmt(mean, 3), fmt(worst, 3), fmt(counter(b, "xruns"), 0),
                     fmt(counter(b, "xruns_effect"), 0), fmt(counter(b, "gaps"), 0), fmt(counter(b, "patch_missed"), 0),
                     fmt(counter(b, "page_faults"), 0)])
        if key.endswith("n:1/period:64"):
            effect_xruns = counter(b, "xruns_effect")
            result["targets"].append({"target": "live, 64-frame period: xruns the effect could have caused",
                                      "value": effect_xruns, "limit": 0, "met": effect_xruns == 0})
        result.setdefault("live", []).append({"name": key, "load_mean": mean, "load_worst": worst,
                                              "xruns": counter(b, "xruns"), "gaps": counter(b, "gaps")})
        result["targets"].append({"target": f"worst live callback / period, {key.split('/', 2)[2]}", "value": worst,
                                  "limit": LIVE_WORST_LOAD, "met": worst is not None and worst <= LIVE_WORST_LOAD})
    if rows:
        text.append("")
        text.append(table("tarvok live on a JACK server (dummy backend), 48000/s: callback time as a share of the period",
                          ["benchmark", "s", "mean load", "worst load", "server xruns", "of them the effect's",
                           "gaps seen", "patch missed", "page faults"],
                          rows))

    # ---- Targets ---------------------------------------------------------------------------
    rows = []
    for t in result["targets"]:
        cmp = ">=" if t.get("at_least") else "<="
        if t["limit"] is None:  # a figure shown beside a target, not one itself
            rows.append([t["target"], fmt(t["value"], 2), "", ""])
            continue
        rows.append([t["target"], fmt(t["value"], 2), f"{cmp} {t['limit']}", "met" if t["met"] else "NOT met"])
    text.append("")
    text.append(table("Targets", ["target", "value", "limit", ""], rows))

    result["errors"] = errors_of(conv_runs + [conv_paced, effect, control, memory, filters, dsp, engine, hot, stages, live, guard,
                                    registry_file, render])
    if result["errors"]:
        text.append("")
        text.append("Failed or skipped benchmarks:")
        text.extend("  " + e for e in result["errors"])
    if machine:
        text.insert(0, f"Machine: {machine}\n")

    if as_json:
        json.dump(result, sys.stdout, indent=1)
        print()
    else:
        print("\n".join(text))
    return 1 if result["errors"] else 0


if __name__ == "__main__":
    sys.exit(main())
