#!/usr/bin/env bash
# Whole-process comparison of our HCL reader+writer with HashiCorp's Go library (the
# hcl-oracle's write-vars): both read the same generated variable file of about SIZE bytes
# (default 10 MiB) and print the generated variables body. Checks that the outputs are
# identical, then prints wall, user and system seconds of each run.
#   bench/hcl_vs_oracle.sh [SIZE] [RUNS] [ORACLE_RUNS]
# (the Go side takes minutes at 10 MiB, so it runs once by default)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SIZE="${1:-10485760}"
RUNS="${2:-3}"
ORACLE_RUNS="${3:-1}"
BUILD="${HCL_BENCH_BUILD:-$ROOT/build/release}"
ORACLE="$ROOT/../shared/hcl-oracle/oracle"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

cmake --preset release -B "$BUILD" >/dev/null
cmake --build "$BUILD" --target bench_hcl >/dev/null
"$ORACLE" setup >/dev/null
HELPER="${HCL_ORACLE_BUILD:-${TMPDIR:-/tmp}/hcl-oracle}/hclref"
OURS="$BUILD/bench/bench_hcl"

"$OURS" generate "$SIZE" >"$WORK/vars.tfvars"
echo "input: $(wc -c <"$WORK/vars.tfvars") bytes, $(grep -c '^var_' "$WORK/vars.tfvars") attributes"

"$OURS" write-vars "$WORK/vars.tfvars" >"$WORK/ours.out"
"$HELPER" write-vars "$WORK/vars.tfvars" >"$WORK/theirs.out"
if cmp -s "$WORK/ours.out" "$WORK/theirs.out"; then
  echo "outputs identical ($(wc -c <"$WORK/ours.out") bytes)"
else
  echo "OUTPUTS DIFFER" >&2
  exit 1
fi

measure() {
  local label="$1" runs="$2"
  shift 2
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "$label wall %e s  user %U s  sys %S s  maxrss %M KiB" "$@" "$WORK/vars.tfvars" \
      >/dev/null
  done
}
measure "stratoweft" "$RUNS" "$OURS" write-vars
measure "hclwrite  " "$ORACLE_RUNS" "$HELPER" write-vars
