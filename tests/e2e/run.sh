#!/usr/bin/env bash
# Runs the end-to-end tests: the harness self-test always, the real program's
# tests when VANTARO_BIN (default build/src/vantaro) exists.
set -uo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
cd "$repo"

# Debian's python carries gi, dbus and Xlib; a pyenv python3 first on PATH does not.
PY=${VANTARO_E2E_PYTHON:-/usr/bin/python3}
export VANTARO_E2E_PYTHON=$PY

missing=()
for tool in Xvfb dbus-daemon openbox WebKitWebDriver; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ! "$PY" -c 'import gi, dbus, Xlib; gi.require_version("WebKit2", "4.1")' 2>/dev/null; then
  missing+=("$PY with gi (WebKit2 4.1), dbus, Xlib")
fi
if ((${#missing[@]})); then
  echo "e2e: missing ${missing[*]}; run scripts/deps.sh test" >&2
  exit 1
fi

if [ -z "${VANTARO_BIN:-}" ]; then
  # The CMake build puts the program at the top of its build folder.
  VANTARO_BIN=build/src/vantaro
  [ -x "$VANTARO_BIN" ] || [ ! -x build/vantaro ] || VANTARO_BIN=build/vantaro
fi
export VANTARO_BIN
case "$VANTARO_BIN" in /*) bin=$VANTARO_BIN ;; *) bin=$repo/$VANTARO_BIN ;; esac
if [ ! -x "$bin" ]; then
  echo "e2e: no Vantaro binary at $bin: its tests are skipped (harness self-test still runs)"
fi

artifacts=${VANTARO_E2E_ARTIFACTS:-$repo/tests/e2e/artifacts}
mkdir -p "$artifacts"
log=$artifacts/unittest.log

"$PY" -m unittest discover -s tests/e2e -t tests/e2e -p 'test_*.py' -v "$@" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}

# A plain count line for CI; unittest's own summary is "OK (skipped=N)" / "FAILED (...)".
ran=$(sed -n 's/^Ran \([0-9]*\) tests\?.*/\1/p' "$log" | tail -1)
summary=$(grep -E '^(OK|FAILED)' "$log" | tail -1)
count() { sed -n "s/.*[ (]$1=\([0-9]*\).*/\1/p" <<<"$summary"; }
failures=$(count failures); errors=$(count errors); skipped=$(count skipped)
failed=$(( ${failures:-0} + ${errors:-0} ))
if [ -n "$ran" ]; then
  # A failed class set-up counts as an error without counting as a test run.
  passed=$(( ran - failed - ${skipped:-0} ))
  (( passed < 0 )) && passed=0
  echo "e2e: $passed passed, $failed failed, ${skipped:-0} skipped"
fi
if [ "$rc" -eq 0 ] && [ -z "$ran" ]; then
  echo "e2e: the test runner reported nothing" >&2
  exit 1
fi
exit "$rc"
