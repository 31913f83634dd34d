#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking need (scripts/deps.txt).
# Runs apt-get only when a listed package is missing, so a second run costs nothing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/deps.txt" | awk '{print $1}')
missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o Acquire::Retries=3 update -q
  "${sudo_cmd[@]}" apt-get -o Acquire::Retries=3 install -y -q --no-install-recommends "${missing[@]}"
fi
# npm: a Node.js from outside Debian may carry its own npm, which Debian's npm package would
# conflict with, so Debian's is installed only when no npm is on the PATH.
if ! command -v npm >/dev/null 2>&1; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends npm
fi
# ONNX Runtime for the face worker, from the npm registry (Debian has none).
"$here/install-onnxruntime.sh"
