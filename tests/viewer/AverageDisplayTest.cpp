/*
 * Checks the average display's list items and the widget that stacks them. Items are made of each
 * kind with their labels, units, colour and line count. The texts for values and units, the
 * setters that look items up by kind, the LU or LUFS unit and the size the widget asks for come
 * next. Last, drawings made into a memory bitmap are checked by sampling pixel colours. The
 * fixture's frame is the display's parent, so the display and any extra display made in a test go
 * when the frame is deleted.
 */
#include "viewer/AverageDisplay.h"

#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/image.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{

struct FrameDeleter
{
    // Deleting a wxWidgets window also deletes its children, so the display is never deleted on
    // its own.
    void operator()(wxFrame* frame) const { delete frame; }
};

class AverageDisplayTest : public testing::Test
{
protected:
    std::unique_ptr<wxFrame, FrameDeleter> frame{new wxFrame(nullptr, wxID_ANY, "average display")};
    // Declared after frame, so the frame already exists when the display is created as its child.
    AverageDisplay* display = new AverageDisplay(frame.get(), 10000, wxDefaultPosition, wxSize(70, 150),
                                                 wxArrayString(), wxBORDER_STATIC);

    // The display drawn into a bitmap of the given size.
    wxImage Render(int width, int height) const
    {
        wxBitmap bitmap(width, height, 24);
        {
            // The DC is closed at the end of this scope, so the bitmap is no longer selected into
            // it when it is converted below.
            wxMemoryDC dc(bitmap);
            dc.SetBackground(*wxWHITE_BRUSH);
            dc.Clear();
            display->Draw(dc, wxRect(0, 0, width, height));
        }
        return bitmap.ConvertToImage();
    }
};

bool IsBlack(const wxImage& image, int x, int y)
{
    // A margin of 16 per channel lets smoothed edges still count as black.
    return image.GetRed(x, y) < 16 && image.GetGreen(x, y) < 16 && image.GetBlue(x, y) < 16;
}

bool IsSeparatorGrey(const wxImage& image, int x, int y)
{
    const int r = image.GetRed(x, y), g = image.GetGreen(x, y), b = image.GetBlue(x, y);
    // Only an even grey strictly between 150 and 230 counts, which leaves out the white
    // background, black and every coloured pixel.
    return r > 150 && r < 230 && r == g && g == b;
}

// Pixels in the rows [top, bottom) that are near the given colour.
int CountNear(const wxImage& image, int top, int bottom, const wxColour& colour)
{
    // A pixel counts when each channel is within 40 of the colour's channel.
    int count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (std::abs(image.GetRed(x, y) - colour.Red()) < 40 &&
                std::abs(image.GetGreen(x, y) - colour.Green()) < 40 &&
                std::abs(image.GetBlue(x, y) - colour.Blue()) < 40)
                ++count;
    return count;
}

