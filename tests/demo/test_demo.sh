#!/usr/bin/env bash
# scripts/demo.sh, ended as a user ends it: Ctrl-C (an INT to its whole process group, as a
# terminal sends it) and a TERM to the script alone, without a display (the demo then runs
# the program under xvfb-run); and Ctrl-C on a desktop (an X server of the test's own), where
# the demo starts the program itself. The demo runs on this build's program. While it runs,
# the --check command it prints must pass against its cluster. Once ended, it must have
# ended the program, printed its summary and left nothing it started: no process and no file.
#   test_demo.sh <source folder> <ZAV_KEZ>
# Exits 77 (a skip) where the demo cannot run: no PostgreSQL 15 server or no xvfb-run.
set -euo pipefail
source_dir=$1
program=$2

if [ ! -x /usr/lib/postgresql/15/bin/initdb ] || ! command -v xvfb-run >/dev/null; then
  echo "SKIP: the demo needs PostgreSQL 15's server and xvfb-run"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/test_demo.XXXXXX")
chmod 755 "$work"
demo_pid=""
mark=""
tmp="$work"
# However the test ends, it ends what the demo left, then removes its folder.
end_everything() {
  local pid
  set +e
  [ -n "$demo_pid" ] && kill -TERM -- "-$demo_pid" 2>/dev/null && sleep 2
  end_left_over "$(left_over)"
  rm -rf "$work"
}
trap end_everything EXIT
failures=0
fail() {
  echo "FAIL ($how): $*"
  failures=$((failures + 1))
}

# The processes that carry this case's mark in their environment, or name its folder on
# their command line: what the demo started and did not end.
# (PostgreSQL's children write their titles over their environment: the server itself is
# found by its data folder.)
left_over() {
  local file pid
  {
    grep -zlxsF "ZAV_DEMO_TEST_MARK=$mark" /proc/[0-9]*/environ | sed 's|^/proc/\([0-9]*\)/environ$|\1|'
    pgrep -f -- "$tmp/"
  } | sort -u | while read -r pid; do
    [ "$pid" != "$$" ] && [ -e "/proc/$pid" ] && echo "$pid $(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null)"
  done || true
}

# Ends the processes of a left_over list: TERM, and KILL a second later.
end_left_over() {
  local pids
  pids=$(echo "$1" | awk '{ print $1 }')
  [ -n "$pids" ] || return 0
  kill -TERM $pids 2>/dev/null || true
  sleep 1
  kill -KILL $pids 2>/dev/null || true
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
program_runs() { left_over | awk '{ print $2 }' | grep -qxF -- "$program"; }
demo_ended() { ! kill -0 "$demo_pid" 2>/dev/null; }
nothing_left() { [ -z "$(left_over)" ]; }

# A desktop for the case that has one: an X server of the test's own.
display_number=""
for n in $(seq 140 240); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
    display_number=$n
    break
  fi
done
[ -n "$display_number" ] || { echo "no free X display number"; exit 1; }
Xvfb ":$display_number" -nolisten tcp > /dev/null 2>&1 &
xvfb_pid=$!
trap 'end_everything; kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null' EXIT
wait_for 20 test -S "/tmp/.X11-unix/X$display_number" || { echo "the test's X server did not start"; exit 1; }

# ctrl-c and term: no display, so the demo runs the program under xvfb-run. On a desktop:
# the program runs on the desktop's display, started by the demo itself.
for how in ctrl-c term ctrl-c-on-a-desktop; do
  tmp="$work/$how"
  mkdir "$tmp"
  chmod 755 "$tmp"
  mark="$how-$$-$RANDOM"
  out="$work/$how.out"
  display=()
  [ "$how" = ctrl-c-on-a-desktop ] && display=(DISPLAY=":$display_number")
  # With job control on, the demo runs in a process group of its own with SIGINT as a
  # terminal leaves it (a shell without job control would start it with SIGINT ignored).
  set -m
  env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR "${display[@]}" TMPDIR="$tmp" \
    ZAV_DEMO_TEST_MARK="$mark" DEMO_PROGRAM="$program" bash "$source_dir/scripts/demo.sh" > "$out" 2>&1 < /dev/null &
  demo_pid=$!
  set +m

  if ! wait_for 120 program_runs; then
    fail "the program did not start"
    cat "$out"
  else
    # The check the demo prints for an administrator works while the demo runs.
    check=$(grep -A1 'from another terminal' "$out" | tail -n1 || true)
    if [ -z "$check" ]; then
      fail "no --check command printed"
    elif ! check_output=$(bash -c "$check" 2>&1); then
      fail "the printed check failed: $check"
      echo "$check_output"
    fi
  fi

  case $how in
    ctrl-c*) kill -INT -- "-$demo_pid" 2>/dev/null || true; expected=130 ;;
    term) kill -TERM "$demo_pid" 2>/dev/null || true; expected=143 ;;
  esac
  if ! wait_for 60 demo_ended; then
    fail "the demo did not end within 60 s"
    kill -KILL -- "-$demo_pid" 2>/dev/null || true
  fi
  status=0
  wait "$demo_pid" || status=$?
  [ "$status" -eq "$expected" ] || fail "exit status $status, expected $expected"

  for line in "The demo was interrupted: the program was ended." "Modules started during the demo:" \
              "Operators' passwords:" "  none changed" "Rate documents received by the demo companies:" \
              "  zav_alfa: 0"; do
    grep -qxF -- "$line" "$out" || fail "the summary lacks: $line"
  done

  # Postgres stops with pg_ctl -w and the X server within the demo's own bound: give the
  # last of them a moment, then nothing may be left.
  wait_for 10 nothing_left || true
  remaining=$(left_over)
  [ -z "$remaining" ] || { fail "left running:"; echo "$remaining"; }
  leftovers=$(ls -A "$tmp")
  [ -z "$leftovers" ] || fail "left in TMPDIR: $leftovers"
  end_left_over "$remaining"
  demo_pid=""
  echo "--- $how: the demo's output"
  cat "$out"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "PASS: each way of ending the demo ends the program and leaves nothing behind"
