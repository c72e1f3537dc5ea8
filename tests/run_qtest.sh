#!/usr/bin/env bash
# Runs one QtTest program for ctest, its output passed on line by line as it comes:
#   run_qtest.sh PROGRAM [ARGUMENTS...]
# A program that exits 0 having skipped every case it holds (its totals: nothing passed,
# nothing failed, some skipped) exits 77 here, which ctest shows as a skip. Every other
# end keeps the program's own status, so a program that fails, or that crashes or reports
# a leak after printing such totals, fails; a status of 77 of its own (77 failed cases)
# becomes 1, so that it cannot read as a skip either.
set -u
"$@" 2>&1 | awk '{ print; fflush() }
  /^Totals: 0 passed, 0 failed, [1-9][0-9]* skipped/ { skipped = 1 }
  END { exit skipped ? 77 : 0 }'
statuses=("${PIPESTATUS[@]}")
status=${statuses[0]}
if [ "$status" -eq 0 ] && [ "${statuses[1]}" -eq 77 ]; then
  exit 77
fi
if [ "$status" -eq 77 ]; then
  exit 1
fi
exit "$status"
