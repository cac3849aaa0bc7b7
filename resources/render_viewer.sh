#!/usr/bin/env bash
# Renders the viewer window's button strips: viewer/make_svgs.py writes the
# SVGs into viewer/, rsvg-convert and ImageMagick turn them into viewer_*.png
# here. The PNGs are committed, so the build never needs this script.
#
# Exact magenta (255,0,255) is the transparent colour and the buttons ignore
# alpha, so edge coverage is snapped at 50 %: a pixel keeps its own colour or
# becomes pure magenta, never a pinkish blend the mask would miss.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

python3 viewer/make_svgs.py >/dev/null

for svg in viewer/viewer_*.svg; do
    name=$(basename "$svg" .svg)
    rsvg-convert --format png "$svg" |
        convert png:- -channel A -threshold 50% +channel \
                -background '#ff00ff' -alpha remove -alpha off \
                -strip -define png:color-type=2 "PNG24:$name.png"
    echo "$name.png"
done
