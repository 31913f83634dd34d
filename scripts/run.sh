#!/usr/bin/env bash
# Installs what is needed, builds, and runs Torvel on its library directory, which the tool chooses
# as the application does (LUMORA_LIB_DIR, else the platform's data directory; see README).
#   scripts/run.sh FOLDER   opens the window with FOLDER added as a root; without a display it
#                           catalogues FOLDER (a scan with progress lines) and makes its thumbnails
#   scripts/run.sh          reads JSON command lines on standard input (see torvel-invoke --help)
# The installation's and the build's output go to build/run.log, so that only the
# program's own lines reach the terminal; a failing step names the log and shows its end.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mkdir -p "$top/build"
log="$top/build/run.log"
: >"$log"
for step in install-deps build; do
  if ! "$top/scripts/$step.sh" >>"$log" 2>&1; then
    echo "scripts/$step.sh failed; its output is in $log. The end of it:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
done
tool="$top/build/app/tools/torvel-invoke"
if [ "$#" -ge 1 ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$top/build/app/entry/torvel" --add-root "$(realpath "$1")"
  fi
  echo "No display (DISPLAY and WAYLAND_DISPLAY are unset), so no window: cataloguing $1 and making its thumbnails instead." >&2
  "$tool" --scan "$1"
  exec "$tool" --thumbnails
fi
exec "$tool"
