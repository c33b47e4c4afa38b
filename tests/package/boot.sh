#!/usr/bin/env bash
# Both packages installed, as the README says, on a Debian 12 booted in a container with
# systemd-nspawn -b: the kiosk service started and enabled, the terminal reaching the kitchen
# server inside the container, killed and brought back, an upgrade, a stop, apt remove and apt
# purge, each leaving what the README says, and the README's journal commands.
#   boot.sh DEBS     exits 77 (skipped), with the reason on one line, where it cannot run: not
#                    root, no systemd-nspawn or debootstrap, or a machine that cannot run one
# The Debian root is made once with debootstrap, with the packages' dependencies in it, and kept
# in DOVREL_BOOT_CACHE (default /var/cache/dovrel-boot-root) under a key of what it holds; each
# run boots a copy of it and removes the copy afterwards.
set -euo pipefail
debs=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$here/common.sh"

skip() {
    echo "boot test skipped: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "it needs root (debootstrap and systemd-nspawn)"
for tool in systemd-nspawn debootstrap nsenter flock; do
    command -v "$tool" >/dev/null || skip "$tool is missing (scripts/setup installs it)"
done
unshare --mount --pid --fork true 2>/dev/null ||
    skip "this machine cannot make the namespaces a container needs"

terminal_deb=$(deb_file "$debs" "dovrel-terminal_*.deb")
server_deb=$(deb_file "$debs" "dovrel-kitchen-server_*.deb")
version=$(dpkg-deb -f "$terminal_deb" Version)
started=$SECONDS

mirror=$(bookworm_mirror)

# The root: a minimal Debian that boots (systemd as init, the system bus) with procps for the
# checks, then the packages' dependencies, so that each run's apt install needs no network. Its
# key changes with any of these, and then the root is made again.
cache=${DOVREL_BOOT_CACHE:-/var/cache/dovrel-boot-root}
include=systemd,systemd-sysv,dbus,procps
depends="$(dpkg-deb -f "$terminal_deb" Depends), $(dpkg-deb -f "$server_deb" Depends)"
key=$(printf '%s\n' "recipe 1" bookworm "$mirror" "$include" "$depends" | sha256sum | cut -c1-16)
mkdir -p "$cache"

# Runs a command in a root that is not booted; nspawn mounts /proc, /dev and /sys for it.
in_root() {
    local root=$1
    shift
    systemd-nspawn --quiet --register=no --keep-unit -D "$root" --pipe \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
}

make_root() {
    local new=$cache/new.$key took=$SECONDS
    rm -rf "$new"
    echo "making the Debian 12 root in $cache/$key (once for these dependencies)"
    local try
    for try in 1 2; do
        debootstrap --variant=minbase --include="$include" bookworm "$new" "$mirror" \
            >"$cache/debootstrap.log" 2>&1 && break
        [ "$try" -eq 2 ] && {
            tail -20 "$cache/debootstrap.log" >&2
            echo "FAIL: debootstrap from $mirror failed twice" >&2
            exit 1
        }
        rm -rf "$new"
    done
    # A root nspawn cannot run a command in is this machine's limit, not the packages'.
    in_root "$new" true >"$cache/nspawn.log" 2>&1 ||
        skip "systemd-nspawn cannot run a container here: $(grep -v '^$' "$cache/nspawn.log" | head -1)"
    in_root "$new" apt-get satisfy -y --no-install-recommends "$depends" >"$cache/satisfy.log" 2>&1 || {
        tail -20 "$cache/satisfy.log" >&2
        echo "FAIL: the packages' dependencies do not install: $depends" >&2
        exit 1
    }
    in_root "$new" apt-get clean
    # apt's timers would take the dpkg lock in the middle of a run's apt install.
    ln -sf /dev/null "$new/etc/systemd/system/apt-daily.timer"
    ln -sf /dev/null "$new/etc/systemd/system/apt-daily-upgrade.timer"
    # Older roots go: one is kept.
    find "$cache" -mindepth 1 -maxdepth 1 -type d ! -name "new.$key" -exec rm -rf {} +
    mv "$new" "$cache/$key"
    echo "made the root in $((SECONDS - took)) s"
}

run=$(mktemp -d "$(dirname "$cache")/dovrel-boot-run.XXXXXX")
nspawn_pid=""
leader=""
# Shuts the container down (nspawn answers TERM so), and kills it when that takes over 30 s.
shut_down() {
    if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
        kill -TERM "$nspawn_pid" 2>/dev/null || true
        local end=$((SECONDS + 30))
        while kill -0 "$nspawn_pid" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.5; done
        if kill -0 "$nspawn_pid" 2>/dev/null; then
            [ -z "$leader" ] || kill -KILL "$leader" 2>/dev/null || true
            kill -KILL "$nspawn_pid" 2>/dev/null || true
        fi
        wait "$nspawn_pid" 2>/dev/null || true
    fi
    nspawn_pid="" leader=""
}
cleanup() {
    shut_down
    rm -rf "$run"
}
trap cleanup EXIT
# A test killed by its time-out still takes the container down and removes its copy.
trap 'exit 143' TERM INT

# The copy of the root this run boots and changes; reflinks where the file system has them.
(
    flock 9
    [ -d "$cache/$key/etc" ] || make_root
    cp -a --reflink=auto "$cache/$key" "$run/root"
) 9>"$cache/lock"
root=$run/root

# What the container needs beyond the shipped unit, and nothing more.
mkdir -p "$root/etc/systemd/system/dovrel-kiosk.service.d"
cat >"$root/etc/systemd/system/dovrel-kiosk.service.d/container.conf" <<'DROPIN'
[Unit]
# A container has no tty7; the unit's tty is the container's console instead (a pty of
# systemd-nspawn). console-getty's login prompt holds the console there, as getty@tty7 would hold
# tty7, and StandardInput=tty-fail needs the tty free: the kiosk takes it over, after the prompt
# has let go.
Conflicts=console-getty.service
After=console-getty.service

[Service]
TTYPath=/dev/console
# No screen and no GPU in the container: cage draws into memory, with the software renderer.
Environment=WLR_BACKENDS=headless WLR_RENDERER=pixman
DROPIN
mkdir -p "$root/root/debs"
cp "$terminal_deb" "$server_deb" "$root/root/debs/"

# The upgrade: the same package under a higher version, repacked rather than built again (a
# second build of the terminal takes minutes; the version is what apt and dpkg go by).
upgrade_version=$version+boot1
repack=$run/repack
dpkg-deb -R "$terminal_deb" "$repack"
sed -i "s/^Version: .*/Version: $upgrade_version/" "$repack/DEBIAN/control"
dpkg-deb -b -Zgzip --root-owner-group "$repack" "$run/dovrel-terminal_upgrade.deb" >/dev/null
rm -rf "$repack"
# As cpack's packages go: without an entry for /opt itself.
cmake -DCPACK_PACKAGE_FILES="$run/dovrel-terminal_upgrade.deb" \
    -P "$here/../../packaging/unlisted-opt.cmake"
mv "$run/dovrel-terminal_upgrade.deb" "$root/root/debs/upgrade.deb"


# Runs a command in the booted container, as root, with a clean environment.
inside() {
    nsenter -t "$leader" -a -r -w env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}

# The container's journal and what was expected, then the end.
die() {
    echo "FAIL: $*" >&2
    journal_tail
    exit 1
}
journal_tail() {
    if [ -n "$leader" ] && kill -0 "$leader" 2>/dev/null; then
        echo "--- the container's journal, last lines" >&2
        inside journalctl --no-pager -n 60 -o short-monotonic >&2 || true
    else
        echo "--- the container's console, last lines" >&2
        tail -30 "$run/console.log" >&2
    fi
}

# wait_until SECONDS WHAT COMMAND...: polls COMMAND until it succeeds; fails after SECONDS with
# "WHAT did not happen".
wait_until() {
    local limit=$1 what=$2
    shift 2
    local end=$((SECONDS + limit))
    until "$@"; do
        kill -0 "$nspawn_pid" 2>/dev/null || die "the container ended while waiting until $what"
        if [ $SECONDS -ge $end ]; then
            fail "$what did not happen within $limit s"
            return 1
        fi
        sleep 0.5
    done
}

# Boots the copy. A private network: the kitchen server's port and Xwayland's sockets (abstract
# ones, which belong to the network namespace) are then the container's own.
boot() {
    systemd-nspawn --quiet --register=no --keep-unit --private-network -M "dovrel-boot-$$" \
        -D "$root" -b --console=read-only >"$run/console.log" 2>&1 &
    nspawn_pid=$!
    local end=$((SECONDS + 60))
    while [ -z "$leader" ]; do
        if ! kill -0 "$nspawn_pid" 2>/dev/null; then
            skip "the container did not boot: $(grep -v '^$' "$run/console.log" | head -1)"
        fi
        [ $SECONDS -lt $end ] || die "systemd-nspawn started no init within 60 s"
        read -r leader _ <"/proc/$nspawn_pid/task/$nspawn_pid/children" 2>/dev/null || true
        [ -n "$leader" ] || sleep 0.2
    done
    local state
    state=$(timeout 120 nsenter -t "$leader" -a -r -w systemctl is-system-running --wait 2>&1) || true
    case $state in
    running) ;;
    degraded) echo "the container booted degraded: $(inside systemctl --failed --no-legend --plain | tr '\n' ' ')" ;;
    *) die "the container's systemd is not up within 120 s: $state" ;;
    esac
    echo "booted in $((SECONDS - started)) s"
}
boot

