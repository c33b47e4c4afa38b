#!/usr/bin/env bash
# The kiosk command's settings from /etc/default/dovrel-kiosk: what each value hands to cage, and
# that anything else stops the kiosk before cage runs. cage is a stand-in that records its
# arguments.
#   kiosk_settings.sh DEBS
set -euo pipefail
debs=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$here/common.sh"

terminal=$(deb_file "$debs" "dovrel-terminal_*.deb")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$terminal" "$scratch/root"
kiosk=$scratch/root/opt/dovrel/dovrel-kiosk
mkdir -m 0700 "$scratch/run"
mkdir "$scratch/bin"
cat >"$scratch/bin/cage" <<'CAGE'
#!/bin/sh
echo "$*" >"$CAGE_ARGS"
CAGE
chmod +x "$scratch/bin/cage"

# Runs the kiosk command with the settings given as NAME=VALUE; prints what cage got, or
# "refused" when the command ended with an error before cage ran.
run() {
    rm -f "$scratch/args"
    if env -i PATH="$scratch/bin:/usr/bin:/bin" XDG_RUNTIME_DIR="$scratch/run" \
        CAGE_ARGS="$scratch/args" "$@" "$kiosk" 2>"$scratch/err"; then
        cat "$scratch/args"
    elif [ -s "$scratch/err" ] && [ ! -e "$scratch/args" ]; then
        echo refused
    else
        echo "failed without a message"
    fi
}

app="-- $scratch/root/opt/dovrel/dovrel-terminal"
# The shipped file, read as systemd reads an EnvironmentFile: its assignments, no comments.
mapfile -t shipped < <(grep -E '^[A-Z_]+=' "$scratch/root/etc/default/dovrel-kiosk")

# check WANT [NAME=VALUE ...]
check() {
    local want=$1
    shift
    local got
    got=$(run "$@")
    [ "$got" = "$want" ] || fail "with ${*:-no settings}: cage got \"$got\", not \"$want\""
}
check "-d -m extend $app"
check "-d -m extend $app" "${shipped[@]}"
check "-d -r -m extend $app" DOVREL_ROTATE=90
check "-d -r -r -m extend $app" DOVREL_ROTATE=180
check "-d -r -r -r -m last $app" DOVREL_ROTATE=270 DOVREL_OUTPUTS=last
check refused DOVREL_ROTATE=45
check refused "DOVREL_ROTATE=90 -s"
check refused "DOVREL_OUTPUTS=last -s"
check refused DOVREL_OUTPUTS=all

finish
