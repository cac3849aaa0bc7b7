#include "logfile/ValueText.h"

#include <charconv>
#include <cmath>

double ParseValue(std::string_view text)
{
    std::size_t i = 0;
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < text.size() && blank(text[i]))
        ++i;
    // from_chars takes a minus but not a plus sign.
    if (i < text.size() && text[i] == '+')
    {
        ++i;
        if (i < text.size() && text[i] == '-')
            return 0.0;
    }
    double value = 0.0;
    const auto parsed = std::from_chars(text.data() + i, text.data() + text.size(), value);
    // "nan", "inf" and numbers beyond the float range would spoil every
    // figure they enter; they are no readings, like any other text.
    if (parsed.ec != std::errc() || !std::isfinite(float(value)))
        return 0.0;
    return value;
}
