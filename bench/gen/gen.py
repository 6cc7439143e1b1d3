#!/usr/bin/env python3
"""Writes a synthetic stratoweft repository for the benchmarks.

The N stacks sit in layers (10 by default); every stack outside the first layer needs one stack
of the layer just before it and one of any earlier layer, so a stack has about two dependencies
and the longest chain is one stack per layer. Every stack has two tags, the configuration has two
targets (dev and prod) with one required attribute, and each stack directory holds the variable
files that the configuration names (one by default, three with --var-files 3).

Beside stratoweft.yml the generator writes what the comparisons need for the other tools:
Makefile (one phony target per stack with the same dependencies, its recipe the stand-in run in
the stack's directory), stacks.txt (one stack directory per line, for xargs), schedule.txt (the
stacks in priority order with their dependencies, for bench/standin/ideal.c) and meta.json (the
counts and the critical path in stacks).
"""
import argparse
import heapq
import json
import os
import random
import sys

VAR_FILES = ["common.tfvars", "{{ env }}.tfvars", "extra.tfvars"]


def stack_name(i):
    return "s%05d" % i


def build_chain_graph(n, chain):
    """A chain of `chain` stacks listed after n - chain stacks that need nothing: the critical
    path comes last in stack order."""
    chain = max(1, min(chain, n))
    first = n - chain
    layer_of = [0] * first + list(range(chain))
    needs = [[] for _ in range(first)] + [[i - 1] if i > first else [] for i in range(first, n)]
    return layer_of, needs


