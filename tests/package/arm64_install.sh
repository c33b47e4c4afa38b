#!/usr/bin/env bash
# The arm64 packages installed as the README says (apt install ./<package>.deb) in a Debian 12
# arm64 root, its programs run there through the kernel's binfmt entry for arm64 (qemu): what the
# installation leaves, the programs' libraries all found, the kitchen server serving and the
# terminal stopping with its message when it finds no settings file.
#   arm64_install.sh DEBS   exits 77 (skipped), with the reason on one line, where it cannot run:
#                           not root, no systemd-nspawn or debootstrap, or no binfmt for arm64
# The root is made once with debootstrap and kept in DOVREL_ARM64_ROOT_CACHE (default
# /var/cache/dovrel-arm64-root); each run installs into a copy of it and removes the copy.
set -euo pipefail
debs=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source-path=SCRIPTDIR source=common.sh
. "$here/common.sh"

skip() {
    echo "arm64 install test skipped: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "it needs root (debootstrap and systemd-nspawn)"
for tool in systemd-nspawn debootstrap; do
    command -v "$tool" >/dev/null || skip "$tool is missing (scripts/setup installs it)"
done
[ "$(head -n1 /proc/sys/fs/binfmt_misc/qemu-aarch64 2>/dev/null)" = enabled ] ||
    skip "the kernel has no enabled binfmt entry for arm64 (update-binfmts --enable qemu-aarch64)"

terminal_deb=$(deb_file "$debs" "dovrel-terminal_*_arm64.deb")
server_deb=$(deb_file "$debs" "dovrel-kitchen-server_*_arm64.deb")

mirror=$(bookworm_mirror)

in_root() {
    local root=$1
    shift
    systemd-nspawn --quiet --register=no --keep-unit -D "$root" --pipe \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
}

cache=${DOVREL_ARM64_ROOT_CACHE:-/var/cache/dovrel-arm64-root}
key=$(printf '%s\n' "recipe 1" bookworm arm64 "$mirror" | sha256sum | cut -c1-16)
mkdir -p "$cache"
if [ ! -d "$cache/$key" ]; then
    echo "making the Debian 12 arm64 root in $cache/$key (once)"
    rm -rf "$cache/new"
    debootstrap --arch=arm64 --variant=minbase bookworm "$cache/new" "$mirror" \
        >"$cache/debootstrap.log" 2>&1 || {
        tail -20 "$cache/debootstrap.log" >&2
        echo "FAIL: debootstrap of arm64 from $mirror failed" >&2
        exit 1
    }
    mv "$cache/new" "$cache/$key"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
cp -a "$cache/$key" "$root"
[ "$(in_root "$root" dpkg --print-architecture)" = arm64 ] || fail "the root is not arm64"
cp "$terminal_deb" "$server_deb" "$root/var/tmp/"
in_root "$root" apt-get update >"$scratch/update.log" 2>&1 || {
    tail -20 "$scratch/update.log" >&2
    fail "apt-get update failed in the root"
}
if ! in_root "$root" apt-get install -y --no-install-recommends \
    "/var/tmp/$(basename "$terminal_deb")" "/var/tmp/$(basename "$server_deb")" >"$scratch/install.log" 2>&1; then
    tail -30 "$scratch/install.log" >&2
    fail "apt install of the arm64 packages failed"
    finish
fi

# What stat -c '%n %A %U:%G' prints in the root, whose accounts are its own.
expect="/opt/dovrel/dovrel-terminal -rwxr-xr-x root:root
/opt/dovrel/dovrel-kiosk -rwxr-xr-x root:root
/usr/lib/dovrel-kitchen-server/kitchen-server -rwxr-xr-x root:root
/var/lib/dovrel/SYSTEM.INI -rw------- dovrel:dovrel
/var/lib/dovrel/log drwxr-x--- dovrel:dovrel"
# shellcheck disable=SC2046 # one path a word
got=$(in_root "$root" stat -c '%n %A %U:%G' $(cut -d' ' -f1 <<<"$expect") || true)
if [ "$got" != "$expect" ]; then
    fail "the installed files are not as the package makes them:"
    diff <(echo "$expect") <(echo "$got") >&2 || true
fi
for name in dovrel-terminal dovrel-kitchen-server; do
    # shellcheck disable=SC2016 # dpkg-query's own fields
    got=$(in_root "$root" dpkg-query -W -f='${Status} ${Architecture}' "$name")
    [ "$got" = "install ok installed arm64" ] || fail "$name: $got"
done

# Every library the programs need is found in the root.
for program in /opt/dovrel/dovrel-terminal /usr/lib/dovrel-kitchen-server/kitchen-server; do
    in_root "$root" ldd "$program" >"$scratch/ldd.log" 2>&1 || fail "ldd $program failed"
    if grep 'not found' "$scratch/ldd.log" >&2; then
        fail "$program misses libraries"
    fi
done

# The kitchen server serves on the root's loopback (the machine's: the root shares its network).
# shellcheck disable=SC2016 # expanded by the root's shell
in_root "$root" sh -c 'dovrel-kitchen-server --port 0 --db /var/tmp/kitchen.db >/var/tmp/server.out 2>&1 &
    for i in $(seq 100); do grep -q "^listening on " /var/tmp/server.out && break; sleep 0.2; done
    kill $!; cat /var/tmp/server.out' >"$scratch/server.log" 2>&1
grep -q '^listening on http://127\.0\.0\.1:' "$scratch/server.log" || {
    cat "$scratch/server.log" >&2
    fail "the kitchen server did not serve"
}

# The terminal, copied where no settings file is beside it, stops with its message and 0.
mkdir -p "$root/var/tmp/alone"
cp "$root/opt/dovrel/dovrel-terminal" "$root/var/tmp/alone/"
status=0
in_root "$root" env QT_QPA_PLATFORM=offscreen DOVREL_MESSAGE_LOG=/var/tmp/alone/messages.log \
    XDG_RUNTIME_DIR=/var/tmp/alone timeout 120 /var/tmp/alone/dovrel-terminal >"$scratch/terminal.log" 2>&1 ||
    status=$?
[ "$status" -eq 0 ] || fail "the terminal ended with $status: $(tail -3 "$scratch/terminal.log")"
grep -q '初始化系统参数异常' "$root/var/tmp/alone/messages.log" 2>/dev/null ||
    fail "the terminal showed no message for the missing settings file"

finish
echo "installed and ran in a Debian 12 arm64 root"
