/*
 * Checks ParseValue over a table of texts: it reads the number at the start of the text after
 * leading whitespace. It gives 0 when no number starts there, or when the number is not finite as
 * a float.
 */
#include "logfile/ValueText.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(ParseValue, LeadingNumberOrZero)
{
    struct Case
    {
        std::string text;
        double value;
    };
    // 1e38 lies under the largest float and reads back; 1e39 lies over it and gives 0.
    const Case cases[] = {
        {"-23.4", -23.4},
        {"-23.4   ", -23.4},
        {"  -23.4", -23.4},
        {"\t7", 7.0},
        {"+1.5", 1.5},
        {"+.5", 0.5},
        {"5.", 5.0},
        {"-200.0", -200.0},
        {"1e2", 100.0},
        {"12.5;-3.0", 12.5},
        {"-3.5x", -3.5},
        {"0", 0.0},
        {"-0.0", 0.0},
        {"", 0.0},
        {"   ", 0.0},
        {"abc", 0.0},
        {"-", 0.0},
        {"+", 0.0},
        {"+-1", 0.0},
        {"--1", 0.0},
        {"+ 1", 0.0},
        {";-3.0", 0.0},
        {"1,5", 1.0},
        // Not finite as a float: no reading either.
        {"nan", 0.0},
        {"-nan", 0.0},
        {"inf", 0.0},
        {"-infinity", 0.0},
        {"1e39", 0.0},
        {"-1e39", 0.0},
        {"1e999", 0.0},
        {"1e38", 1e38},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE('"' + c.text + '"');
        EXPECT_DOUBLE_EQ(ParseValue(c.text), c.value);
    }
}

} // namespace
