/*
 * Maps decibels linearly onto bar pixels and lists the ticks: -30 dB on 200 pixels gives 100, and
 * the ticks run from -60 to 0 in steps of 10.
 */
#include "server/LevelScale.h"

#include <cmath>

int LevelBarLength(double db, int pixels)
{
    if (pixels <= 0 || !(db > METER_MIN_DB)) // NaN reads as nothing
        return 0;
    if (db >= METER_MAX_DB)
        return pixels;
    return int(std::lround((db - METER_MIN_DB) / (METER_MAX_DB - METER_MIN_DB) * pixels));
}

std::vector<int> LevelTicks()
{
    std::vector<int> ticks;
    for (double db = METER_MIN_DB; db <= METER_MAX_DB; db += METER_TICK_DB)
        ticks.push_back(int(db));
    return ticks;
}
