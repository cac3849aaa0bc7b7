#pragma once
// What the view draws of one curve: the samples of the visible part plus one
// on either side, and when they outnumber the pixel columns, each column
// reduced to its first, lowest, highest and last row ("M4"). With a 1-pixel
// pen the reduced shape covers exactly the pixels of the full polyline and
// keeps every peak.

#include "plot/PlotData.h"
#include "plot/PlotMath.h"

#include <bit>
#include <cstdint>
#include <vector>

// One pixel column of a reduced curve; rows are canvas pixels, low <= high.
struct ColumnSpan
{
    int x = 0;
    int first = 0;
    int low = 0;
    int high = 0;
    int last = 0;
};

// Rows of values already mapped while building one shape. Logged levels
// are texts with one decimal, so a day's curve holds few distinct values and
// most of the logarithms of the level scale need not be taken again.
class RowMemo
{
public:
    void Start();
    template <class Map>
    int Row(float value, int& piece, Map map);

private:
    struct Entry
    {
        std::uint32_t key = 0;
        std::uint32_t stamp = 0;
        int row = 0;
        int piece = 0;
    };
    static constexpr int BITS = 12;
    std::vector<Entry> m_entries;
    std::uint32_t m_stamp = 0;
};

template <class Map>
int RowMemo::Row(float value, int& piece, Map map)
{
    const auto key = std::bit_cast<std::uint32_t>(value);
    Entry& e = m_entries[(key * 2654435761u) >> (32 - BITS)];
    if (e.stamp != m_stamp || e.key != key) {
        e.key = key;
        e.stamp = m_stamp;
        e.row = map(value, e.piece);
    }
    piece = e.piece;
    return e.row;
}

struct CurveShape
{
    bool reduced = false;
    PointList points;                // not reduced: the polyline
    std::vector<ColumnSpan> columns; // reduced: one entry per column, left to right
    RowMemo memo;                    // scratch of BuildCurveShape

    void Clear()
    {
        reduced = false;
        points.clear();
        columns.clear();
    }
};

struct CurveView
{
    XMapping x;
    YMapping y;
    bool dBValues = false; // map 20 log10 |v| instead of v
    int scrollX = 0;       // visible part: canvas x in (scrollX, scrollX + clientW)
    int clientW = 0;
};

// Every drawn sample as a point, visiting each sample in turn. Handles any
// sample order; the reference for BuildCurveShape.
void VisiblePoints(const Curve& curve, const CurveView& view, PointList& out);

// The same picture for samples in ascending horizontal order, finding the
// visible part by binary search and reducing it when it holds more samples
// than the client is wide.
void BuildCurveShape(const Curve& curve, const CurveView& view, CurveShape& out);

// A reduced shape as one polyline (first, low, high, last per column), for
// device contexts that cannot draw it as spans.
void ShapeToPolyline(const CurveShape& shape, PointList& out);