unit=dovrel-kiosk.service
prop() { inside systemctl show -P "$1" "$unit"; }
# The terminal's and cage's processes of the account dovrel, as a list of PIDs.
pids_of() { inside pgrep -d ' ' -u dovrel -x "$1" || true; }
ini=/var/lib/dovrel/SYSTEM.INI

# Installing, as the README says.
inside sh -c "cd /root/debs && apt install -y ./$(basename "$terminal_deb") ./$(basename "$server_deb")" \
    >"$run/install.log" 2>&1 || {
    cat "$run/install.log" >&2
    die "apt install of both packages failed"
}
[ "$(inside systemctl is-enabled "$unit" 2>&1)" = disabled ] || fail "the installation enabled the kiosk"
[ "$(prop ActiveState)" = inactive ] || fail "the installation started the kiosk"
inside test -f "$ini" || die "no $ini after the installation"

# The kitchen server, as its package's README section runs it, writes a SYSTEM.INI for itself
# (address, application id, signing key, code and a token). It goes into the terminal's file in
# place, as the README says to edit it: with the token the terminal goes straight to the board,
# since a headless screen takes no taps for the settings dialog.
inside systemd-run --quiet --unit=kitchen-server -p StateDirectory=kitchen \
    dovrel-kitchen-server --db /var/lib/kitchen/kitchen.db \
    --provision /var/lib/kitchen/SYSTEM.INI --print-code
