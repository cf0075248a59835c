"""Prints per-item times of every benchmark and the ratio of each measured operation to its
floor. A pair is named in RATIOS as (measured prefix, floor prefix); runs with the same
argument are compared."""
import json
import sys

RATIOS = [
    ("EmitMessage", "DirectDelegateCalls"),
    ("CreateAndKillEntities", "CreateAndKillFloor"),
    ("GetComponentById", "GetComponentFloor"),
    ("MapLoad", "MapParseFloor"),
]


def per_item_ns(run):
    items_per_second = run.get("items_per_second")
    if items_per_second:
        return 1e9 / items_per_second
    return run["real_time"]


def main(paths):
    runs = {}
    for path in paths:
        with open(path) as handle:
            for run in json.load(handle)["benchmarks"]:
                if run.get("run_type", "iteration") == "iteration":
                    runs[run["name"]] = run
    print("\nPer item:")
    for name, run in runs.items():
        print(f"  {name:<50} {per_item_ns(run):10.2f} ns")
    print("\nRatios (measured / floor):")
    for measured, floor in RATIOS:
        for name, run in runs.items():
            if not name.startswith(measured + "/"):
                continue
            argument = name[len(measured):]
            base = runs.get(floor + argument)
            if base:
                ratio = per_item_ns(run) / per_item_ns(base)
                print(f"  {measured + argument:<40} / {floor + argument:<40} {ratio:6.2f}x")


if __name__ == "__main__":
    main(sys.argv[1:])
