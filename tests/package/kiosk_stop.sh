#!/usr/bin/env bash
# The kiosk command on a stop: SIGTERM (systemctl stop), SIGINT or SIGHUP to it ends the terminal,
# never cage (cage 0.1.4 aborts on SIGTERM and SIGINT), and the command ends with cage's status.
# cage is a stand-in that starts the terminal as its child and records any signal it gets; the
# terminal is a copy of sleep at the terminal's path, so it is found as cage's child running it.
#   kiosk_stop.sh DEBS
set -euo pipefail
debs=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$here/common.sh"

terminal=$(deb_file "$debs" "dovrel-terminal_*.deb")
scratch=$(mktemp -d)
kiosk_pid=""
# The kiosk command leads a process group of its own (set -m below): cage and the terminal in it.
trap '[ -z "$kiosk_pid" ] || kill -KILL -- "-$kiosk_pid" 2>/dev/null; rm -rf "$scratch"' EXIT
dpkg-deb -x "$terminal" "$scratch/root"
kiosk=$scratch/root/opt/dovrel/dovrel-kiosk
cp "$(command -v sleep)" "$scratch/root/opt/dovrel/dovrel-terminal"
mkdir -m 0700 "$scratch/run"
mkdir "$scratch/bin"
# CAGE_DELAY: seconds before it starts the terminal. It ends with 0 once the terminal has ended.
cat >"$scratch/bin/cage" <<'CAGE'
#!/bin/sh
for signal in TERM INT HUP; do
    trap "echo $signal >>\"\$CAGE_SIGNALS\"" "$signal"
done
while [ "$1" != -- ]; do shift; done
shift
sleep "$CAGE_DELAY"
"$@" 60 &
echo started >"$CAGE_STARTED"
while ! wait $!; do kill -0 $! 2>/dev/null || break; done
CAGE
chmod +x "$scratch/bin/cage"

# stop SIGNAL DELAY: starts the kiosk command, sends it SIGNAL once it runs (after DELAY s cage
# starts the terminal; with 0 the signal comes after that), and checks how it ended.
stop() {
    local signal=$1 delay=$2
    rm -f "$scratch/signals" "$scratch/started"
    # With job control on, a command started in the background keeps SIGINT, as under systemd.
    set -m
    env -i PATH="$scratch/bin:/usr/bin:/bin" XDG_RUNTIME_DIR="$scratch/run" CAGE_DELAY="$delay" \
        CAGE_SIGNALS="$scratch/signals" CAGE_STARTED="$scratch/started" "$kiosk" \
        2>"$scratch/err" &
    kiosk_pid=$!
    set +m
    local end=$((SECONDS + 10))
    # The signal must find the command's trap set: it is, once cage runs.
    until [ "$delay" != 0 ] || [ -e "$scratch/started" ] || [ $SECONDS -ge $end ]; do sleep 0.1; done
    sleep 0.3
    kill -s "$signal" "$kiosk_pid"
    local status=0 waited=0
    while kill -0 "$kiosk_pid" 2>/dev/null && [ "$waited" -lt 100 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    if kill -0 "$kiosk_pid" 2>/dev/null; then
        fail "SIG$signal (terminal after $delay s): the kiosk command still runs 10 s later"
        kill -KILL -- "-$kiosk_pid"
    fi
    wait "$kiosk_pid" || status=$?
    kiosk_pid=""
    [ "$status" -eq 0 ] || fail "SIG$signal (terminal after $delay s): exit code $status, $(cat "$scratch/err")"
    [ -s "$scratch/signals" ] && fail "SIG$signal (terminal after $delay s): cage got $(cat "$scratch/signals")"
    [ -e "$scratch/started" ] || fail "SIG$signal (terminal after $delay s): cage never started the terminal"
}

for signal in TERM INT HUP; do
    stop "$signal" 0
done
# A stop that comes before cage has started the terminal waits for it.
stop TERM 1

finish
