#!/usr/bin/env bash
# What the two packages say about themselves and what they carry.
#   contents.sh DEBS VERSION [ARCH]   ARCH: the packages' architecture, by default this machine's
set -euo pipefail
debs=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$here/common.sh"

terminal=$(deb_file "$debs" "dovrel-terminal_*.deb")
server=$(deb_file "$debs" "dovrel-kitchen-server_*.deb")
arch=${3:-$(dpkg --print-architecture)}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# deb | field | expected value
fields=(
    "$terminal|Package|dovrel-terminal"
    "$terminal|Version|$version"
    "$terminal|Architecture|$arch"
    "$terminal|Section|misc"
    "$terminal|Priority|optional"
    "$server|Package|dovrel-kitchen-server"
    "$server|Version|$version"
    "$server|Architecture|$arch"
)
for row in "${fields[@]}"; do
    IFS='|' read -r deb field want <<<"$row"
    got=$(dpkg-deb --field "$deb" "$field")
    [ "$got" = "$want" ] || fail "$(basename "$deb") $field is '$got', not '$want'"
done
for deb in "$terminal" "$server"; do
    [ -n "$(dpkg-deb --field "$deb" Maintainer)" ] || fail "$(basename "$deb") has no Maintainer"
    [ -n "$(dpkg-deb --field "$deb" Description)" ] || fail "$(basename "$deb") has no Description"
done

# Each entry of Depends, alternatives kept together, versions dropped.
depends() {
    dpkg-deb --field "$1" Depends | tr ',' '\n' | sed -e 's/([^)]*)//g' -e 's/ *| */|/g' \
        -e 's/^ *//' -e 's/ *$//'
}
# deb | a Depends entry it must have: shlibdeps' libraries, then what only runs at run time
needs=(
    "$terminal|libqt6core6" "$terminal|libqt6gui6" "$terminal|libqt6widgets6"
    "$terminal|libqt6svg6" "$terminal|libcurl4" "$terminal|libssl3"
    "$terminal|qt6-qpa-plugins" "$terminal|qt6-wayland"
    "$terminal|fonts-wqy-microhei|fonts-noto-cjk"
    "$terminal|qt6-virtualkeyboard-plugin" "$terminal|qml6-module-qtquick-virtualkeyboard"
    "$terminal|qml6-module-qtqml-workerscript" "$terminal|qml6-module-qtquick-layouts"
    "$terminal|qml6-module-qtquick-window" "$terminal|qml6-module-qt-labs-folderlistmodel"
    "$terminal|cage" "$terminal|xwayland" "$terminal|adduser" "$terminal|libpam-systemd"
    "$terminal|ca-certificates"
    "$server|libsqlite3-0" "$server|libssl3"
)
for row in "${needs[@]}"; do
    deb=${row%%|*} want=${row#*|}
    depends "$deb" | grep -qxF -- "$want" || fail "$(basename "$deb") does not depend on $want"
done
depends "$server" | grep -q '^libcpp-httplib' || fail "kitchen server does not depend on cpp-httplib"
depends "$server" | grep -q '^libqt6' && fail "kitchen server depends on Qt"

# Every entry that is not a folder, as "mode owner path[ -> target]".
entries() {
    dpkg-deb --contents "$1" | grep -v '^d' |
        awk '{ line = $1 " " $2 " " $6; for (i = 7; i <= NF; i++) line = line " " $i; print line }' |
        sort
}
declare -A expect
expect[terminal]="-rw-r--r-- root/root ./etc/default/dovrel-kiosk
-rw-r--r-- root/root ./etc/pam.d/dovrel-kiosk
-rw-r--r-- root/root ./lib/systemd/system/dovrel-kiosk.service
-rw-r--r-- root/root ./usr/share/doc/dovrel-terminal/README
-rw-r--r-- root/root ./usr/share/doc/dovrel-terminal/copyright
-rw-r--r-- root/root ./usr/share/dovrel-terminal/SYSTEM.INI.template
-rwxr-xr-x root/root ./opt/dovrel/dovrel-kiosk
-rwxr-xr-x root/root ./opt/dovrel/dovrel-kiosk-x11
-rwxr-xr-x root/root ./opt/dovrel/dovrel-terminal"
expect[server]="-rw-r--r-- root/root ./usr/share/doc/dovrel-kitchen-server/copyright
-rwxr-xr-x root/root ./usr/lib/dovrel-kitchen-server/kitchen-server
lrwxrwxrwx root/root ./usr/bin/dovrel-kitchen-server -> ../lib/dovrel-kitchen-server/kitchen-server"
for pair in "terminal|$terminal" "server|$server"; do
    name=${pair%%|*} deb=${pair#*|}
    want=$(sort <<<"${expect[$name]}")
    got=$(entries "$deb")
    if [ "$got" != "$want" ]; then
        fail "$(basename "$deb") carries other files:"
        diff <(echo "$want") <(echo "$got") >&2 || true
    fi
    if dpkg-deb --contents "$deb" | grep -qi 'SYSTEM\.INI$'; then
        fail "$(basename "$deb") ships a SYSTEM.INI"
    fi
done

# The programs carry no RPATH into the build tree or anywhere else.
dpkg-deb -x "$terminal" "$scratch/root"
dpkg-deb -x "$server" "$scratch/root"
for program in opt/dovrel/dovrel-terminal usr/lib/dovrel-kitchen-server/kitchen-server; do
    if readelf -d "$scratch/root/$program" | grep -E 'RPATH|RUNPATH'; then
        fail "$program has an RPATH"
    fi
done
# After a power cut the kiosk starts once the network is up.
unit=$scratch/root/lib/systemd/system/dovrel-kiosk.service
for key in After Wants; do
    grep -Eq "^$key=.*\bnetwork-online\.target\b" "$unit" ||
        fail "the kiosk unit's $key= has no network-online.target"
done
grep -q '^signKey=$' "$scratch/root/usr/share/dovrel-terminal/SYSTEM.INI.template" ||
    fail "the template has no empty signKey"
for key in url appId sCode; do
    grep -q "^$key=$" "$scratch/root/usr/share/dovrel-terminal/SYSTEM.INI.template" ||
        fail "the template has no empty $key"
done

# /opt is no folder of the package's: dpkg would take it away with the package's last files.
dpkg-deb --contents "$terminal" | awk '{ print $6 }' | grep -qx './opt/' &&
    fail "$(basename "$terminal") lists /opt itself"
dpkg-deb --contents "$terminal" | awk '{ print $6 }' | grep -qx './opt/dovrel/' ||
    fail "$(basename "$terminal") does not list /opt/dovrel"

# The maintainer scripts and the conffile list.
dpkg-deb -e "$terminal" "$scratch/control"
for script in preinst postinst prerm postrm; do
    file=$scratch/control/$script
    if [ ! -x "$file" ]; then
        fail "$script is missing or not executable"
        continue
    fi
    sh -n "$file" || fail "$script does not parse"
    head -n1 "$file" | grep -qx '#!/bin/sh' || fail "$script is not a /bin/sh script"
    grep -qx 'set -e' "$file" || fail "$script does not stop on errors"
done
[ "$(cat "$scratch/control/conffiles")" = "/etc/default/dovrel-kiosk
/etc/pam.d/dovrel-kiosk" ] || fail "conffiles is not just the kiosk's settings and the PAM file"
dpkg-deb -e "$server" "$scratch/server-control"
for script in preinst postinst prerm postrm; do
    [ -e "$scratch/server-control/$script" ] && fail "the kitchen server has a $script"
done

finish
