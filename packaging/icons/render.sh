#!/usr/bin/env bash
# Renders the icon's PNG sizes for the hicolor theme from its SVG source. The
# PNGs are committed, so the build never needs rsvg-convert (librsvg2-bin).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "hicolor/${size}x${size}/apps"
    rsvg-convert --width "$size" --height "$size" --format png \
        --output "hicolor/${size}x${size}/apps/loudness-viewer.png" loudness-viewer.svg
    echo "hicolor/${size}x${size}/apps/loudness-viewer.png"
done
