#include "meter/ValueText.h"

#include <charconv>
#include <cmath>

double LoggedValue(double db)
{
    if (!(db > VALUE_FLOOR)) // NaN and minus infinity too
        return VALUE_FLOOR;
    if (db > VALUE_CEILING)
        return VALUE_CEILING;
    return std::round(db * 10.0) / 10.0;
}

void AppendValueText(std::string& text, double db)
{
    char buffer[16];
    double v = LoggedValue(db);
    // "-0.0" reads the same, but costs a character for nothing.
    if (v == 0.0)
        v = 0.0;
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 1);
    text.append(buffer, r.ptr);
}
