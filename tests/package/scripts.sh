#!/usr/bin/env bash
# The terminal package's maintainer scripts, as packaged, run against a scratch root through
# DPKG_ROOT. The commands that would change the real system (adduser, chown, systemctl,
# deb-systemd-helper) are stand-ins on PATH that record how they were called.
#   scripts.sh DEBS
set -euo pipefail
debs=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$here/common.sh"

terminal=$(deb_file "$debs" "dovrel-terminal_*.deb")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -e "$terminal" "$scratch/control"
dpkg-deb -x "$terminal" "$scratch/files"

stubs=$scratch/stubs
mkdir "$stubs"
for command in adduser chown systemctl deb-systemd-helper deb-systemd-invoke deluser; do
    printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\n' "$command" >"$stubs/$command"
done
# The account exists once adduser --system has made it; the machine has video and input only.
cat >>"$stubs/adduser" <<'STUB'
case " $* " in *" --system "*) touch "$ACCOUNT_MADE" ;; esac
STUB
cat >"$stubs/getent" <<'STUB'
#!/bin/sh
case "$1 $2" in
"passwd dovrel") [ -e "$ACCOUNT_MADE" ] ;;
"group video" | "group input") true ;;
*) exit 2 ;;
esac
STUB
chmod +x "$stubs"/*

# A root as dpkg leaves it after unpacking the package's files.
fresh_root() {
    root=$scratch/root
    rm -rf "$root" "$scratch/calls" "$scratch/account"
    mkdir -p "$root"
    cp -a "$scratch/files/." "$root/"
    mkdir -p "$root/etc/systemd/system/graphical.target.wants" "$root/var/lib"
}

# Runs a maintainer script; the calls it made are in $scratch/calls.
run() {
    local script=$1
    shift
    : >"$scratch/calls"
    env PATH="$stubs:/usr/bin:/bin" DPKG_ROOT="$root" CALLS="$scratch/calls" \
        ACCOUNT_MADE="$scratch/account" sh "$scratch/control/$script" "$@"
}

called() { grep -qxF -- "$1" "$scratch/calls"; }
mode() { stat -c %a "$1"; }

template=$scratch/files/usr/share/dovrel-terminal/SYSTEM.INI.template
folder() { echo "$root/opt/dovrel"; }
data() { echo "$root/var/lib/dovrel"; }
# The account's link, as the account would have made it (chown is a stand-in here).
as_account() { /bin/chown -h 65534:65534 "$1"; }

# First install: the account, its home with the log folder and SYSTEM.INI from the template,
# links to both beside the programs, and the program folder root's.
fresh_root
run postinst configure || fail "postinst configure failed"
called "adduser --quiet --system --group --home /var/lib/dovrel --shell /usr/sbin/nologin --gecos Dovrel kitchen terminal dovrel" ||
    fail "no system account"
for group in video input; do
    called "adduser --quiet dovrel $group" || fail "the account is not added to $group"
done
called "adduser --quiet dovrel render" && fail "the account is added to a group the machine lacks"
called "chown root:root $(folder)" || fail "the program folder is not root's"
[ "$(mode "$(folder)")" = 755 ] || fail "the program folder has mode $(mode "$(folder)")"
called "chown dovrel:dovrel $(data)" || fail "the data folder is not the account's"
[ "$(mode "$(data)")" = 750 ] || fail "the data folder has mode $(mode "$(data)")"
[ -d "$(data)/log" ] && [ "$(mode "$(data)/log")" = 750 ] || fail "no log folder with mode 750"
called "chown -h dovrel:dovrel $(data)/log" || fail "the log folder is not given to the account"
cmp -s "$template" "$(data)/SYSTEM.INI" || fail "SYSTEM.INI is not the template"
[ "$(mode "$(data)/SYSTEM.INI")" = 600 ] || fail "SYSTEM.INI has mode $(mode "$(data)/SYSTEM.INI")"
grep -q "^chown dovrel:dovrel .*/SYSTEM.INI$" "$scratch/calls" || fail "SYSTEM.INI is not the account's"
for name in SYSTEM.INI log; do
    [ "$(readlink "$(folder)/$name")" = "/var/lib/dovrel/$name" ] ||
        fail "$name beside the programs is not the link to /var/lib/dovrel/$name"
done
ls -d "$root"/var/lib/.dovrel-terminal.* >/dev/null 2>&1 && fail "postinst left its staging folder"
grep -q '^systemctl\|^deb-systemd' "$scratch/calls" && fail "systemd touched for another root"

# Upgrades and reconfigures: the account is not made again, the settings stay as they are.
printf '[SYSTEM]\nurl=http://192.168.1.10:8080/api\nsignKey=kept\n' >"$(data)/SYSTEM.INI"
chmod 0640 "$(data)/SYSTEM.INI"
before=$(cat "$(data)/SYSTEM.INI")
for previous in 1.0.0 0.9.0; do
    run postinst configure "$previous" || fail "postinst configure $previous failed"
    grep -q -- '--system' "$scratch/calls" && fail "the account is made again after $previous"
    [ "$(cat "$(data)/SYSTEM.INI")" = "$before" ] || fail "SYSTEM.INI changed after $previous"
    [ "$(mode "$(data)/SYSTEM.INI")" = 640 ] || fail "SYSTEM.INI's mode changed after $previous"
done

