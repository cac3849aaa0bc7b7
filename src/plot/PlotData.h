#pragma once
// The records of the plot component: curves, axis descriptions and the point
// list the view builds while drawing. Plain data; the windows interpret them.

#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/pen.h>
#include <wx/string.h>

#include <cstddef>
#include <memory>
#include <vector>

// One plotted series. The sample arrays belong to whoever added the curve:
// deleting a curve never frees them.
class Curve
{
public:
    Curve(int count, int* xValues, float* yValues, const wxString& name, const wxColour& colour,
          int xScale, int group);
    virtual ~Curve() = default;

    Curve(const Curve&) = delete;
    Curve& operator=(const Curve&) = delete;

    // Horizontal position of sample i before any range check; wide enough
    // that a large scale cannot overflow.
    long long XAt(int i) const { return static_cast<long long>(m_xValues[i]) * (m_xScale ? m_xScale : 1); }

    bool m_visible = true;
    int m_count = 0;
    float* m_yValues = nullptr;
    int* m_xValues = nullptr;
    wxColour m_colour{0, 0, 0};
    wxString m_name;
    int m_xScale = 0;
    wxRect m_legendRect;
    int m_group = -1;
};

// A list that owns its elements, in insertion order.
template <class T>
class PtrList
{
public:
    using Items = std::vector<std::unique_ptr<T>>;

    T* Append(std::unique_ptr<T> item)
    {
        m_items.push_back(std::move(item));
        return m_items.back().get();
    }
    T* Item(std::size_t i) const { return i < m_items.size() ? m_items[i].get() : nullptr; }
    std::size_t GetCount() const { return m_items.size(); }
    bool IsEmpty() const { return m_items.empty(); }

    // Position of item, or -1 when it is not in the list.
    int IndexOf(const T* item) const
    {
        for (std::size_t i = 0; i < m_items.size(); ++i)
            if (m_items[i].get() == item)
                return static_cast<int>(i);
        return -1;
    }
    // Deletes item and its node; false when it is not in the list.
    bool Delete(const T* item)
    {
        const int i = IndexOf(item);
        if (i < 0)
            return false;
        m_items.erase(m_items.begin() + i);
        return true;
    }
    void Clear() { m_items.clear(); }

    // Iteration yields the elements themselves (T*), first to last.
    class const_iterator
    {
    public:
        explicit const_iterator(typename Items::const_iterator it) : m_it(it) {}
        T* operator*() const { return m_it->get(); }
        const_iterator& operator++()
        {
            ++m_it;
            return *this;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        typename Items::const_iterator m_it;
    };
    const_iterator begin() const { return const_iterator(m_items.begin()); }
    const_iterator end() const { return const_iterator(m_items.end()); }

private:
    Items m_items;
};

using CurveList = PtrList<Curve>;

// One labelled tick of the vertical axis.
struct Tic
{
    double m_value = 0.0;
    wxString m_label;
};

using TicList = PtrList<Tic>;

// One axis: an integer range (horizontal) or a floating-point range
// (vertical); a setter writes one pair and leaves the other as it was.
struct AxisRange
{
    bool m_isFloat = false;
    double m_fMin = 0.0;
    double m_fMax = 0.0;
    int m_iMin = 0;
    int m_iMax = 0;
    TicList m_labelTics;
    bool m_log = false;
};

// A band between two values of the vertical axis, or a line where both are
// equal, drawn behind the curves so that they stay readable over it. A line's
// label sits above its right end, in the visible part of the plot.
struct LevelMark
{
    float from = 0.0f;
    float to = 0.0f;
    // A band's colour is best given some transparency: it lies over the grid
    // and the selected range.
    wxColour colour;
    wxPenStyle style = wxPENSTYLE_SOLID;
    wxString label;
};

// A span of the horizontal axis (both ends included), marked along the bottom
// of the data area over the curves. Any span is at least a few pixels wide,
// so that the marks still show with the whole axis in view.
struct SpanMark
{
    int from = 0;
    int to = 0;
};

// The points of one curve on their way to the device context.
using PointList = std::vector<wxPoint>;
