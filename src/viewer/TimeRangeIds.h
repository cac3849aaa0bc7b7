#pragma once
// Ids of the time-range dialog and of the time picker's parts. Their values
// are fixed: the viewer and the event tables refer to them by number, and
// ids above wxID_HIGHEST cannot collide with the toolkit's own.

#include <wx/defs.h>

#include <algorithm>

constexpr int ID_TIMERANGE_DIALOG = 10029;
constexpr int ID_TIMERANGE_PLOT = 10000;
constexpr int ID_TIMERANGE_START = 10030;
constexpr int ID_TIMERANGE_DURATION = 10031;
constexpr int ID_TIMERANGE_END = 10032;
constexpr int ID_TIMERANGE_END_NOW = 10033;

// Children of every TimePicker; unique only within one picker.
constexpr int ID_TIMEPICKER_TEXT = 12345;
constexpr int ID_TIMEPICKER_SPIN = 12346;

namespace time_range_ids_check {
constexpr int ALL[] = {ID_TIMERANGE_DIALOG, ID_TIMERANGE_PLOT,  ID_TIMERANGE_START, ID_TIMERANGE_DURATION,
                       ID_TIMERANGE_END,    ID_TIMERANGE_END_NOW, ID_TIMEPICKER_TEXT, ID_TIMEPICKER_SPIN};
static_assert(std::ranges::all_of(ALL, [](int id) { return id > wxID_HIGHEST; }));
} // namespace time_range_ids_check
