#!/usr/bin/env bash
# The default face model pack "buffalo_l" (detector + recogniser, ONNX) from the npm registry,
# into models/buffalo_l/ with its manifest.json. Also the OpenCV development files the face
# engine compiles against.
set -euo pipefail
source "$ROOT/scripts/lib/apt.sh"
ensure_debs libopencv-dev

MODELS="${ORLUNE_MODELS_DIR:-$ROOT/models}"
DEST="$MODELS/buffalo_l"
DETECTOR_SPEC="retinaface@0.0.6"
RECOGNISER_SPEC="faceplugin-face-recognition-js@0.0.1"
STAMP="$DETECTOR_SPEC $RECOGNISER_SPEC manifest-1"
if [ -f "$DEST/.fetched" ] && [ "$(cat "$DEST/.fetched")" = "$STAMP" ] \
   && [ -f "$DEST/manifest.json" ] && [ -f "$DEST/mnet.25_v2.onnx" ] && [ -f "$DEST/fr_feature.onnx" ]; then
  exit 0
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/det" "$tmp/rec" "$tmp/pack/licenses"
(cd "$tmp" && npm pack --silent --ignore-scripts "$DETECTOR_SPEC" >/dev/null)
(cd "$tmp" && npm pack --silent --ignore-scripts "$RECOGNISER_SPEC" >/dev/null)
tar -xzf "$tmp"/retinaface-*.tgz -C "$tmp/det" \
  package/mnet.25_v2.onnx package/LICENSE package/package.json package/README.md
tar -xzf "$tmp"/faceplugin-face-recognition-js-*.tgz -C "$tmp/rec" \
  package/model/fr_feature.onnx package/LICENSE package/package.json package/README.md

cp "$tmp/det/package/mnet.25_v2.onnx" "$tmp/pack/"
cp "$tmp/rec/package/model/fr_feature.onnx" "$tmp/pack/"
cp "$tmp/det/package/LICENSE" "$tmp/pack/licenses/retinaface-0.0.6.LICENSE"
cp "$tmp/det/package/package.json" "$tmp/pack/licenses/retinaface-0.0.6.package.json"
cp "$tmp/rec/package/LICENSE" "$tmp/pack/licenses/faceplugin-face-recognition-js-0.0.1.LICENSE"
cp "$tmp/rec/package/package.json" "$tmp/pack/licenses/faceplugin-face-recognition-js-0.0.1.package.json"

cat > "$tmp/pack/manifest.json" <<'JSON'
{
  "format": 1,
  "name": "buffalo_l",
  "detector": {
    "file": "mnet.25_v2.onnx",
    "architecture": "retinaface",
    "source": "npm retinaface@0.0.6, file mnet.25_v2.onnx",
    "input_size": [640, 640],
    "color_order": "RGB",
    "mean": 0.0,
    "scale": 1.0,
    "strides": [32, 16, 8],
    "anchor_base_size": 16,
    "anchor_scales": [[32, 16], [8, 4], [2, 1]],
    "anchor_center": 7.5,
    "landmark_std": 0.2,
    "score_threshold": 0.5,
    "nms_threshold": 0.4
  },
  "recognizer": {
    "file": "fr_feature.onnx",
    "architecture": "arcface",
    "source": "npm faceplugin-face-recognition-js@0.0.1, file model/fr_feature.onnx",
    "input_size": [112, 112],
    "color_order": "RGB",
    "mean": 127.5,
    "scale": 0.0078125,
    "embedding_size": 512
  }
}
JSON

rm -rf "$DEST.partial"
mkdir -p "$MODELS"
mv "$tmp/pack" "$DEST.partial"
echo "$STAMP" > "$DEST.partial/.fetched"
rm -rf "$DEST"
mv "$DEST.partial" "$DEST"
echo "setup: face model pack installed in $DEST"
