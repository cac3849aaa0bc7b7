#pragma once
// The colour of each log type: the viewer's curves, its printed legend, the
// server's level meters, the web view and the day report use this one
// table, so a type looks the same live and later, on screen and on paper.

#include <string>

constexpr int TYPE_COLOUR_COUNT = 16;

struct TypeRgb
{
    unsigned char red, green, blue;
};

// By log type code; the viewer lets the settings replace them.
extern const TypeRgb DEFAULT_TYPE_COLOURS[TYPE_COLOUR_COUNT];
// The loudness's momentary sub-values, which have no type code.
constexpr TypeRgb MOMENTARY_COLOUR{64, 128, 255};

// The default colour of a type code; `other` outside the table.
TypeRgb DefaultTypeColour(int type, TypeRgb other);
// The colour for print on white: the screen's colours are made for a black
// background, and one too light to read on white (yellow, cyan, green)
// goes to half its brightness.
TypeRgb PaperColour(TypeRgb screen);
// The contrast of a colour to white, 1 (white) to 21 (black).
double ContrastOnWhite(TypeRgb colour);
// "#rrggbb", for HTML and SVG.
std::string HexColour(TypeRgb colour);
