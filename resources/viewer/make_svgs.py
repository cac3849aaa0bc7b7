#!/usr/bin/env python3
"""Writes the SVG sources of the viewer's button strips.

One generator for all strips keeps the six frames of every strip (normal,
pressed, disabled, disabled-on, hover, focus) drawn by the same rules: the
icons are drawn once per palette, the faces once per size.
Run by ../render_viewer.sh; the SVGs it writes are kept so they can be
edited by hand as well.
"""

from pathlib import Path

HERE = Path(__file__).resolve().parent

# Light icons on a mid-grey face: the window behind is dark (64, 64, 96), and
# the labels drawn on the plain face are light (255, 255, 220).
NORMAL = dict(
    ink="#15151c", hi="#f6f6dc", paper="#fbfbf4", lines="#8a8a94",
    glass="#cfe4fa", rim="#f0f0e8",
    red="#ff4434", red_dark="#4a0606", curve="#6cf06c", screen="#1e1e2c",
    led="#40f040", band="#78aaf0", body="#dcdcd4", digit="#101018",
)
BRIGHT = dict(NORMAL, hi="#ffffff", paper="#ffffff", glass="#dcecff",
              rim="#ffffff", red="#ff5a4a", curve="#80ff80", body="#ecece4")
# Greyed: every part keeps its shape, but only a little contrast to the face.
GREYED = dict(
    ink="#3c3c3c", hi="#8e8e8e", paper="#8a8a8a", lines="#6a6a6a",
    glass="#7a7a7a", rim="#8e8e8e",
    red="#8e8e8e", red_dark="#3c3c3c", curve="#8e8e8e", screen="#464646",
    led="#6e6e6e", band="#6c6c6c", body="#7c7c7c", digit="#404040",
)

FACES = {
    "normal": dict(top="#8e8e8e", bottom="#5e5e5e", border="#1c1c1c",
                   light=0.40, shade=None),
    "pressed": dict(top="#464646", bottom="#5c5c5c", border="#141414",
                    light=None, shade="#2a2a2a"),
    "disabled": dict(top="#585858", bottom="#585858", border="#3a3a3a",
                     light=0.10, shade=None),
    "disabled_on": dict(top="#4a4a4a", bottom="#4a4a4a", border="#363636",
                        light=None, shade="#3c3c3c"),
    "hover": dict(top="#9c9c9c", bottom="#6a6a6a", border="#1c1c1c",
                  light=0.55, shade=None),
}

# (face, icon palette, icon shift) per frame, in strip order.
FRAMES = [
    ("normal", NORMAL, 0),
    ("pressed", BRIGHT, 1),
    ("disabled", GREYED, 0),
    ("disabled_on", GREYED, 1),
    ("hover", BRIGHT, 0),
]

FONT = "DejaVu Sans Condensed, DejaVu Sans, sans-serif"


def face(w, h, r, state, sid):
    f = FACES[state]
    gid = f"{sid}_{state}"
    out = [
        f'<linearGradient id="{gid}" x1="0" y1="0" x2="0" y2="1">'
        f'<stop offset="0" stop-color="{f["top"]}"/>'
        f'<stop offset="1" stop-color="{f["bottom"]}"/></linearGradient>',
        f'<rect x="0.5" y="0.5" width="{w - 1}" height="{h - 1}" rx="{r}" '
        f'fill="url(#{gid})" stroke="{f["border"]}"/>',
    ]
    if f["light"]:
        out.append(
            f'<rect x="1.5" y="1.5" width="{w - 3}" height="{h - 3}" '
            f'rx="{r - 1}" fill="none" stroke="#ffffff" '
            f'stroke-opacity="{f["light"]}"/>')
    if f["shade"]:
        # inset: shadow along the top and left inner edge
        out.append(
            f'<path d="M 1.5 {h - 2 - r + 1} V {r + 0.5} '
            f'Q 1.5 1.5 {r + 0.5} 1.5 H {w - 2 - r + 1}" fill="none" '
            f'stroke="{f["shade"]}"/>')
    return out


def dots():
    # every other pixel, alternately dark and light, so the outline shows
    # on every face it is laid over, from hover to pressed
    out = []
    for y in range(4):
        for x in range(4):
            if (x + y) % 2 == 0:
                c = "#141414" if (x - y) % 4 == 0 else "#e6e6e6"
                out.append(f'<rect x="{x}" y="{y}" width="1" height="1" '
                           f'fill="{c}"/>')
    return "".join(out)


