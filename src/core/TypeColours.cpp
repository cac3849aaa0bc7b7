#include "core/TypeColours.h"

#include <cmath>
#include <cstdio>

const TypeRgb DEFAULT_TYPE_COLOURS[TYPE_COLOUR_COUNT] = {
    {255, 0, 0},   {255, 255, 0}, {255, 255, 0}, {0, 255, 0},
    {0, 255, 255}, {255, 0, 255}, {0, 255, 255}, {255, 128, 0},
    {128, 0, 0},   {128, 0, 128}, {0, 128, 128}, {0, 128, 0},
    {0, 0, 128},   {128, 0, 128}, {0, 128, 128}, {128, 64, 0},
};

namespace
{

// Relative luminance of an sRGB colour, 0 (black) to 1 (white).
double Luminance(TypeRgb c)
{
    auto linear = [](unsigned char v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

// A thin line needs this contrast to white to be read: the usual bound for
// graphics.
constexpr double PAPER_CONTRAST = 3.0;

} // namespace

double ContrastOnWhite(TypeRgb c)
{
    return 1.05 / (Luminance(c) + 0.05);
}

TypeRgb DefaultTypeColour(int type, TypeRgb other)
{
    return type >= 0 && type < TYPE_COLOUR_COUNT ? DEFAULT_TYPE_COLOURS[type] : other;
}

TypeRgb PaperColour(TypeRgb c)
{
    if (ContrastOnWhite(c) >= PAPER_CONTRAST)
        return c;
    // Half of full brightness is 128, as the viewer's printout has always
    // printed yellow; that is dark enough for any colour.
    auto half = [](unsigned char v) { return static_cast<unsigned char>((v + 1) / 2); };
    return {half(c.red), half(c.green), half(c.blue)};
}

std::string HexColour(TypeRgb c)
{
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.red, c.green, c.blue);
    return text;
}
