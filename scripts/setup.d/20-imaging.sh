#!/usr/bin/env bash
# Image decoding and derivatives: OpenCV (resizing, JPEG encoding, fallback decoding) and
# libvips (first decoder: JPEG, PNG, WebP, GIF, TIFF, HEIC with EXIF orientation).
# libjpeg headers are for the test fixtures (CMYK JPEGs); clang with its sanitizer runtimes
# builds the decoder fuzzer; the wallpapers package supplies large real photos to the
# imaging benchmark.
set -euo pipefail
source "$ROOT/scripts/lib/apt.sh"
ensure_debs libopencv-dev libvips-dev libvips42 libheif1 libde265-0 libwebp-dev libjpeg62-turbo-dev \
  clang libclang-rt-dev plasma-workspace-wallpapers
