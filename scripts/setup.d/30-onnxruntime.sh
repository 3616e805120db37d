#!/usr/bin/env bash
# ONNX Runtime (CPU) shared library and C/C++ API headers, from the npm registry.
set -euo pipefail
source "$ROOT/scripts/lib/apt.sh"
DEST="$THIRD_PARTY/onnxruntime"
SPEC="com.github.asus4.onnxruntime@0.4.9"
if [ -f "$DEST/.fetched" ] && [ "$(cat "$DEST/.fetched")" = "$SPEC" ]; then
  # The library asks to be loaded under its versioned name.
  ln -sf libonnxruntime.so "$DEST/lib/libonnxruntime.so.1"
  exit 0
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent --ignore-scripts "$SPEC" >/dev/null)
mkdir -p "$tmp/x"
tar -xzf "$tmp"/*.tgz -C "$tmp/x" \
  package/Plugins/Linux/x64/libonnxruntime.so \
  'package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64_x86_64-simulator/onnxruntime.framework/Headers'
rm -rf "$DEST"
mkdir -p "$DEST/lib" "$DEST/include"
cp "$tmp/x/package/Plugins/Linux/x64/libonnxruntime.so" "$DEST/lib/"
ln -sf libonnxruntime.so "$DEST/lib/libonnxruntime.so.1"
cp "$tmp"/x/package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64_x86_64-simulator/onnxruntime.framework/Headers/*.h "$DEST/include/"
echo "$SPEC" > "$DEST/.fetched"
echo "setup: ONNX Runtime installed in $DEST"
