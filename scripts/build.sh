#!/usr/bin/env bash
# Builds Vantaro: the web UI's packages, then the native program and its tests.
#   scripts/build.sh [release|test|asan|demo|package]
# release: build/ (what the run command starts); test: build-test/ (fixture registry and key baked in);
# asan: build-asan/, the test build under AddressSanitizer and UndefinedBehaviorSanitizer;
# demo: build-demo/ (its page installs from the demo's loopback registry, scripts/demo/);
# package: the .deb in out/ from the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}

# package: the .deb in out/, made by CPack from the release build (never the test build).
if [ "$kind" = package ]; then
  bash scripts/deps.sh package
  bash scripts/build.sh release
  rm -f out/vantaro_*.deb
  (umask 022 && cpack --config build/CPackConfig.cmake -B "$PWD/out" >/dev/null)
  rm -rf out/_CPack_Packages
  ls out/vantaro_*.deb
  exit 0
fi

bash scripts/deps.sh "$(case "$kind" in test|asan) echo all ;; *) echo run ;; esac)"

# npm ci only when the lock file changed since the last install.
stamp=web/node_modules/.vantaro-lock.sha
want=$(sha256sum web/package-lock.json | cut -d' ' -f1)
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
  echo "$want" > "$stamp"
fi

case "$kind" in
  release)
    dir=build
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTARO_BUILD_TESTS=OFF) ;;
  test|asan)
    dir=build-$kind
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTARO_BUILD_TESTS=ON
           "-DVANTARO_UI_REGISTRY=$(cat tests/fixtures/e2e-registry-url 2>/dev/null || echo http://127.0.0.1:47213)"
           "-DVANTARO_HOTPATCH_PUBKEY=$(cat tests/fixtures/ui-package/TEST-ONLY-ed25519.key.pub 2>/dev/null || echo 0000000000000000000000000000000000000000000000000000000000000000)")
    flags+=("-DVANTARO_SANITIZE=$([ "$kind" = asan ] && echo ON || echo OFF)") ;;
  demo)
    dir=build-demo
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTARO_BUILD_TESTS=OFF
           "-DVANTARO_UI_REGISTRY=http://127.0.0.1:${VANTARO_DEMO_PORT:-47215}") ;;
  *) echo "usage: $0 [release|test|asan|demo]" >&2; exit 2 ;;
esac

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
else
  cmake "$dir" "${flags[@]}" >/dev/null
fi
ninja -C "$dir" ${NINJA_FLAGS:-}
