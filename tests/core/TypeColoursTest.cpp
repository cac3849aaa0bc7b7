// The colour table's paper variant: readable on white, and what already was
// kept as it is.

#include "core/TypeColours.h"

#include <gtest/gtest.h>

namespace
{

// Compares the three channels one by one, for use by the EXPECT_TRUE below.
bool Same(TypeRgb a, TypeRgb b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

} // namespace

TEST(TypeColours, PaperColoursReadOnWhiteAndKeepTheDarkOnes)
{
    // Every table colour's paper variant must reach contrast 3.0 on white. A screen colour that
    // already reaches it must come back unchanged.
    for (int type = 0; type < TYPE_COLOUR_COUNT; ++type)
    {
        const TypeRgb screen = DEFAULT_TYPE_COLOURS[type];
        const TypeRgb paper = PaperColour(screen);
        EXPECT_GE(ContrastOnWhite(paper), 3.0) << "type " << type << " " << HexColour(paper);
        if (ContrastOnWhite(screen) >= 3.0)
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
    // Yellow, cyan, green and white come back at half strength, while red (contrast 4.0) and black
    // pass through as they are.
    for (const auto& c : cases)
        EXPECT_EQ(HexColour(PaperColour(c.screen)), c.paper);
}

TEST(TypeColours, ContrastIsTheUsualMeasure)
{
    // White against white gives 1 and black gives the maximum, 21. The 0.01 tolerance covers the
    // rounded values for blue and grey.
    const struct
    {
        TypeRgb colour;
        double contrast;
    } cases[] = {{{255, 255, 255}, 1.0}, {{0, 0, 0}, 21.0}, {{255, 0, 0}, 4.0}, {{0, 0, 255}, 8.59},
                 {{128, 128, 128}, 3.95}};
    for (const auto& c : cases)
        EXPECT_NEAR(ContrastOnWhite(c.colour), c.contrast, 0.01) << HexColour(c.colour);
}

TEST(TypeColours, OutsideTheTableTheCallerSays)
{
    // Index 4 lies in the table, so the fallback is ignored. An index of TYPE_COLOUR_COUNT or -1
    // returns the fallback unchanged.
    EXPECT_EQ(HexColour(DefaultTypeColour(4, {1, 2, 3})), "#00ffff");
    EXPECT_EQ(HexColour(DefaultTypeColour(TYPE_COLOUR_COUNT, {1, 2, 3})), "#010203");
    EXPECT_EQ(HexColour(DefaultTypeColour(-1, {255, 255, 255})), "#ffffff");
}
