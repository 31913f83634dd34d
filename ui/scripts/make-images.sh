#!/usr/bin/env bash
# Rasterises the page's three pictures from their SVG sources in art/, once, by hand; the PNGs
# are committed so that the build needs no rasteriser (Debian librsvg2-bin).
set -euo pipefail
ui="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mkdir -p "$ui/public/ui"
rsvg-convert -w 256 -h 256 "$ui/art/torvel-logo.svg" -o "$ui/public/ui/torvel-logo-blue.png"
rsvg-convert -w 32 -h 32 "$ui/art/torvel-logo.svg" -o "$ui/public/favicon.png"
rsvg-convert -w 128 -h 128 "$ui/art/folder-photo.svg" -o "$ui/public/ui/folder-photo-128.png"
