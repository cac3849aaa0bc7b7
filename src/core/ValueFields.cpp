#include "core/ValueFields.h"

#include <charconv>
#include <cmath>

namespace
{

// ParseValue on the field that starts at p. Neither the blanks nor a number
// take in a ";", so reading on from p never runs into the next field.
const char* ParseField(const char* p, const char* end, float& value)
{
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    // from_chars takes a minus but not a plus sign.
    if (p < end && *p == '+')
    {
        ++p;
        if (p < end && *p == '-')
        {
            value = 0.0f;
            return p;
        }
    }
    double v = 0.0;
    const auto parsed = std::from_chars(p, end, v);
    if (parsed.ec != std::errc())
    {
        value = 0.0f;
        return p;
    }
    value = float(v);
    if (!std::isfinite(value))
        value = 0.0f;
    return parsed.ptr;
}

} // namespace

int ReadFieldValues(std::string_view text, float* values, int count)
{
    const char* p = text.data();
    const char* const end = p + text.size();
    for (int i = 0; i < count; ++i)
    {
        p = ParseField(p, end, values[i]);
        if (p < end && *p == ';')
        {
            ++p;
            continue;
        }
        while (p < end && *p != ';')
            ++p;
        if (p == end)
        {
            for (int rest = i + 1; rest < count; ++rest)
                values[rest] = values[0];
            return i + 1;
        }
        ++p;
    }
    return count;
}