TEST(AvListItem, NewItemsOfEachKind)
{
    struct Case
    {
        int kind;
        int lines;
        const char* labels[3];
        const char* units[3];
        wxColour colour;
    };
    const Case cases[] = {
        {TpMax, 1, {"TP max"}, {" dbFS"}, wxColour(255, 0, 0)},
        {QppmMax, 1, {"QPPM max"}, {" dbFS"}, wxColour(255, 255, 0)},
        {ItuNoGate, 3, {"ITU (no gate)", "EBU-I", "LRA"}, {" LKFS", " LU", " LU"}, wxColour(0, 255, 255)},
        {Irt, 1, {"IRT"}, {" dbFS"}, wxColour(0, 255, 255)},
        {RangeTimes, 3, {"Start:", "End:", "Length:"}, {"", "", ""}, wxColour(0, 192, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind);
        const AvListItem item(c.kind, false);
        EXPECT_EQ(item.lineCount, c.lines);
        EXPECT_EQ(item.colour, c.colour);
        for (int i = 0; i < c.lines; ++i)
        {
            EXPECT_EQ(item.label[i], c.labels[i]);
            EXPECT_EQ(AvUnitText(item, i), c.units[i]);
            // New items show "--:--:--" for range times and "0.0" for every other kind, before any
            // value is set.
            EXPECT_EQ(AvValueText(item, i), item.kind == RangeTimes ? "--:--:--" : "0.0");
        }
        // Lines past the kind's line count stay empty, with value 0.
        for (int i = c.lines; i < AV_MAX_LINES; ++i)
        {
            EXPECT_TRUE(item.label[i].empty());
            EXPECT_TRUE(item.text[i].empty());
            EXPECT_EQ(item.value[i], 0.0f);
        }
    }
}

TEST(AvListItem, ValueText)
{
    struct Case
    {
        float value;
        const char* text;
    };
    // One decimal for each value: -0.04 keeps its sign as "-0.0", 12.25 comes out as "12.2",
    // NO_VALUE is shown as dashes, and a large value is printed in full.
    const Case cases[] = {
        {-23.04f, "-23.0"}, {5.0f, "5.0"},     {0.0f, "0.0"},   {-0.04f, "-0.0"},
        {-96.96f, "-97.0"}, {12.25f, "12.2"}, {NO_VALUE, "---"}, {12345677.0f, "12345677.0"},
    };
    AvListItem item(TpMax, false);
    for (const Case& c : cases)
    {
        item.value[0] = c.value;
        EXPECT_EQ(AvValueText(item, 0), c.text) << c.value;
        EXPECT_EQ(AvUnitText(item, 0), " dbFS") << "the unit stays after any value";
    }
}

TEST_F(AverageDisplayTest, SettersReachTheFirstItemOfTheKind)
{
    EXPECT_EQ(display->AddItem(TpMax), 0);
    EXPECT_EQ(display->AddItem(RangeTimes), 1);
    EXPECT_EQ(display->AddItem(TpMax), 2);

    // Both the first and the third items are TpMax; only the first of them takes the value.
    display->SetValue(TpMax, -1.5f, 0);
    display->SetText(RangeTimes, "01:02:03", 1);
    display->SetValue(QppmMax, 7.0f, 0); // no such item: nothing changes
    display->SetText(Irt, "x", 0);

    EXPECT_EQ(AvValueText(display->GetItem(0), 0), "-1.5");
    EXPECT_EQ(AvValueText(display->GetItem(2), 0), "0.0");
    EXPECT_EQ(AvValueText(display->GetItem(1), 0), "--:--:--");
    EXPECT_EQ(AvValueText(display->GetItem(1), 1), "01:02:03");
    EXPECT_EQ(AvUnitText(display->GetItem(1), 1), "");

    // After clearing, item indexes start again from 0.
    display->ClearItems();
    EXPECT_EQ(display->GetItemCount(), 0u);
    EXPECT_EQ(display->AddItem(Irt), 0);
}

TEST_F(AverageDisplayTest, LoudnessUnitIsFixedWhenTheItemIsAdded)
{
    display->AddItem(ItuNoGate);
    display->m_showAsLUFS = true;
    display->AddItem(ItuNoGate);
    EXPECT_EQ(display->GetItem(0).text[1], " LU");
    EXPECT_EQ(display->GetItem(1).text[1], " LUFS");

    // The viewer's way to bring a changed setting to items already shown.
    display->SetShowAsLUFS(false);
    EXPECT_EQ(display->GetItem(0).text[1], " LU");
    EXPECT_EQ(display->GetItem(1).text[1], " LU");
    EXPECT_FALSE(display->m_showAsLUFS);
    display->SetShowAsLUFS(true);
    EXPECT_EQ(display->GetItem(0).text[1], " LUFS");
    EXPECT_EQ(display->GetItem(0).text[0], " LKFS");
    EXPECT_EQ(display->GetItem(0).text[2], " LU");
}

TEST_F(AverageDisplayTest, BestSizeAndLineHeight)
{
    // The viewer's 70 x 150 is a minimum size; without one the display asks for 70 x 100.
    const auto* unsized = new AverageDisplay(frame.get(), wxID_ANY);
    EXPECT_EQ(unsized->GetBestSize(), wxSize(70, 100));
    EXPECT_EQ(display->GetBackgroundStyle(), wxBG_STYLE_CUSTOM);
    // Two lines of text per display line: label above the larger value.
    const int valueHeight = display->GetTextExtent("ABC").y;
    // The bounds between one and four text heights allow for fonts of any size.
    EXPECT_GT(display->GetLineHeight(), valueHeight);
    EXPECT_LT(display->GetLineHeight(), 4 * valueHeight);
}

TEST_F(AverageDisplayTest, EmptyDisplayIsBlack)
{
    const wxImage image = Render(70, 100);
    // Samples every 7th row and every 5th column.
    for (int y = 0; y < 100; y += 7)
        for (int x = 0; x < 70; x += 5)
            ASSERT_TRUE(IsBlack(image, x, y)) << x << "," << y;
}

TEST_F(AverageDisplayTest, ItemsStackWithASeparatorOnTheirLastRow)
{
    display->AddItem(TpMax);
    display->AddItem(QppmMax);
    display->AddItem(Irt);
    display->AddItem(RangeTimes);
    // The items have 1, 1, 1 and 3 lines, so together they are 6 line heights tall.
    const int h = display->GetLineHeight();
    int total = 0;
    for (size_t n = 0; n < display->GetItemCount(); ++n)
        total += display->OnMeasureItem(n);
    EXPECT_EQ(total, 6 * h);

    const int width = 200;
    const wxImage image = Render(width, 8 * h);
    const int x = width - 3; // right of any text
    for (int row : {1, 2, 3, 6})
        EXPECT_TRUE(IsSeparatorGrey(image, x, row * h - 1)) << "separator after line " << row;
    // The rows at 4h-1 and 5h-1 lie inside the three-line item, where no separator is drawn, and
    // 6h and 7h lie below the last item.
    for (int y : {0, h - 2, 4 * h - 1, 5 * h - 1, 6 * h, 7 * h})
        EXPECT_TRUE(IsBlack(image, x, y)) << "row " << y;

    // Values in the item's colour: red in the first block, green in the last.
    EXPECT_GT(CountNear(image, 0, h - 1, wxColour(255, 0, 0)), 10);
    EXPECT_EQ(CountNear(image, h, 3 * h, wxColour(255, 0, 0)), 0);
    EXPECT_GT(CountNear(image, 3 * h, 6 * h - 1, wxColour(0, 192, 0)), 30);
}

TEST_F(AverageDisplayTest, NoValueAndNumbersDrawDifferently)
{
    display->AddItem(TpMax);
    const int h = display->GetLineHeight();
    const wxColour red(255, 0, 0);
    display->SetValue(TpMax, NO_VALUE, 0);
    // Counted in the item's red, so "---" and "-23.0" can be compared by how many pixels they
    // cover.
    const int dashes = CountNear(Render(200, h), 0, h, red);
    display->SetValue(TpMax, -23.04f, 0);
    const int number = CountNear(Render(200, h), 0, h, red);
    EXPECT_GT(dashes, 0);
    EXPECT_GT(number, dashes) << "\"-23.0\" covers more pixels than \"---\"";
}

} // namespace
