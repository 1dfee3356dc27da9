#!/usr/bin/env bash
# Corvane on the user's desktop: installs what it needs, builds the program optimised and starts it,
# handing it the arguments (for example: -action recovery_dir -filepath DIR). A second start while it
# runs hands its action to the running program and ends.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$repo/build/release

"$repo/scripts/build-release.sh" Corvane
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no desktop session (DISPLAY or WAYLAND_DISPLAY is not set)" >&2
  exit 1
fi
exec "$build/app/shell/Corvane" "$@"
