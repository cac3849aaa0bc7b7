/*
 * The Curve constructor stores the sample array pointers and settings as given, without copying
 * the samples.
 */
#include "plot/PlotData.h"

Curve::Curve(int count, int* xValues, float* yValues, const wxString& name,
             const wxColour& colour, int xScale, int group)
    : m_count(count),
      m_yValues(yValues),
      m_xValues(xValues),
      m_colour(colour),
      m_name(name),
      m_xScale(xScale),
      m_group(group)
{
}