# An upgrade from the layout that kept SYSTEM.INI and the logs in the program folder moves them
# to the data folder; a SYSTEM.INI already there is kept aside, since the moved one was in use.
fresh_root
mkdir -p "$(folder)/log" "$(data)"
printf '[SYSTEM]\nsToken=in-use\n' >"$(folder)/SYSTEM.INI"
echo 'a line' >"$(folder)/log/20260101.log"
echo stale >"$(data)/SYSTEM.INI"
run postinst configure 1.0.0 || fail "postinst configure from the old layout failed"
[ "$(cat "$(data)/SYSTEM.INI")" = "$(printf '[SYSTEM]\nsToken=in-use')" ] ||
    fail "the SYSTEM.INI in use did not move to the data folder"
[ "$(cat "$(data)/SYSTEM.INI.~1~" 2>/dev/null)" = stale ] || fail "the one in the way is not kept"
[ -f "$(data)/log/20260101.log" ] || fail "the logs did not move to the data folder"
[ -L "$(folder)/SYSTEM.INI" ] && [ -L "$(folder)/log" ] || fail "no links after the move"

# Links that the account made are never followed; one in the program folder goes, one in its
# own folder stays. Root's own link beside the programs (the operator's choice) stays too.
if [ "$(id -u)" = 0 ]; then
    fresh_root
    mkdir -p "$(folder)" "$(data)"
    echo untouched >"$scratch/target"
    ln -s "$scratch/target" "$(folder)/SYSTEM.INI"
    as_account "$(folder)/SYSTEM.INI"
    ln -s "$scratch/target" "$(data)/log"
    as_account "$(data)/log"
    ln -s /srv/operator.log "$(folder)/log"
    run postinst configure 1.0.0 || fail "postinst with planted links failed"
    [ "$(cat "$scratch/target")" = untouched ] || fail "postinst wrote through a link"
    [ "$(readlink "$(folder)/SYSTEM.INI")" = /var/lib/dovrel/SYSTEM.INI ] ||
        fail "the account's link beside the programs was kept"
    [ "$(readlink "$(data)/log")" = "$scratch/target" ] || fail "postinst replaced a link of the account's"
    [ "$(readlink "$(folder)/log")" = /srv/operator.log ] || fail "postinst replaced root's own link"
else
    echo "not root: the account's links cannot be made, their checks are left out"
fi

# prerm on every path leaves the files; nothing asks the real systemd about another root.
fresh_root
run postinst configure
for args in "remove" "upgrade 1.0.1" "deconfigure"; do
    # shellcheck disable=SC2086
    run prerm $args || fail "prerm $args failed"
    [ -s "$scratch/calls" ] && fail "prerm $args called $(cat "$scratch/calls")"
done

# Remove keeps the settings and the logs; purge takes them, their links, a killed save's
# leftovers and the unit's enablement, and keeps the account and its home.
echo 'a line' >"$(data)/log/20260101.log"
touch "$(data)/SYSTEM.INI.tmp-Ab12Cd"
ln -s /lib/systemd/system/dovrel-kiosk.service \
    "$root/etc/systemd/system/graphical.target.wants/dovrel-kiosk.service"
rm -f "$(folder)/dovrel-terminal" "$(folder)/dovrel-kiosk" "$(folder)/dovrel-kiosk-x11"
run postrm remove || fail "postrm remove failed"
[ -f "$(data)/SYSTEM.INI" ] && [ -L "$(folder)/SYSTEM.INI" ] || fail "remove took SYSTEM.INI"
[ -f "$(data)/log/20260101.log" ] && [ -L "$(folder)/log" ] || fail "remove took the logs"
[ -L "$root/etc/systemd/system/graphical.target.wants/dovrel-kiosk.service" ] ||
    fail "remove disabled the unit"
run postrm purge || fail "postrm purge failed"
[ -e "$(folder)" ] && fail "purge left $(ls -A "$(folder)")"
[ -d "$(data)" ] || fail "purge took the account's home"
[ -z "$(ls -A "$(data)")" ] || fail "purge left $(ls -A "$(data)") in the account's home"
[ -L "$root/etc/systemd/system/graphical.target.wants/dovrel-kiosk.service" ] &&
    fail "purge left the unit enabled"
grep -q '^deluser' "$scratch/calls" && fail "purge removed the account"
run postrm purge || fail "a second purge failed"

# A system without /opt gets one before the package's files are unpacked.
rm -rf "$root/opt"
for action in install upgrade; do
    run preinst "$action" || fail "preinst $action failed"
    [ -d "$root/opt" ] && [ "$(mode "$root/opt")" = 755 ] || fail "preinst $action made no /opt"
    rmdir "$root/opt"
done

# A folder with something of the operator's in it stays, with that in it.
fresh_root
run postinst configure
rm -f "$(folder)/dovrel-terminal" "$(folder)/dovrel-kiosk" "$(folder)/dovrel-kiosk-x11"
echo mine >"$(folder)/notes.txt"
run postrm purge || fail "postrm purge with a foreign file failed"
[ -f "$(folder)/notes.txt" ] || fail "purge took a file the package did not make"
[ -e "$(data)/SYSTEM.INI" ] && fail "purge left SYSTEM.INI beside a foreign file"

run postinst bogus 2>/dev/null && fail "postinst accepted an unknown action"

finish
