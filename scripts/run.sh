#!/usr/bin/env bash
# Installs what is needed, builds, and starts Torvel on the library directory (LUMORA_LIB_DIR, else
# ~/.local/share/lumora-desk). Extra arguments go to the program.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
lib="${LUMORA_LIB_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/lumora-desk}"
mkdir -p "$lib"
exec "$top/build/app/tools/torvel-invoke" --lib "$lib" "$@"
