#!/usr/bin/env bash
# Renders the button strips from their SVG sources. The PNGs are committed, so
# the build never needs this script (nor rsvg-convert and ImageMagick).
#
# The buttons treat exact magenta (255,0,255) as transparent, with no alpha.
# Anti-aliased edges blended against magenta would leave pink fringes that the
# mask misses, so coverage is snapped at 50 %: a pixel either keeps its own
# colour or becomes pure magenta.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

render_masked() {
    local name=$1
    rsvg-convert --format png "$name.svg" |
        convert png:- -channel A -threshold 50% +channel \
                -background '#ff00ff' -alpha remove -alpha off \
                -strip -define png:color-type=2 "PNG24:$name.png"
    echo "$name.png"
}

render_masked tbx_button
render_masked zoom_plus
render_masked zoom_minus
