#!/usr/bin/env bash
# Builds everything and runs every test: web unit tests, native unit tests, end-to-end tests.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh test || exit 1
# The .deb from the release build, for tests/e2e/test_package.py.
bash scripts/build.sh package || exit 1

# The real Bun builds the fixture registry serves, fetched once with npm and kept in the build tree.
export VANTARO_FIXTURE_CACHE=${VANTARO_FIXTURE_CACHE:-$PWD/build-test/fixture-cache}
bash tests/fixtures/registry/fetch_bun.sh "$VANTARO_FIXTURE_CACHE" || exit 1

status=0
run() {
  echo "== $1"
  shift
  "$@" || status=1
}
run "web: type check and unit tests" bash -c 'cd web && npx --no-install tsc --noEmit && npx --no-install vitest run'
run "test fixtures" python3 -m unittest -q tests/fixtures/fixtures_test.py
run "native unit tests" ctest --test-dir build-test --output-on-failure -j "$(nproc)"
if [ -x tests/e2e/run.sh ]; then
  run "end-to-end tests" env VANTARO_BIN="$PWD/build-test/vantaro" bash tests/e2e/run.sh
fi
# The run command's demo walked without a display. The test build's page names the e2e port's
# loopback registry, which the walk serves, so it stands in for build-demo/ and nothing is rebuilt.
run "run command: the demo's walk" env -u DISPLAY VANTARO_DEMO_BIN="$PWD/build-test/vantaro" bash scripts/run.sh --demo
# The same native code under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/).
run "sanitizer lane" bash scripts/test-asan.sh
[ $status -eq 0 ] && echo "all tests passed" || echo "some tests FAILED"
exit $status
