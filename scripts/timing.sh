# Sourced by the test scripts. `timed NAME COMMAND...` runs the command, prints how long it took
# and records the figure for `print_times`, so that every log shows where the time went. Rows go
# to the file STRATOWEFT_TIMES names when a calling script set one, so that a script run from
# another adds its phases to the caller's table. The command's own status is returned; a
# function run this way must stop on its errors by itself (set -e does not reach into it).
if [ -z "${STRATOWEFT_TIMES:-}" ]; then
  STRATOWEFT_TIMES=$(mktemp "${TMPDIR:-/tmp}/stratoweft-times.XXXXXX")
  export STRATOWEFT_TIMES
  timing_owner=1
else
  timing_owner=0
fi
timing_start=${STRATOWEFT_RUN_START:-$EPOCHREALTIME}

elapsed_since() {
  awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'
}

# What the caller did before this script started: installing packages, under .ci/run.
if [ "$timing_owner" -eq 1 ] && [ -n "${STRATOWEFT_RUN_START:-}" ]; then
  printf '%s\t%s\n' "install" "$(elapsed_since "$STRATOWEFT_RUN_START")" >>"$STRATOWEFT_TIMES"
fi

timed() {
  local name=$1
  shift
  local t0=$EPOCHREALTIME rc=0 secs
  "$@" || rc=$?
  secs=$(elapsed_since "$t0")
  printf '%s\t%s\n' "$name" "$secs" >>"$STRATOWEFT_TIMES"
  echo "== ${name}: ${secs} s$([ "$rc" -eq 0 ] || echo ", failed (status $rc)")"
  return "$rc"
}

# The table of every phase so far and the time since the run started (STRATOWEFT_RUN_START, an
# $EPOCHREALTIME value, lets a caller count what it did before, such as installing packages).
print_times() {
  echo "== phase times"
  local name secs
  while IFS=$'\t' read -r name secs; do
    printf '   %-42s %8s s\n' "$name" "$secs"
  done <"$STRATOWEFT_TIMES"
  printf '   %-42s %8s s\n' "total" "$(elapsed_since "$timing_start")"
  [ "$timing_owner" -eq 0 ] || rm -f "$STRATOWEFT_TIMES"
}