def focus(w, h):
    # a 1-pixel ring 3 pixels inside the edge, filled with the dots
    return [
        f'<path d="M 3 3 H {w - 3} V {h - 3} H 3 Z M 4 4 V {h - 4} '
        f'H {w - 4} V 4 Z" fill="url(#dots)" fill-rule="evenodd"/>'
    ]


# ---- icons: functions of a palette, drawn in frame coordinates ----

def magnifier(p, cx, cy, r, reach):
    hx, hy = cx + r * 0.72, cy + r * 0.72
    ex, ey = hx + reach, hy + reach
    return [
        f'<path d="M {hx} {hy} L {ex} {ey}" stroke="{p["ink"]}" '
        f'stroke-width="4" stroke-linecap="round"/>',
        f'<path d="M {hx + 1} {hy + 1} L {ex} {ey}" stroke="{p["rim"]}" '
        f'stroke-width="1.6" stroke-linecap="round" stroke-opacity="0.55"/>',
        f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{p["glass"]}" '
        f'stroke="{p["ink"]}" stroke-width="2.2"/>',
        f'<circle cx="{cx}" cy="{cy}" r="{r - 0.9}" fill="none" '
        f'stroke="{p["rim"]}" stroke-width="0.9"/>',
    ]


# One lens for the three zoom buttons, so they line up in the button row.
LENS = (12, 11, 6.5, 4.3)


def icon_zoomtool(p):
    return magnifier(p, *LENS)


def zoom_digit(d):
    def icon(p):
        return magnifier(p, *LENS) + [
            f'<text x="12" y="15" text-anchor="middle" '
            f'font-family="{FONT}" font-weight="bold" font-size="11" '
            f'fill="{p["digit"]}">{d}</text>']
    return icon


def icon_selecttool(p):
    pts = "4,12.5 10,6.5 10,10.5 19,10.5 19,6.5 25,12.5 19,18.5 19,14.5 " \
          "10,14.5 10,18.5"
    return [f'<polygon points="{pts}" fill="{p["hi"]}" stroke="{p["ink"]}" '
            f'stroke-linejoin="miter"/>']


def icon_zoomrange(p):
    return [
        # the chosen range, stretched outwards to the edges of the view
        f'<rect x="12" y="6" width="5" height="13" fill="{p["band"]}"/>',
        f'<path d="M 11.5 5.5 V 19.5 M 17.5 5.5 V 19.5" stroke="{p["ink"]}"/>',
        f'<path d="M 3.5 5 V 20 M 25.5 5 V 20" stroke="{p["hi"]}"/>',
        f'<path d="M 7 12.5 H 10.5 M 18.5 12.5 H 22" stroke="{p["hi"]}" '
        f'stroke-width="1"/>',
        f'<polygon points="4,12.5 8,8.5 8,16.5" fill="{p["hi"]}"/>',
        f'<polygon points="25,12.5 21,8.5 21,16.5" fill="{p["hi"]}"/>',
    ]


def page(p, x, y, w, h, fold):
    return [
        f'<path d="M {x} {y} H {x + w - fold} L {x + w} {y + fold} '
        f'V {y + h} H {x} Z" fill="{p["paper"]}" stroke="{p["ink"]}" '
        f'stroke-linejoin="round"/>',
        f'<path d="M {x + w - fold} {y} V {y + fold} H {x + w}" '
        f'fill="none" stroke="{p["ink"]}"/>',
    ]


def icon_preview(p):
    out = page(p, 5.5, 3.5, 13, 17, 4)
    for i, yy in enumerate((7.5, 9.5, 11.5, 13.5, 15.5)):
        right = 12.5 if i == 0 else 16.5
        out.append(f'<path d="M 7.5 {yy} H {right}" stroke="{p["lines"]}"/>')
    return out + magnifier(p, 17.5, 14.5, 4.2, 3.6)


def icon_print(p):
    return [
        # sheet waiting on top
        f'<rect x="9.5" y="3.5" width="10" height="8" fill="{p["paper"]}" '
        f'stroke="{p["ink"]}"/>',
        f'<rect x="4.5" y="9.5" width="20" height="9" rx="1.5" '
        f'fill="{p["body"]}" stroke="{p["ink"]}"/>',
        f'<rect x="20" y="11" width="2" height="1.5" fill="{p["led"]}"/>',
        f'<path d="M 7 15.5 H 22" stroke="{p["ink"]}"/>',
        # printed sheet coming out
        f'<rect x="8.5" y="15.5" width="12" height="6" fill="{p["paper"]}" '
        f'stroke="{p["ink"]}"/>',
        f'<path d="M 10.5 17.5 H 18.5 M 10.5 19.5 H 16.5" '
        f'stroke="{p["lines"]}"/>',
    ]


