#!/usr/bin/env bash
# Corvane on the user's desktop: installs what it needs, builds the program optimised and starts it,
# handing it the arguments (for example: -action recovery_dir -filepath DIR). A second start while it
# runs hands its action to the running program and ends.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$repo/build/release

"$repo/scripts/install-deps.sh"

# Builds quietly, and shows the compiler's own output when something fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if [ ! -x "$build/app/shell/Corvane" ]; then
  echo "run.sh: building Corvane (the first time takes a few minutes)..." >&2
fi
if ! { cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF &&
  cmake --build "$build" --target Corvane; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: the build failed (the output above says why)" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no desktop session (DISPLAY or WAYLAND_DISPLAY is not set)" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT
exec "$build/app/shell/Corvane" "$@"
