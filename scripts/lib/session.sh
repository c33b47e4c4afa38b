# shellcheck shell=bash
# Sourced by scripts/demo and scripts/soak: the incremental build, a folder of the run's own, and
# an exit that ends every process the run started and keeps the run's own exit code.
# Before sourcing: root, the checkout.

build=${DOVREL_BUILD_DIR:-$root/build}

# Always the incremental build (fast when nothing changed): a binary left from older sources would
# run the wrong code. session_build [TARGET...]: the terminal and the kitchen server, or TARGETs.
session_build() {
  "$root/scripts/setup"
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
  if [ $# -eq 0 ]; then
    set -- dovrel-terminal kitchen-server
  fi
  cmake --build "$build" --target "$@"
}

# The processes to end on exit, the last started first.
session_pids=()
# Files outside the run's folder to remove on exit, once the processes have ended (with --keep too).
session_files=()
# Files in the run's folder that the run names last (its screenshots, say), under
# session_results_label; each is named only where it is still there, and without --keep none is.
session_results=()
session_results_label=files

# After the run itself has reaped a process: its number may be reused, so it is not ended again.
session_forget() {
  local kept=() pid
  for pid in "${session_pids[@]}"; do
    [ "$pid" = "$1" ] || kept+=("$pid")
  done
  session_pids=("${kept[@]}")
}

# Ends one process the run started: TERM, up to 5 s to go, then KILL; always reaped.
session_stop() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# The session_results that are there.
session_present_results() {
  local file
  for file in "${session_results[@]}"; do
    if [ -e "$file" ]; then
      printf '%s\n' "$file"
    fi
  done
}

# Runs on every exit. A killed child's status must not become the result, nor may set -e end the
# clean-up half way.
session_end() {
  local rc=$?
  set +e
  local i
  for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do
    session_stop "${session_pids[i]}"
  done
  rm -f "${session_files[@]}"
  local results
  mapfile -t results < <(session_present_results)
  if [ "$session_keep" = 1 ]; then
    echo "Folder kept: $work"
  else
    rm -rf "$work"
    local with=""
    [ ${#results[@]} -eq 0 ] || with=" with its ${#results[@]} $session_results_label"
    echo "Folder removed$with (scripts/$session_name --keep keeps it)."
  fi
  mapfile -t results < <(session_present_results)
  if [ ${#results[@]} -gt 0 ]; then
    echo "${session_results_label^}:"
    printf '  %s\n' "${results[@]}"
  fi
  exit "$rc"
}

# session_start NAME KEEP: the run's folder (kept on exit when KEEP is 1), and in it a runtime
# folder of its own: the single-instance guard lives there, so a terminal already running under
# this account cannot block this one or be blocked by it.
session_start() {
  session_name=$1
  session_keep=$2
  work=$(mktemp -d "${TMPDIR:-/tmp}/dovrel-$session_name.XXXXXX")
  trap session_end EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  mkdir -m 0700 "$work/runtime"
  export XDG_RUNTIME_DIR="$work/runtime"
}

# session_xvfb: an X server of the run's own at 1280 x 800, with no window manager, ended on exit.
# Xvfb picks a display nobody uses and writes its number once it accepts clients; DISPLAY is
# exported for it and session_xvfb_pid is its process. Returns 1, with Xvfb's last lines on
# standard error, when it did not start within 10 s.
session_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  session_xvfb_pid=$!
  session_pids+=("$session_xvfb_pid")
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$session_xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! [ -s "$work/display" ]; then
    echo "Xvfb did not start: $(tail -5 "$work/xvfb.log")" >&2
    return 1
  fi
  DISPLAY=":$(head -1 "$work/display")"
  export DISPLAY
}
