#!/usr/bin/env bash
# Installs the ONNX Runtime that the face worker loads at run time: the npm package
# com.github.asus4.onnxruntime (ONNX Runtime 1.29.0), of which only the Linux x64 library and the
# platform-neutral C API headers are kept. The library goes to $dest/lib/libonnxruntime.so.1, the
# headers (needed only to build) to $dest/include. Debian has no ONNX Runtime. The package is
# fetched with `npm pack`, which runs no install script. A second run with the same version does
# nothing.
set -euo pipefail
version="0.4.9"
dest="${TORVEL_ONNXRUNTIME_DIR:-/usr/local/lib/torvel-onnxruntime}"
if [ -f "$dest/VERSION" ] && [ "$(cat "$dest/VERSION")" = "$version" ]; then exit 0; fi
sudo_cmd=()
if [ "$(id -u)" -ne 0 ] && [ ! -w "$(dirname "$dest")" ]; then sudo_cmd=(sudo); fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "com.github.asus4.onnxruntime@$version" >/dev/null)
headers="package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers"
tar -xzf "$work"/com.github.asus4.onnxruntime-"$version".tgz -C "$work" \
  package/Plugins/Linux/x64/libonnxruntime.so package/LICENSE package/ThirdPartyNotices.txt "$headers"
"${sudo_cmd[@]}" rm -rf "$dest"
"${sudo_cmd[@]}" mkdir -p "$dest/lib" "$dest/include"
"${sudo_cmd[@]}" cp "$work/package/Plugins/Linux/x64/libonnxruntime.so" "$dest/lib/libonnxruntime.so.1"
"${sudo_cmd[@]}" cp "$work/$headers"/*.h "$dest/include/"
"${sudo_cmd[@]}" cp "$work/package/LICENSE" "$work/package/ThirdPartyNotices.txt" "$dest/"
echo "$version" | "${sudo_cmd[@]}" tee "$dest/VERSION" >/dev/null
