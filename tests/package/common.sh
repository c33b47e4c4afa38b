# shellcheck shell=bash
# Shared by the package checks: the two .deb files of a package folder, a failure counter and
# the Debian mirror a root is made from.
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The one file in folder whose name matches pattern.
deb_file() {
    local folder=$1 pattern=$2
    # shellcheck disable=SC2206 # pattern is a glob
    local matches=("$folder"/$pattern)
    if [ ${#matches[@]} -ne 1 ] || [ ! -f "${matches[0]}" ]; then
        echo "no single $pattern in $folder" >&2
        exit 1
    fi
    echo "${matches[0]}"
}

# The mirror the machine's own apt uses for bookworm, for debootstrap.
bookworm_mirror() {
    local found=""
    if [ -r /etc/apt/sources.list.d/debian.sources ]; then
        found=$(awk '/^URIs:/ { uri = $2 } /^Suites:.*[[:space:]]bookworm([[:space:]]|$)/ { print uri; exit }' \
            /etc/apt/sources.list.d/debian.sources)
    fi
    echo "${found:-http://deb.debian.org/debian}"
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "some package checks failed" >&2
        exit 1
    fi
}
