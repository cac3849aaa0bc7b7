// One colour table for every place a type is drawn: the paper variant stays
// readable on white and keeps what already was, and the report and the web
// view draw each type in the table's colour.

#include "core/TypeColours.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

double Luminance(TypeRgb c)
{
    auto linear = [](unsigned char v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.red) + 0.7152 * linear(c.green) + 0.0722 * linear(c.blue);
}

bool Same(TypeRgb a, TypeRgb b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

} // namespace

TEST(TypeColours, PaperColoursReadOnWhiteAndKeepTheDarkOnes)
{
    for (int type = 0; type < TYPE_COLOUR_COUNT; ++type)
    {
        const TypeRgb screen = DEFAULT_TYPE_COLOURS[type];
        const TypeRgb paper = PaperColour(screen);
        const double contrast = 1.05 / (Luminance(paper) + 0.05);
        EXPECT_GE(contrast, 3.0) << "type " << type << " " << HexColour(paper);
        if (1.05 / (Luminance(screen) + 0.05) >= 3.0)
            EXPECT_TRUE(Same(paper, screen)) << "type " << type << " " << HexColour(paper);
    }
    // As the viewer has always printed yellow; the cyan and green of the
    // loudness curves alike.
    const struct
    {
        TypeRgb screen;
        const char* paper;
    } cases[] = {
        {{255, 255, 0}, "#808000"}, {{0, 255, 255}, "#008080"}, {{0, 255, 0}, "#008000"},
        {{255, 0, 0}, "#ff0000"},   {{255, 255, 255}, "#808080"}, {{0, 0, 0}, "#000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexColour(PaperColour(c.screen)), c.paper);
}

TEST(TypeColours, OutsideTheTableTheCallerSays)
{
    EXPECT_EQ(HexColour(DefaultTypeColour(4, {1, 2, 3})), "#00ffff");
    EXPECT_EQ(HexColour(DefaultTypeColour(TYPE_COLOUR_COUNT, {1, 2, 3})), "#010203");
    EXPECT_EQ(HexColour(DefaultTypeColour(-1, {255, 255, 255})), "#ffffff");
}
