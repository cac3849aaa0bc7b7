#pragma once
// The colour of each log type: the viewer's curves, its printed legend and the
// server's level meters use this one table, so a type looks the same live and
// later.

constexpr int TYPE_COLOUR_COUNT = 16;

struct TypeRgb
{
    unsigned char red, green, blue;
};

// By log type code; the viewer lets the settings replace them.
extern const TypeRgb DEFAULT_TYPE_COLOURS[TYPE_COLOUR_COUNT];
