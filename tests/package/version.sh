#!/usr/bin/env bash
# The version scripts/version gives packages: derived from the repository, higher for a later
# commit and for a rebuild of changed sources, and a version given only when Debian takes it.
#   version.sh SOURCE-ROOT
set -euo pipefail
root=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$here/common.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A repository of its own: two commits, then a change not committed.
repo=$scratch/repo
mkdir -p "$repo/scripts"
cp "$root/scripts/version" "$repo/scripts/"
cp "$root/CMakeLists.txt" "$repo/"
git -C "$repo" init -q
git -C "$repo" -c user.name=t -c user.email=t@example.invalid add -A
git -C "$repo" -c user.name=t -c user.email=t@example.invalid commit -qm one
first=$("$repo/scripts/version")
echo "# two" >>"$repo/CMakeLists.txt"
git -C "$repo" -c user.name=t -c user.email=t@example.invalid commit -qam two
second=$("$repo/scripts/version")
echo "# three" >>"$repo/CMakeLists.txt"
changed=$("$repo/scripts/version")

base=$(sed -n 's/^project(dovrel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ $first == "$base+1.g"* ]] || fail "the first commit's version is '$first'"
dpkg --compare-versions "$base" lt "$first" || fail "$first does not upgrade $base"
dpkg --compare-versions "$first" lt "$second" || fail "$second does not upgrade $first"
dpkg --compare-versions "$second" lt "$changed" || fail "$changed does not upgrade $second"

[ "$("$root/scripts/version" 2.1.0~rc1)" = 2.1.0~rc1 ] || fail "a version given is not kept"
for bad in "" "v1.0" "1.0 beta" "1.0;rm"; do
    if "$root/scripts/version" "$bad" >/dev/null 2>&1; then
        fail "'$bad' is taken as a version"
    fi
done
finish