def sync_text(first, second):
    def icon(p):
        ink = p["hi"]
        return [
            f'<text x="14.5" y="10.5" text-anchor="middle" '
            f'font-family="{FONT}" font-weight="bold" font-size="9.5" '
            f'fill="{ink}">Sync</text>',
            f'<text x="7" y="20.5" text-anchor="middle" font-family="{FONT}" '
            f'font-weight="bold" font-size="9.5" fill="{ink}">{first}</text>',
            f'<text x="22" y="20.5" text-anchor="middle" font-family="{FONT}" '
            f'font-weight="bold" font-size="9.5" fill="{ink}">{second}</text>',
            # drawn, not a glyph: at this size a font's arrow is a smudge
            f'<path d="M 10 16.5 H 16" stroke="{ink}" stroke-width="1"/>',
            f'<polygon points="19,16.5 15.5,13.5 15.5,19.5" fill="{ink}"/>',
        ]
    return icon


def icon_remove(p):
    d = "M 7.5 5.5 L 15.5 13.5 M 15.5 5.5 L 7.5 13.5"
    return [
        f'<path d="{d}" stroke="{p["red_dark"]}" stroke-width="4.6" '
        f'stroke-linecap="round"/>',
        f'<path d="{d}" stroke="{p["red"]}" stroke-width="2.6" '
        f'stroke-linecap="round"/>',
    ]


def icon_add(p):
    curve = ("6,12 8,11 10,12 12,8 14,9 16,6 18,10 20,9 22,11 24,7 26,8 "
             "28,10 30,9")
    arrow = "36.5,7.5 49.5,7.5 49.5,3.5 57.5,9.5 49.5,15.5 49.5,11.5 " \
            "36.5,11.5"
    return [
        f'<rect x="3.5" y="3.5" width="29" height="12" fill="{p["screen"]}" '
        f'stroke="{p["ink"]}"/>',
        f'<polyline points="{curve}" fill="none" stroke="{p["curve"]}" '
        f'stroke-width="1.3" stroke-linejoin="round"/>',
        f'<polygon points="{arrow}" fill="{p["hi"]}" stroke="{p["ink"]}"/>',
    ]


def icon_none(p):
    return []


STRIPS = [
    # name, frame width, frame height, corner radius, icon
    ("face", 80, 25, 4, icon_none),
    ("add", 65, 19, 3, icon_add),
    ("remove", 23, 19, 3, icon_remove),
    ("sync21", 29, 25, 4, sync_text("2", "1")),
    ("sync12", 29, 25, 4, sync_text("1", "2")),
    ("preview", 29, 25, 4, icon_preview),
    ("print", 29, 25, 4, icon_print),
    ("zoomrange", 29, 25, 4, icon_zoomrange),
    ("zoom1", 29, 25, 4, zoom_digit("1")),
    ("zoom2", 29, 25, 4, zoom_digit("2")),
    ("zoomtool", 29, 25, 4, icon_zoomtool),
    ("selecttool", 29, 25, 4, icon_selecttool),
]


def strip_svg(name, w, h, r, icon):
    W = 6 * w
    out = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        f'<!-- Generated by make_svgs.py. Six {w} x {h} frames: normal, '
        'pressed, disabled, disabled-on, hover, focus outline. -->',
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{h}" '
        f'viewBox="0 0 {W} {h}">',
        '<defs><pattern id="dots" width="4" height="4" '
        'patternUnits="userSpaceOnUse">' + dots() + '</pattern></defs>',
    ]
    for i, (state, palette, shift) in enumerate(FRAMES):
        out.append(f'<g transform="translate({i * w},0)">')
        out += face(w, h, r, state, name)
        out.append(f'<g transform="translate({shift},{shift})">')
        out += icon(palette)
        out.append('</g></g>')
    out.append(f'<g transform="translate({5 * w},0)">')
    out += focus(w, h)
    out.append('</g>')
    out.append('</svg>')
    return "\n".join(out) + "\n"


def main():
    for name, w, h, r, icon in STRIPS:
        path = HERE / f"viewer_{name}.svg"
        path.write_text(strip_svg(name, w, h, r, icon))
        print(path.name)


if __name__ == "__main__":
    main()