server_up() { inside journalctl -u kitchen-server -o cat | grep -q '^listening on http://127.0.0.1:18090/'; }
wait_until 30 "the kitchen server listening on 127.0.0.1:18090" server_up || die "no kitchen server"
inside sh -c "cat /var/lib/kitchen/SYSTEM.INI >$ini"
[ "$(inside stat -c '%U %a' "$ini")" = "dovrel 600" ] || fail "$ini is $(inside stat -c '%U %a' "$ini")"
inside cat "$ini" >"$run/SYSTEM.INI"

# a. The service, enabled and started, runs the terminal as dovrel, which reaches the server.
inside systemctl enable --now "$unit" >/dev/null 2>&1 || die "systemctl enable --now $unit failed"
terminal_up() { [ -n "$(pids_of dovrel-terminal)" ] && [ "$(prop ActiveState)" = active ]; }
wait_until 60 "a dovrel-terminal process of dovrel under an active $unit" terminal_up ||
    die "the kiosk did not start the terminal"
board_asked() { inside journalctl -u kitchen-server -o cat | grep -q 'korvanthel.devices.list -> ok'; }
wait_until 30 "the kitchen server answering the terminal's korvanthel.devices.list with ok" \
    board_asked || true
echo "the kiosk runs the terminal ($((SECONDS - started)) s)"

