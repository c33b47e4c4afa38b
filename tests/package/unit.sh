#!/usr/bin/env bash
# systemd-analyze verify of the kiosk unit inside the extracted package, so ExecStart is checked
# against the packaged kiosk command; the machine's own units stand in for the targets it names.
#   unit.sh DEBS        exits 77 (skipped) where systemd-analyze is missing
set -euo pipefail
debs=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$here/common.sh"

if ! command -v systemd-analyze >/dev/null; then
    echo "systemd-analyze is missing: the unit is not verified"
    exit 77
fi
terminal=$(deb_file "$debs" "dovrel-terminal_*.deb")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$terminal" "$scratch/root"
units=$scratch/root/lib/systemd/system
cp -rn /lib/systemd/system/. "$units/"

# Warnings (unknown keys, bad values) do not change the exit code: any output fails too.
verify() {
    systemd-analyze verify --root="$scratch/root" "$1" >"$scratch/verify.log" 2>&1 &&
        [ ! -s "$scratch/verify.log" ]
}
verify dovrel-kiosk.service || {
    cat "$scratch/verify.log" >&2
    fail "the unit does not verify"
}

# The check itself must see faults, or passing above proves nothing.
sed 's/^RestartSec=.*/&\nRestartSecs=2/' "$units/dovrel-kiosk.service" >"$units/typo-kiosk.service"
verify typo-kiosk.service && fail "systemd-analyze let an unknown key through"
chmod -x "$scratch/root/opt/dovrel/dovrel-kiosk"
verify dovrel-kiosk.service && fail "systemd-analyze did not look at ExecStart"
chmod +x "$scratch/root/opt/dovrel/dovrel-kiosk"

# What the kiosk relies on, key by key (systemd reads what it does not know as a typo above).
unit=$units/dovrel-kiosk.service
settings=(
    "ExecStart=/opt/dovrel/dovrel-kiosk" "EnvironmentFile=-/etc/default/dovrel-kiosk"
    "User=dovrel" "PAMName=dovrel-kiosk"
    "TTYPath=/dev/tty7" "StandardInput=tty-fail" "UtmpMode=user" "Restart=always"
    "RestartSec=2" "Conflicts=getty@tty7.service" "WantedBy=graphical.target"
)
for setting in "${settings[@]}"; do
    grep -qxF "$setting" "$unit" || fail "the unit lacks $setting"
done
# The sandbox's exposure, as systemd rates it (10 is none): the level it has now. A setting that
# raises it must say in the unit why the kiosk needs it, and here what the new level is.
allowed_exposure=2.3
level=$(systemd-analyze security --offline=yes "$unit" 2>&1 |
    sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p')
if [ -z "$level" ]; then
    fail "systemd-analyze security gave no exposure level"
elif awk -v level="$level" -v allowed="$allowed_exposure" 'BEGIN { exit !(level > allowed) }'; then
    fail "the unit's exposure level is $level, above $allowed_exposure"
fi

grep -q 'graphical-session' "$unit" && fail "the unit waits for a desktop session"
[ -f "$scratch/root/etc/pam.d/dovrel-kiosk" ] || fail "no PAM service for PAMName="
grep -q '^session *required *pam_systemd.so' "$scratch/root/etc/pam.d/dovrel-kiosk" ||
    fail "the PAM service opens no logind session"

finish
