#pragma once
// Window ids inside a plot frame. They are fixed because owners and tests
// find the children by them; they sit above the toolkit's range and away
// from the viewer's own ids (10000 upwards).

#include <wx/defs.h>

enum PlotId
{
    ID_PLOTVIEW = 12000,
    ID_AXISX = 12001,
    ID_AXISY = 12002,
    ID_HSCROLL = 12003,
    ID_VSCROLL = 12004,
    ID_ZOOMINX = 12007,
    ID_ZOOMOUTX = 12008,
    ID_ZOOMINY = 12009,
    ID_ZOOMOUTY = 12010,
    // Legend menu: "Show" of the curve at position i is ID_LEGEND_MENU + 2i,
    // its "Properties..." ID_LEGEND_MENU + 2i + 1, so the two kinds never
    // collide however many curves a plot holds.
    ID_LEGEND_MENU = 20000,
};

static_assert(static_cast<int>(ID_PLOTVIEW) > static_cast<int>(wxID_HIGHEST));
static_assert(ID_LEGEND_MENU > ID_ZOOMOUTY);

constexpr int LegendShowId(int position) { return ID_LEGEND_MENU + 2 * position; }
constexpr int LegendPropertiesId(int position) { return ID_LEGEND_MENU + 2 * position + 1; }
