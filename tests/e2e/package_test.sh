#!/usr/bin/env bash
# Builds the Debian package from a build directory with CPack, as README says, and checks what
# a user gets from it: the file list, the Depends line against the libraries the binary loads,
# and, unpacked into a temporary root, the binary's --version, the manual page through man and
# groff with every warning on, and the bash completion completing a subcommand when
# bash-completion loads it on demand.
#
# usage: package_test.sh BUILD_DIR
set -euo pipefail

build=$(realpath "${1:?usage: package_test.sh BUILD_DIR}")
work=$(mktemp -d "${TMPDIR:-/tmp}/stratoweft-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Every step has a deadline.
run() { timeout 300 "$@"; }

for tool in cpack dpkg-deb dpkg-shlibdeps file groff man; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done

version=$(sed -n 's/^CPACK_PACKAGE_VERSION:.*=//p; s/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' \
  "$build/CPackConfig.cmake" | head -n 1)
[[ -n $version ]] || fail "no CPACK_PACKAGE_VERSION in $build/CPackConfig.cmake"
arch=$(dpkg --print-architecture)
deb=$work/out/stratoweft_${version}_${arch}.deb

log=$(run cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" 2>&1) ||
  fail "cpack failed: $log"
[[ -f $deb ]] || fail "cpack made no $deb: $(ls "$work/out")"

# The file list: the binary, the manual page, three completions and the documents.
listing=$(run dpkg-deb -c "$deb")
for path in ./usr/bin/stratoweft ./usr/share/man/man1/stratoweft.1 \
  ./usr/share/bash-completion/completions/stratoweft \
  ./usr/share/zsh/vendor-completions/_stratoweft \
  ./usr/share/fish/vendor_completions.d/stratoweft.fish \
  ./usr/share/doc/stratoweft/README.md ./usr/share/doc/stratoweft/LICENSE; do
  grep -qE " $path\$" <<<"$listing" || fail "$path is not in the package: $listing"
done
grep -E '^-' <<<"$listing" | grep -vq ' root/root ' && fail "a file is not owned by root: $listing"
grep -E ' \./usr/bin/stratoweft$' <<<"$listing" | grep -q '^-rwxr-xr-x' ||
  fail "the binary is not mode 0755: $listing"

fields=$(run dpkg-deb -f "$deb" Package Version Architecture Depends Description)
grep -qx "Package: stratoweft" <<<"$fields" || fail "wrong package name: $fields"
grep -qx "Version: $version" <<<"$fields" || fail "wrong version: $fields"
grep -qx "Architecture: $arch" <<<"$fields" || fail "wrong architecture: $fields"
grep -q "^Description: run Terraform" <<<"$fields" || fail "no description: $fields"
depends=$(sed -n 's/^Depends: //p' <<<"$fields")
[[ -n $depends ]] || fail "no Depends line: $fields"
# The package names alone, alternatives included, one a line.
depends_names=$(sed 's/([^)]*)//g; s/[,|]/\n/g' <<<"$depends" | tr -d ' ')

root=$work/root
run dpkg -x "$deb" "$root"
bin=$root/usr/bin/stratoweft

file "$bin" | grep -q ", stripped" || fail "the packaged binary is not stripped: $(file "$bin")"

# Every library the binary loads must come from a package that Depends names.
libs=$(ldd "$bin" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }')
[[ -n $libs ]] || fail "ldd found no libraries: $(ldd "$bin")"
for lib in $libs; do
  owner=$(dpkg -S "$(realpath "$lib")" 2>/dev/null || dpkg -S "$lib" 2>/dev/null) ||
    fail "no package owns $lib"
  pkg=${owner%%:*}
  grep -qxF "$pkg" <<<"$depends_names" ||
    fail "$lib comes from $pkg, which Depends does not name: $depends"
done

out=$("$bin" --version)
[[ $out =~ ^version=v${version//./\\.}( commit=[0-9a-f]{40} time=[0-9T:-]+Z)?\ modified=(true|false)$ ]] ||
  fail "unexpected --version output: $out"

page=$root/usr/share/man/man1/stratoweft.1
warnings=$(groff -ww -z -man "$page" 2>&1) || fail "groff failed: $warnings"
[[ -z $warnings ]] || fail "groff warns: $warnings"
warnings=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null </dev/null) || fail "man failed: $warnings"
[[ -z $warnings ]] || fail "man warns: $warnings"
MANWIDTH=80 man -l "$page" 2>/dev/null </dev/null | grep -q "stratoweft apply" ||
  fail "the manual page does not describe apply"

# Tab completion as an installed system gives it: bash-completion finds the script through
# XDG_DATA_DIRS the first time the command is completed.
loader=/usr/share/bash-completion/bash_completion
[[ -r $loader ]] || fail "bash-completion is missing (scripts/install-deps installs it)"
got=$(XDG_DATA_DIRS=$root/usr/share BASH_COMPLETION_USER_DIR=$work/none run bash --norc --noprofile -c '
  source "$1"
  __load_completion stratoweft || exit 3
  spec=$(complete -p stratoweft) || exit 4
  func=$(sed -n "s/.* -F \([^ ]*\) .*/\1/p" <<<"$spec")
  COMP_WORDS=(stratoweft ap) COMP_CWORD=1 COMP_LINE="stratoweft ap" COMP_POINT=13
  "$func" stratoweft ap stratoweft
  printf "%s\n" "${COMPREPLY[@]}"' _ "$loader" 2>&1) || fail "bash completion failed ($?): $got"
[[ $got == apply ]] || fail "bash completed 'stratoweft ap' to '$got', want 'apply'"

echo "package: ok ($(basename "$deb"), Depends: $depends)"
