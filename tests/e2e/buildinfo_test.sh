#!/usr/bin/env bash
# The version record is taken when building, not when configuring. A small project that uses
# cmake/buildinfo.cmake lives in a throw-away git repository: an edit, a commit, a new branch
# and a checkout each show up in the next build without configuring again, only the record is
# compiled again, and a build with nothing new has no work to do.
#
# usage: buildinfo_test.sh SOURCE_DIR
set -euo pipefail

src=$(realpath "${1:?usage: buildinfo_test.sh SOURCE_DIR}")
work=$(mktemp -d "${TMPDIR:-/tmp}/stratoweft-buildinfo.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Every step has a deadline.
run() { timeout 120 "$@"; }

export HOME=$work GIT_CONFIG_NOSYSTEM=1
export GIT_AUTHOR_NAME=probe GIT_AUTHOR_EMAIL=probe@example.invalid
export GIT_COMMITTER_NAME=probe GIT_COMMITTER_EMAIL=probe@example.invalid

repo=$work/repo
build=$work/build
mkdir -p "$repo/cmake"
cp "$src/cmake/buildinfo.cmake" "$repo/cmake/"
cat >"$repo/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(probe VERSION 1.2.3 LANGUAGES CXX)
include(cmake/buildinfo.cmake)
add_executable(probe main.cc)
stratoweft_build_record(probe)
EOF
cat >"$repo/main.cc" <<'EOF'
#include <cstdio>
#include <string_view>
namespace stratoweft::app::build_record {
extern const std::string_view kVersion, kRevision, kTime, kModified;
}
int main() {
  using namespace stratoweft::app::build_record;
  for (std::string_view part : {kVersion, kRevision, kTime, kModified}) {
    std::printf("%.*s;", static_cast<int>(part.size()), part.data());
  }
  std::printf("\n");
}
EOF
echo "notes" >"$repo/NOTES"

cd "$repo"
run git init -q -b main .
run git add .
GIT_COMMITTER_DATE="2026-01-02T03:04:05Z" run git commit -q -m first
first=$(git rev-parse HEAD)

run cmake -S "$repo" -B "$build" -G Ninja >/dev/null

# Builds, checks that nothing but the record was compiled and that CMake did not run again,
# and compares what the program prints with `want`.
build_and_check() {
  local step=$1 want=$2 log
  log=$(run ninja -C "$build" 2>&1) || fail "$step: build failed: $log"
  grep -q "Re-running CMake" <<<"$log" && fail "$step: the build configured again: $log"
  grep -q "main.cc.o" <<<"$log" && fail "$step: main.cc was compiled again: $log"
  local got
  got=$("$build/probe")
  [[ $got == "$want" ]] || fail "$step: printed '$got', want '$want'"
  log=$(run ninja -C "$build" -n 2>&1)
  grep -q "no work to do" <<<"$log" || fail "$step: a second build is not a no-op: $log"
}

log=$(run ninja -C "$build" 2>&1) || fail "first build failed: $log"
[[ $("$build/probe") == "v1.2.3;$first;2026-01-02T03:04:05Z;false;" ]] ||
  fail "first build printed '$("$build/probe")'"
log=$(run ninja -C "$build" -n 2>&1)
grep -q "no work to do" <<<"$log" || fail "a build right after the first is not a no-op: $log"

echo "more notes" >>NOTES
build_and_check "edit" "v1.2.3;$first;2026-01-02T03:04:05Z;true;"

GIT_COMMITTER_DATE="2026-01-03T00:00:00Z" run git commit -q -am second
second=$(git rev-parse HEAD)
build_and_check "commit" "v1.2.3;$second;2026-01-03T00:00:00Z;false;"

run git checkout -q -b other
GIT_COMMITTER_DATE="2026-01-04T00:00:00Z" run git commit -q --allow-empty -m third
third=$(git rev-parse HEAD)
build_and_check "commit on a new branch" "v1.2.3;$third;2026-01-04T00:00:00Z;false;"

run git checkout -q "$first"
build_and_check "checkout" "v1.2.3;$first;2026-01-02T03:04:05Z;false;"

echo "buildinfo: ok"
