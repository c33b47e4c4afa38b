#!/usr/bin/env bash
# Builds both packages from this build tree, without building anything again, into OUT.
#   build_debs.sh CPACK CONFIG OUT
set -euo pipefail
cpack=$1 config=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
"$cpack" --config "$config" -B "$out" >"$out/cpack.log" 2>&1 || {
    cat "$out/cpack.log" >&2
    exit 1
}
ls "$out"/dovrel-terminal_*.deb "$out"/dovrel-kitchen-server_*.deb
