#include "core/ValueFields.h"

#include <charconv>
#include <cmath>

namespace
{

// The shape writers write ("-23.4", "0", "-7.25"), read without from_chars:
// the digits make an exact integer, and dividing it by an exact power of ten
// rounds once to the nearest double, which is what from_chars gives. Anything
// else (an exponent, more digits, no digit before the point) is left to it.
bool ReadPlainDecimal(const char*& p, const char* end, float& value)
{
    static constexpr double POWERS[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    constexpr int MAX_DIGITS = 15;
    const char* q = p;
    const bool negative = q < end && *q == '-';
    q += negative;
    long long n = 0;
    int digits = 0;
    while (q < end && *q >= '0' && *q <= '9' && digits < MAX_DIGITS)
    {
        n = n * 10 + (*q++ - '0');
        ++digits;
    }
    if (digits == 0)
        return false;
    int fraction = 0;
    if (q < end && *q == '.')
    {
        ++q;
        while (q < end && *q >= '0' && *q <= '9' && digits < MAX_DIGITS)
        {
            n = n * 10 + (*q++ - '0');
            ++digits;
            ++fraction;
        }
        if (fraction == 0)
            return false;
    }
    if (q < end && ((*q >= '0' && *q <= '9') || *q == '.' || *q == 'e' || *q == 'E'))
        return false;
    const double v = double(n) / POWERS[fraction];
    value = float(negative ? -v : v);
    p = q;
    return true;
}

// ParseValue on the field that starts at p. Neither the blanks nor a number
// take in a ";", so reading on from p never runs into the next field.
const char* ParseField(const char* p, const char* end, float& value)
{
    // What writers write: no blanks, no plus sign in front.
    const bool plain = p < end && ((*p >= '0' && *p <= '9') || *p == '-');
    if (plain && ReadPlainDecimal(p, end, value))
        return p;
    while (!plain && p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    // from_chars takes a minus but not a plus sign.
    if (!plain && p < end && *p == '+')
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
