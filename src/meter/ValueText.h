#pragma once
// The value text of a meter reading: "%.1f" with a point whatever the locale,
// held between a floor and a ceiling so that it never takes more than the
// five characters the log file's record size allows for it.

#include <string>

// Silence (a loudness of minus infinity, a peak of zero) and anything quieter
// reads as the floor: well below the absolute gate of -70 LUFS and below the
// lowest level the range figures count (-96.9), so silence never counts.
constexpr double VALUE_FLOOR = -99.9;
constexpr double VALUE_CEILING = 99.9;

// The level as it is logged: rounded to 0.1 dB and held in the bounds; a
// value that is not a number reads as the floor.
double LoggedValue(double db);
// Appends the value text of `db` (at most 5 characters).
void AppendValueText(std::string& text, double db);
