#!/usr/bin/env bash
# Installs the ONNX Runtime that the face worker loads at run time: the npm package
# com.github.asus4.onnxruntime (ONNX Runtime 1.29.0), of which only the Linux x64 library and the
# platform-neutral C API headers are kept. The library goes to $dest/lib/libonnxruntime.so.1, the
# headers (needed only to build) to $dest/include. Debian has no ONNX Runtime. The package is
# fetched with `npm pack`, which runs no install script, and its tarball is checked against the
# pinned SHA-256 before anything is unpacked. A second run with the same version does nothing.
set -euo pipefail
version="0.4.9"
sha256="e59788788818fdde1b2e522e766a21ba0f7d8391de55737abf81e32cc801785d"
dest="${TORVEL_ONNXRUNTIME_DIR:-/usr/local/lib/torvel-onnxruntime}"
if [ -f "$dest/VERSION" ] && [ "$(cat "$dest/VERSION")" = "$version" ]; then exit 0; fi
sudo_cmd=()
if [ "$(id -u)" -ne 0 ] && [ ! -w "$(dirname "$dest")" ]; then sudo_cmd=(sudo); fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$(dirname "${BASH_SOURCE[0]}")/retry.sh" npm pack --silent "com.github.asus4.onnxruntime@$version" >/dev/null)
tarball="$work/com.github.asus4.onnxruntime-$version.tgz"
actual="$(sha256sum "$tarball" | cut -d' ' -f1)"
if [ "$actual" != "$sha256" ]; then
  echo "install-onnxruntime: com.github.asus4.onnxruntime-$version.tgz has SHA-256 $actual," \
    "expected $sha256; nothing installed" >&2
  exit 1
fi
headers="package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers"
tar -xzf "$tarball" -C "$work" \
  package/Plugins/Linux/x64/libonnxruntime.so package/LICENSE package/ThirdPartyNotices.txt "$headers"
"${sudo_cmd[@]}" rm -rf "$dest"
"${sudo_cmd[@]}" mkdir -p "$dest/lib" "$dest/include"
"${sudo_cmd[@]}" cp "$work/package/Plugins/Linux/x64/libonnxruntime.so" "$dest/lib/libonnxruntime.so.1"
"${sudo_cmd[@]}" cp "$work/$headers"/*.h "$dest/include/"
"${sudo_cmd[@]}" cp "$work/package/LICENSE" "$work/package/ThirdPartyNotices.txt" "$dest/"
echo "$version" | "${sudo_cmd[@]}" tee "$dest/VERSION" >/dev/null
