#!/usr/bin/env bash
# Builds Vantaro and starts it.
#   scripts/run.sh [--demo | --real] [--fail SITES] [program arguments]
# The page installs the automation CLI package from the npm registry the build names. When that
# registry does not hold the version the page asks for (or with --demo), the demo environment
# starts instead (scripts/demo/): the stand-in CLI on a loopback registry, the build-demo/ build,
# and data, HOME and XDG folders of its own in that build folder. --real skips the check.
# --fail SITES (comma-separated platform keys) makes those sites' publishing fail in the demo.
# The demo prints, once its runtime is set up, the vrz command to run from another terminal.
# Without a display the release build starts on a virtual display (Xvfb) and a screenshot of it
# is written; the demo instead walks its page by WebDriver and writes a PNG of each step to out/.
# VANTARO_DEMO_BIN=<built program> runs the demo with a build made elsewhere (its page must name
# a loopback registry); nothing is built then.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=auto
fail=""
args=()
while (($#)); do
  case "$1" in
    --demo) mode=demo ;;
    --real) mode=real ;;
    --fail) fail=${2:?--fail needs a comma-separated list of sites}; shift ;;
    --fail=*) fail=${1#--fail=} ;;
    *) args+=("$1") ;;
  esac
  shift
done

bash scripts/deps.sh run
headless=1
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then headless=0; fi

# The CLI package the page's runtime manifest asks for: opencliPkg at opencliVersion, where the
# version may be an npm alias ("npm:<name>@<version>").
cli_wanted() {
  local manifest=web/src/providers/RuntimeProvider.tsx pkg ver
  pkg=$(sed -n 's/^ *opencliPkg: "\(.*\)",$/\1/p' "$manifest")
  ver=$(sed -n 's/^ *opencliVersion: "\(.*\)",$/\1/p' "$manifest")
  [ -n "$pkg" ] && [ -n "$ver" ] || { echo "run.sh: no CLI package in $manifest" >&2; exit 1; }
  case "$ver" in
    npm:*) echo "${ver#npm:}" ;;
    *) echo "$pkg@$ver" ;;
  esac
}

# The release build's page names -DVANTARO_UI_REGISTRY, else npm's own registry.
release_registry() {
  local reg
  reg=$(sed -n 's/^VANTARO_UI_REGISTRY:[A-Z]*=//p' build/CMakeCache.txt 2>/dev/null || true)
  [ -n "$reg" ] || reg=$(npm config get registry)
  echo "$reg"
}

if [ "$mode" = auto ]; then
  spec=$(cli_wanted)
  name=${spec%@*}
  version=${spec##*@}
  rc=0
  found=$(timeout 20 env npm_config_update_notifier=false \
    npm view "$name@$version" version --registry "$(release_registry)" 2>/dev/null) || rc=$?
  if [ "$rc" = 0 ] && [ "$(tail -n 1 <<<"$found")" = "$version" ]; then
    mode=real
  elif [ "$rc" = 124 ]; then
    mode=demo
    why="the configured npm registry did not answer about $spec within 20 s"
  else
    mode=demo
    why="$spec is not on the configured npm registry"
  fi
fi

if [ "$mode" = demo ]; then
  echo "Demo: ${why:-asked for with --demo}, so Vantaro runs against stand-in platforms on a loopback registry (nothing is published anywhere; --real starts the real build)."
  bin=${VANTARO_DEMO_BIN:-}
  if [ -z "$bin" ]; then
    bash scripts/build.sh demo
    bin=$PWD/build-demo/vantaro
  fi
  if ((headless)); then
    bash scripts/deps.sh test
    exec /usr/bin/python3 scripts/demo/demo.py walk --bin "$bin" --out "$PWD/out" --fail "$fail"
  fi
  exec /usr/bin/python3 scripts/demo/demo.py run --bin "$bin" --fail "$fail" -- "${args[@]}"
fi

bash scripts/build.sh release
bin=$PWD/build/vantaro

if ((!headless)); then
  exec "$bin" "${args[@]}"
fi

display=""
for n in $(seq 140 199); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display number" >&2; exit 1; }
Xvfb "$display" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT INT TERM
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

"$bin" "${args[@]}" &
app=$!
# Wait for the page to render: the window is mapped, then give the page a moment to paint.
for _ in $(seq 100); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Vantaro"'; then break; fi
  kill -0 "$app" 2>/dev/null || { echo "Vantaro exited during start-up" >&2; exit 1; }
  sleep 0.1
done
mkdir -p out
shot=$PWD/out/vantaro-screenshot.png
# The page has painted once the screen holds more than a handful of colours (text, buttons).
for _ in $(seq 60); do
  sleep 1
  import -window root "$shot"
  [ "$(convert "$shot" -format %k info: 2>/dev/null || echo 0)" -gt 40 ] && break
done
echo "Vantaro is running on the virtual display $display; screenshot: $shot"
if [ -t 0 ]; then
  echo "Press Ctrl-C to stop."
  wait "$app"
fi
