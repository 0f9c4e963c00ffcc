#!/usr/bin/env bash
# The sanitizer lane: the test build under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/), its native unit tests, and the end-to-end tests against the sanitized program.
#   scripts/test-asan.sh [unittest arguments to pick e2e tests, e.g. -k test_stress]
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh asan || exit 1

# The first error ends the process with exit code 1 and a report: nothing is allowed to go on.
# Stack-use-after-return stays off: JavaScriptCore scans our stacks for live objects, and a
# frame moved to the fake stack would hide them from its collector.
# Leaks are checked at exit of the unit tests and tools; the program itself leaves by _Exit, so
# GTK's and WebKit's process-lifetime allocations (not instrumented) never show as leaks.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:report_error_type=1

status=0
run() {
  echo "== $1"
  shift
  "$@" || status=1
}
run "sanitized native unit tests" ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
if [ -x tests/e2e/run.sh ]; then
  run "sanitized end-to-end tests" env VANTARO_BIN="$PWD/build-asan/vantaro" bash tests/e2e/run.sh "$@"
fi
exit $status
