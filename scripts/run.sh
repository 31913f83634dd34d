#!/usr/bin/env bash
# Installs what is needed, builds, and runs Torvel on its library directory, which the tool chooses
# as the application does (LUMORA_LIB_DIR, else the platform's data directory; see README).
#   scripts/run.sh FOLDER   catalogues FOLDER (a scan with progress lines) and makes its thumbnails
#   scripts/run.sh          reads JSON command lines on standard input (see torvel-invoke --help)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
tool="$top/build/app/tools/torvel-invoke"
if [ "$#" -ge 1 ]; then
  "$tool" --scan "$1"
  exec "$tool" --thumbnails
fi
exec "$tool"