# e. The README's journal commands, as written.
journal=$(inside sh -c 'journalctl -t dovrel-kiosk')
grep -q "dovrel-terminal $version starting" <<<"$journal" ||
    fail "journalctl -t dovrel-kiosk shows no 'dovrel-terminal $version starting'"
last=$(inside sh -c "journalctl -t dovrel-kiosk | grep 'dovrel-terminal .* starting' | tail -n 1")
[[ $last == *"dovrel-terminal $version starting" ]] ||
    fail "the README's command for the running version printed '$last'"
first=$(inside journalctl -t dovrel-kiosk "_PID=$(pids_of dovrel-terminal)" -o cat | head -n 1)
[[ $first =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9:]{8}\ dovrel-terminal\ $version\ starting$ ]] ||
    fail "the terminal's first line is '$first', not '<date> <time> dovrel-terminal $version starting'"

# b. A killed terminal, and a killed cage, come back: new processes under the same active unit.
back() {
    local now
    now=$(pids_of dovrel-terminal)
    [ -n "$now" ] && [ "$now" != "$old_terminal" ] && [ -n "$(pids_of cage)" ] &&
        [ "$(pids_of cage)" != "$old_cage" ] && [ "$(prop ActiveState)" = active ]
}
for name in dovrel-terminal cage; do
    old_terminal=$(pids_of dovrel-terminal)
    old_cage=$(pids_of cage)
    # shellcheck disable=SC2046 # one PID each, or a list while one goes
    inside kill -KILL $(pids_of "$name")
    wait_until 30 "a new terminal (not $old_terminal) and cage (not $old_cage) under an active $unit after kill -9 of $name" \
        back || true
done

# c. The upgrade restarts the running kiosk, keeps SYSTEM.INI as it was and the unit enabled.
old_main=$(prop MainPID)
old_terminal=$(pids_of dovrel-terminal)
inside sh -c 'cd /root/debs && apt install -y ./upgrade.deb' >"$run/upgrade.log" 2>&1 || {
    cat "$run/upgrade.log" >&2
    die "apt install of the upgrade failed"
}
[ "$(inside dpkg-query -W dovrel-terminal)" = "dovrel-terminal	$upgrade_version" ] ||
    fail "dpkg-query -W dovrel-terminal shows '$(inside dpkg-query -W dovrel-terminal)', not $upgrade_version"
restarted() {
    local now
    now=$(pids_of dovrel-terminal)
    [ "$(prop MainPID)" != "$old_main" ] && [ -n "$now" ] && [ "$now" != "$old_terminal" ] &&
        [ "$(prop ActiveState)" = active ]
}
wait_until 30 "the kiosk restarted by the upgrade (main PID not $old_main, terminal not $old_terminal)" \
    restarted || true
inside cat "$ini" | cmp -s - "$run/SYSTEM.INI" || fail "the upgrade changed $ini"
[ "$(inside stat -c '%U %a' "$ini")" = "dovrel 600" ] ||
    fail "after the upgrade $ini is $(inside stat -c '%U %a' "$ini"), not dovrel 600"
[ "$(inside systemctl is-enabled "$unit" 2>&1)" = enabled ] || fail "the upgrade disabled the kiosk"

