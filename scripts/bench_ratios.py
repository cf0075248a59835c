"""Prints per-item times of every benchmark and the ratio of each measured operation to its
floor, given the JSON outputs of several repetitions (one file per program and repetition).
A pair is named in RATIOS as (measured prefix, floor prefix); runs with the same argument are
compared, and only within the same repetition. Each figure is the median over the
repetitions, with the minimum and maximum beside it. A run that skipped with an error is named
with its error instead, and the script then exits with 1."""
import json
import statistics
import sys
from collections import defaultdict

RATIOS = [
    ("EmitMessage", "MemberFunctionCalls"),
    ("CreateAndKillEntities", "CreateAndKillFloor"),
    ("GetComponentById", "GetComponentFloor"),
    ("MapLoad", "MapParseFloor"),
    ("MapLoadUniqueIds/shared", "MapLoadUniqueIds/distinct"),
    ("SceneAddRemove", "SceneAddRemoveFloor"),
]

# Pairs measured inside one benchmark, side by side: (benchmark prefix, measured counter, floor
# counter); the ratio is taken within each run.
PAIRED_COUNTERS = [
    (prefix, f"frame {clock} ms", f"bare frame {clock} ms")
    for prefix in ("FrameworkFrame", "MovingEntities", "MovingEntitiesByMessage", "GroundClamping", "Labels",
                   "SkinnedCharacters")
    for clock in ("cpu", "wall")
] + [("EntityMemory", "bytes per entity", "bare bytes per entity")]

# The fixed cost of one emission, whatever the number of handlers: the intercept of the line
# through the per-emission times of EmitMessage/1 and EmitMessage/8, (8 t1 - t8) / 7.
FIXED_COST = ("EmitMessage", 1, 8)


NS_PER_UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def per_item_ns(run):
    items_per_second = run.get("items_per_second")
    if items_per_second:
        return 1e9 / items_per_second
    return run["real_time"] * NS_PER_UNIT[run.get("time_unit", "ns")]


def repetition_of(path):
    # Files are named <program>.<repetition>.json.
    return int(path.rsplit(".", 2)[1])


def size_of(name):
    # The benchmark and its size argument, without the run settings that follow them
    # ("/min_time:2.000", "/iterations:2").
    return "/".join(part for part in name.split("/") if ":" not in part)


def spread(values, digits=2):
    return f"{statistics.median(values):10.{digits}f} {min(values):10.{digits}f} {max(values):10.{digits}f}"


def main(paths):
    # repetition -> benchmark name -> run
    repetitions = defaultdict(dict)
    counters = defaultdict(list)
    # A run that skipped with an error measured nothing: it is named, never printed as a figure.
    failures = {}
    for path in paths:
        with open(path) as handle:
            for run in json.load(handle)["benchmarks"]:
                if run.get("run_type", "iteration") != "iteration":
                    continue
                if run.get("error_occurred"):
                    failures[run["name"]] = run.get("error_message", "")
                    continue
                repetitions[repetition_of(path)][run["name"]] = run
                if "allocations per message" in run:
                    counters[run["name"]].append(run["allocations per message"])
    names = list(dict.fromkeys(name for runs in repetitions.values() for name in runs))
    count = len(repetitions)

    print(f"\nPer item, ns, over {count} repetitions:{'median':>18} {'min':>10} {'max':>10}")
    for name in names:
        times = [per_item_ns(runs[name]) for runs in repetitions.values() if name in runs]
        print(f"  {name:<48} {spread(times)}")

    if counters:
        print("\nAllocations per message:")
        for name, values in counters.items():
            print(f"  {name:<48} {spread(values)}")

    print(f"\nRatios (measured / floor):{'median':>54} {'min':>10} {'max':>10}")
    for measured, floor in RATIOS:
        for name in names:
            if not name.startswith(measured + "/"):
                continue
            argument = name[len(measured):]
            ratios = [
                per_item_ns(runs[name]) / per_item_ns(runs[floor + argument])
                for runs in repetitions.values()
                if name in runs and floor + argument in runs
            ]
            if ratios:
                print(f"  {measured + argument:<32} / {floor + argument:<32} {spread(ratios)}")

    for prefix, measured, floor in PAIRED_COUNTERS:
        for name in names:
            if not name.startswith(prefix + "/"):
                continue
            pairs = [runs[name] for runs in repetitions.values() if name in runs and measured in runs[name]]
            if pairs:
                label = f"{size_of(name)}: {measured} / {floor}"
                print(f"  {label:<65} {spread([run[measured] / run[floor] for run in pairs], 3)}")
                print(f"    medians: {statistics.median(run[measured] for run in pairs):.3f} "
                      f"against {statistics.median(run[floor] for run in pairs):.3f}")

    emission, few, many = FIXED_COST
    first, second = f"{emission}/{few}", f"{emission}/{many}"
    intercepts = [
        (many * few * per_item_ns(runs[first]) - few * many * per_item_ns(runs[second])) / (many - few)
        for runs in repetitions.values()
        if first in runs and second in runs
    ]
    if intercepts:
        print(f"\nFixed cost per emission, ns:{'':>41} {spread(intercepts)}")

    if failures:
        print("\nFailed, no figures:")
        for name, message in failures.items():
            print(f"  {name}: {message}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
