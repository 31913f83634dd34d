#!/usr/bin/env bash
# Installs what is needed, builds, and runs Torvel on the library directory (LUMORA_LIB_DIR, else
# ~/.local/share/lumora-desk).
#   scripts/run.sh FOLDER   catalogues FOLDER (a scan with progress lines) and makes its thumbnails
#   scripts/run.sh          reads JSON command lines on standard input (see torvel-invoke --help)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
lib="${LUMORA_LIB_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/lumora-desk}"
mkdir -p "$lib"
tool="$top/build/app/tools/torvel-invoke"
if [ "$#" -ge 1 ]; then
  "$tool" --lib "$lib" --scan "$1"
  exec "$tool" --lib "$lib" --thumbnails
fi
exec "$tool" --lib "$lib"
