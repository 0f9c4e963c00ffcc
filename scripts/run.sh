#!/usr/bin/env bash
# Builds Vantaro and starts it. Without a display it starts it on a virtual display (Xvfb),
# writes a screenshot of the window after start-up and prints where.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh release
bin=$PWD/build/vantaro

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$bin" "$@"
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

"$bin" "$@" &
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