# No abort in this boot: not at a kill or at the upgrade's restart.
no_aborts() {
    local aborts
    aborts=$(inside journalctl -b --no-pager -o cat | grep -E 'status=6/ABRT|Assertion .* failed|dumped core' || true)
    [ -z "$aborts" ] || fail "the journal shows an abort around $1: $aborts"
}
no_aborts "the kills and the upgrade"

# The enabled kiosk starts at boot, as on a kiosk after a power cut (the kitchen server, started
# by hand, is gone then: the terminal runs without it). The shutdown is not checked for aborts:
# it stops the session's scope, and cage in it, by SIGTERM, which cage 0.1.4 aborts on.
shut_down
boot
wait_until 60 "a dovrel-terminal process of dovrel under an active $unit after a boot" terminal_up ||
    true

# d. A stop ends the kiosk cleanly: the unit's result is success, cage did not abort.
stop_clean() {
    local when=$1
    [ "$(prop Result)" = success ] ||
        fail "after $when the unit's result is '$(prop Result)' ($(prop ExecMainCode)/$(prop ExecMainStatus)), not success"
    [ "$(prop ActiveState)" = inactive ] || fail "after $when the unit is $(prop ActiveState), not inactive"
    gone() { [ -z "$(pids_of dovrel-terminal)$(pids_of cage)" ]; }
    wait_until 15 "no terminal or cage left after $when" gone || true
}
inside systemctl stop "$unit"
stop_clean "systemctl stop"
inside systemctl start "$unit"
wait_until 60 "the kiosk running again after a start" terminal_up || true

# apt remove, with the kiosk running: stopped, programs gone, settings, logs and links kept.
inside apt remove -y dovrel-terminal >"$run/remove.log" 2>&1 || {
    cat "$run/remove.log" >&2
    die "apt remove dovrel-terminal failed"
}
if [ "$(inside systemctl is-failed "$unit" 2>&1)" = failed ]; then
    fail "apt remove left the unit failed"
fi
stop_clean "apt remove"
for path in /opt/dovrel/dovrel-terminal /opt/dovrel/dovrel-kiosk /opt/dovrel/dovrel-kiosk-x11 \
    /lib/systemd/system/dovrel-kiosk.service; do
    if inside test -e "$path"; then fail "apt remove left $path"; fi
done
inside cat "$ini" | cmp -s - "$run/SYSTEM.INI" || fail "apt remove changed or took $ini"
inside test -d /var/lib/dovrel/log || fail "apt remove took /var/lib/dovrel/log/"
for link in SYSTEM.INI log; do
    [ "$(inside readlink "/opt/dovrel/$link")" = "/var/lib/dovrel/$link" ] ||
        fail "after apt remove /opt/dovrel/$link is no link to /var/lib/dovrel/$link"
done

# apt purge: settings, logs, links and /opt/dovrel gone, the unit disabled, the account and /opt
# kept.
inside apt purge -y dovrel-terminal >"$run/purge.log" 2>&1 || {
    cat "$run/purge.log" >&2
    die "apt purge dovrel-terminal failed"
}
for path in "$ini" /var/lib/dovrel/log /opt/dovrel/SYSTEM.INI /opt/dovrel/log /opt/dovrel \
    /etc/systemd/system/graphical.target.wants/dovrel-kiosk.service; do
    if inside test -e "$path" -o -L "$path"; then fail "apt purge left $path"; fi
done
inside getent passwd dovrel >/dev/null || fail "apt purge removed the account dovrel"
inside test -d /var/lib/dovrel || fail "apt purge removed /var/lib/dovrel"
inside test -d /opt || fail "apt purge removed /opt"

no_aborts "the stop, apt remove and apt purge"

if [ "$failures" -ne 0 ]; then
    journal_tail
fi
echo "boot test done in $((SECONDS - started)) s"
finish
