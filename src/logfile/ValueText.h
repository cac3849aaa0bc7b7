#pragma once
// Reading the numbers of a record's value text. Independent of the user's
// locale: the text always uses a point as decimal separator.

#include <string_view>

// The leading decimal number of `text` (leading blanks and a sign allowed,
// anything after the number ignored); 0 when the text does not start with one
// or its number is not finite as a float ("nan", "inf", "1e39").
double ParseValue(std::string_view text);