def build_graph(n, layers, rng):
    """Returns (layer of each stack, needs of each stack)."""
    layers = max(1, min(layers, n))
    per = [n // layers + (1 if k < n % layers else 0) for k in range(layers)]
    layer_of, first = [], []
    start = 0
    for k, count in enumerate(per):
        first.append(start)
        layer_of.extend([k] * count)
        start += count
    needs = []
    for i in range(n):
        k = layer_of[i]
        if k == 0:
            needs.append([])
            continue
        prev = rng.randrange(first[k - 1], first[k - 1] + per[k - 1])
        other = rng.randrange(0, first[k])
        needs.append(sorted({prev, other}))
    return layer_of, needs


def critical_path(needs):
    depth = []
    for deps in needs:  # dependencies always have lower indices
        depth.append(1 + max((depth[d] for d in deps), default=0))
    return max(depth, default=0)


def rounds_in_order(needs, slots, order):
    """Makespan, in job lengths, of a scheduler without overhead that starts the first ready
    stacks of `order` whenever a slot is free, every job taking the same time. With equal jobs
    the slots free up together, so the schedule proceeds in whole rounds."""
    n = len(needs)
    order = list(order)
    pos = [0] * n
    for k, i in enumerate(order):
        pos[i] = k
    dependants = [[] for _ in range(n)]
    waiting = [0] * n
    for i, deps in enumerate(needs):
        for d in set(deps):
            dependants[d].append(i)
            waiting[i] += 1
    # Ready stacks by their place in `order`: each round starts the first `slots` of them.
    ready = [pos[i] for i in range(n) if waiting[i] == 0]
    heapq.heapify(ready)
    rounds = 0
    while ready:
        started = [order[heapq.heappop(ready)] for _ in range(min(slots, len(ready)))]
        rounds += 1
        for i in started:
            for x in dependants[i]:
                waiting[x] -= 1
                if waiting[x] == 0:
                    heapq.heappush(ready, pos[x])
    return rounds


def greedy_rounds(needs, slots):
    """Rounds of a scheduler that takes ready stacks in stack order."""
    return rounds_in_order(needs, slots, range(len(needs)))


def priority_order(needs):
    """The stacks in the order a free slot goes to them: the longest chain of dependants
    (counted in stacks) first, ties to stack order."""
    n = len(needs)
    dependants = [[] for _ in range(n)]
    for i, deps in enumerate(needs):
        for d in deps:
            dependants[d].append(i)
    chain = [1] * n
    for i in reversed(range(n)):  # dependants always have higher indices
        chain[i] = 1 + max((chain[x] for x in dependants[i]), default=0)
    return sorted(range(n), key=lambda i: (-chain[i], i))


def priority_rounds(needs, slots):
    """Rounds of a scheduler that gives a free slot to the ready stack with the longest chain of
    dependants (counted in stacks), ties going to stack order."""
    return rounds_in_order(needs, slots, priority_order(needs))


def var_text(name, kind, i):
    if kind == "common.tfvars":
        return ('name     = "%s"\nreplicas = %d\nlabels = {\n  team  = "team-%d"\n'
                '  owner = "platform"\n}\n') % (name, 1 + i % 5, i % 7)
    if kind in ("dev.tfvars", "prod.tfvars"):
        env = kind.split(".")[0]
        return ('environment = "%s"\ninstance_type = "%s"\nzones = ["a", "b", "c"]\n'
                'enable_backup = %s\n') % (env, "t3.small" if env == "dev" else "m5.large",
                                          "false" if env == "dev" else "true")
    return ('cidr_block = "10.%d.%d.0/24"\ndescription = "stack %s, generated for benchmarks"\n'
            'retention_days = %d\n') % (i // 256 % 256, i % 256, name, 7 + i % 30)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--stacks", type=int, required=True)
    ap.add_argument("--layers", type=int, default=10)
    ap.add_argument("--var-files", type=int, default=1, choices=[1, 2, 3])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--chain", type=int, default=0,
                    help="instead of layers: a chain of this many stacks after stacks that "
                    "need nothing")
    ap.add_argument("--make-action", default="apply -input=false -auto-approve",
                    help="terraform arguments in the Makefile recipes")
    ap.add_argument("out", help="directory to create (must not exist)")
    args = ap.parse_args()

    rng = random.Random(args.seed)
    n = args.stacks
    if args.chain:
        layer_of, needs = build_chain_graph(n, args.chain)
    else:
        layer_of, needs = build_graph(n, args.layers, rng)
    os.makedirs(args.out)
    os.makedirs(os.path.join(args.out, "stacks"))

    var_paths = VAR_FILES[: args.var_files]
    lines = ["# Synthetic repository: %d stacks in %d layers." % (n, max(layer_of, default=0) + 1),
             "attributes: [env]", "default:", "  region: eu-west-1", "targets:",
             "  dev: {env: dev}", "  prod: {env: prod, region: eu-central-1}",
             "variables:"]
    lines += ['  - {path: "%s"}' % p for p in var_paths]
    lines.append("stacks:")
    for i in range(n):
        name = stack_name(i)
        lines.append("  - {name: %s, path: stacks/%s, tags: [layer-%d, team-%d]}"
                     % (name, name, layer_of[i], i % 7))
    lines.append("dependencies:")
    for i in range(n):
        if needs[i]:
            lines.append("  - {stack: %s, needs: [%s]}"
                         % (stack_name(i), ", ".join(stack_name(d) for d in needs[i])))
    with open(os.path.join(args.out, "stratoweft.yml"), "w") as f:
        f.write("\n".join(lines) + "\n")

    files = [p.replace("{{ env }}", e) for p in var_paths for e in ("dev", "prod")]
    files = list(dict.fromkeys(files))
    for i in range(n):
        name = stack_name(i)
        d = os.path.join(args.out, "stacks", name)
        os.mkdir(d)
        with open(os.path.join(d, "main.tf"), "w") as f:
            f.write('resource "terraform_data" "example" {\n  input = local.stack\n}\n')
        for p in files:
            with open(os.path.join(d, p), "w") as f:
                f.write(var_text(name, p, i))

    # For bench/standin/ideal.c: the stacks in priority order, each with the places in this list
    # of the stacks it needs (a stack's dependencies always have a longer chain, so come first).
    order = priority_order(needs)
    place = {i: k for k, i in enumerate(order)}
    with open(os.path.join(args.out, "schedule.txt"), "w") as f:
        f.write("".join("stacks/%s%s\n" % (stack_name(i), "".join(" %d" % place[d]
                                                                   for d in needs[i]))
                        for i in order))

    with open(os.path.join(args.out, "stacks.txt"), "w") as f:
        f.write("".join("stacks/%s\n" % stack_name(i) for i in range(n)))

    mk = ["# The same dependency graph as stratoweft.yml, one phony target per stack.",
          "TF ?= terraform", ".PHONY: all " + " ".join(stack_name(i) for i in range(n)),
          "all: " + " ".join(stack_name(i) for i in range(n)), ""]
    for i in range(n):
        name = stack_name(i)
        mk.append(("%s: %s" % (name, " ".join(stack_name(d) for d in needs[i]))).rstrip())
        mk.append("\t@cd stacks/%s && $(TF) %s >make.out 2>&1" % (name, args.make_action))
    with open(os.path.join(args.out, "Makefile"), "w") as f:
        f.write("\n".join(mk) + "\n")

    meta = {"stacks": n, "layers": max(layer_of, default=0) + 1, "var_files": args.var_files,
            "edges": sum(len(x) for x in needs), "critical_path": critical_path(needs),
            "greedy_rounds_8": greedy_rounds(needs, 8),
            "priority_rounds_8": priority_rounds(needs, 8), "chain": args.chain,
            "seed": args.seed}
    with open(os.path.join(args.out, "meta.json"), "w") as f:
        json.dump(meta, f, indent=1)
    print(json.dumps(meta))


if __name__ == "__main__":
    sys.exit(main())
