#pragma once
// The level meters' scale: decibels to pixels and the tick marks, kept apart
// from the drawing so that they can be checked without a window.

#include <vector>

constexpr double METER_MIN_DB = -60.0;
constexpr double METER_MAX_DB = 0.0;
constexpr double METER_TICK_DB = 10.0;

// Length in pixels of a bar showing `db` on a scale of `pixels`: nothing at or
// below the bottom (and for "no value", which is far below it), all of it at
// or above 0 dB, linear in dB between.
int LevelBarLength(double db, int pixels);

// The tick levels from the bottom of the scale to 0 dB, every METER_TICK_DB.
std::vector<int> LevelTicks();
