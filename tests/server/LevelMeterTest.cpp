/*
 * Tests how levels become bar lengths on a linear scale from -60 to 0 dB, and how LevelMeter draws
 * its bars, over mark, target line and alarm frame. Drawing goes into a memory bitmap whose pixels
 * are then sampled against the expected colours. Each meter belongs to a parent frame held by a
 * unique_ptr whose deleter calls Destroy, so the meter goes with the frame. SetClient returns
 * whether anything shown changed. Its third argument is the time used for the peak hold.
 */
#include "server/LevelMeter.h"
#include "server/LevelScale.h"

#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace
{

// For -30 dB on 300 px the length is 150, -45 on 200 is 50, and -10 on 301 is 250.83, given as
// 251. -59.9 on 300 is 0.5, given as 1, so lengths round to the nearest pixel. Levels past either
// end are clamped. NaN and widths of zero or below give 0.
TEST(ServerLevelScale, LevelsToBarLengths)
{
    struct Case
    {
        double db;
        int pixels;
        int length;
    };
    const Case cases[] = {
        {-200.0, 300, 0}, // the recorder's "no reading yet"
        {-61.0, 300, 0},  {-60.0, 300, 0},   {-59.9, 300, 1},  {-30.0, 300, 150}, {-45.0, 200, 50},
        {-10.0, 301, 251}, {0.0, 300, 300},  {6.0, 300, 300},  {-30.0, 0, 0},     {-30.0, -5, 0},
        {std::numeric_limits<double>::quiet_NaN(), 300, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LevelBarLength(c.db, c.pixels), c.length) << c.db << " dB on " << c.pixels << " pixels";

    const std::vector<int> ticks{-60, -50, -40, -30, -20, -10, 0};
    // A tick every 10 dB, both ends of the scale included.
    EXPECT_EQ(LevelTicks(), ticks);
}

// Allows 8 in each channel, so small differences from drawing do not fail a probe.
bool Near(const wxColour& a, const wxColour& b)
{
    constexpr int tolerance = 8;
    return std::abs(a.Red() - b.Red()) <= tolerance && std::abs(a.Green() - b.Green()) <= tolerance &&
           std::abs(a.Blue() - b.Blue()) <= tolerance;
}

TEST(ServerLevelMeter, BarsEndWhereTheLevelsSay)
{
    // The meter is a child of this frame, and Destroy on the frame takes it along.
    std::unique_ptr<wxFrame, void (*)(wxFrame*)> parent(new wxFrame(nullptr, wxID_ANY, "meter"),
                                                         [](wxFrame* f) { f->Destroy(); });
    auto* meter = new LevelMeter(parent.get());
    // Peak, loudness, and a QPPM without a reading yet.
    const std::vector<TypeLevel> levels{{0, -30.0f}, {4, -10.0f}, {2, -200.0f}};
    // The first call shows something new; an identical call returns false; a loudness changed by
    // 0.5 dB counts as a change, and so does going back.
    EXPECT_TRUE(meter->SetClient("Studio1", levels));
    EXPECT_FALSE(meter->SetClient("Studio1", levels)) << "nothing changed, nothing to repaint";
    EXPECT_TRUE(meter->SetClient("Studio1", {{0, -30.0f}, {4, -10.5f}, {2, -200.0f}}));
    EXPECT_TRUE(meter->SetClient("Studio1", levels));

    // At least 420 pixels wide, so each bar's width passes the check that it exceeds 200.
    const wxSize size(std::max(420, meter->GetBestSize().x), meter->GetBestSize().y);
    wxBitmap bitmap(size);
    wxMemoryDC dc(bitmap);
    const wxRect rect(size);
    meter->Draw(dc, rect);
    // The bitmap is deselected before converting, so the drawing is complete in the image.
    dc.SelectObject(wxNullBitmap);
    const wxImage image = bitmap.ConvertToImage();
    auto pixel = [&](int x, int y) {
        return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
    };

    struct Probe
    {
        int row;
        int length;
        wxColour colour;
    };
    // Expected lengths come from the same LevelBarLength and BarRect the meter uses. Row 2's
    // reading of -200 draws no bar at all.
    for (const Probe& p : {Probe{0, LevelBarLength(-30.0, meter->BarRect(rect, 0).width), *wxRED},
                           Probe{1, LevelBarLength(-10.0, meter->BarRect(rect, 1).width), wxColour(0, 255, 255)},
                           Probe{2, 0, wxColour()}})
    {
        SCOPED_TRACE(testing::Message() << "row " << p.row);
        const wxRect bar = meter->BarRect(rect, p.row);
        ASSERT_GT(bar.width, 200);
        ASSERT_LE(bar.GetBottom(), size.y - 1);
        // Probes the middle row of the bar, 1 to 2 pixels inside each end of the lit part.
        const int y = bar.y + bar.height / 2;
        if (p.length > 0)
        {
            EXPECT_TRUE(Near(pixel(bar.x + 1, y), p.colour));
            EXPECT_TRUE(Near(pixel(bar.x + p.length - 2, y), p.colour));
        }
        // Past the end of the bar: the unlit track, clear of the tick lines.
        EXPECT_TRUE(Near(pixel(bar.x + p.length + 3, y), LevelMeter::TRACK));
        EXPECT_TRUE(Near(pixel(bar.GetRight() - 2, y), LevelMeter::TRACK));
    }
}

// A level above 0 dB is told apart from one just below it: the value keeps
// its sign and unit, the over mark lights and stays lit with the held peak
// for the hold time; the target line sits on the loudness bar; an alarm
// frames the meter in its colour.
TEST(ServerLevelMeter, PeakHoldOverMarkTargetAndAlarm)
{
    // Positive values keep their plus sign. The unit follows the type: 0 is dBTP, 2 is dBFS, 4 is
    // LUFS. -200 shows as "--".
    EXPECT_EQ(LevelMeter::LevelText(0, 3.5f), "+3.5 dBTP");
    EXPECT_EQ(LevelMeter::LevelText(0, -0.5f), "-0.5 dBTP");
    EXPECT_EQ(LevelMeter::LevelText(2, -12.0f), "-12.0 dBFS");
    EXPECT_EQ(LevelMeter::LevelText(4, -23.0f), "-23.0 LUFS");
    EXPECT_EQ(LevelMeter::LevelText(4, -200.0f), "--");

    std::unique_ptr<wxFrame, void (*)(wxFrame*)> parent(new wxFrame(nullptr, wxID_ANY, "meter"),
                                                         [](wxFrame* f) { f->Destroy(); });
    auto* meter = new LevelMeter(parent.get());
    meter->SetTarget(-23.0);
    EXPECT_TRUE(meter->SetClient("Studio1", {{0, 3.5f}, {4, -40.0f}}, 1000));
    EXPECT_TRUE(meter->IsOver(0));
    // 1,500 after the peak of +3.5, the hold still shows it and the over mark stays lit.
    EXPECT_TRUE(meter->SetClient("Studio1", {{0, -20.0f}, {4, -40.0f}}, 2500));
    EXPECT_FLOAT_EQ(meter->GetHold(0), 3.5f) << "held";
    EXPECT_TRUE(meter->IsOver(0));
    EXPECT_FALSE(meter->SetClient("Studio1", {{0, -20.0f}, {4, -40.0f}}, 2900)) << "nothing changed";
    // The hold releases at 3000, 2,000 after the peak, and the over mark goes out with it.
    EXPECT_TRUE(meter->SetClient("Studio1", {{0, -20.0f}, {4, -40.0f}}, 3000));
    EXPECT_FLOAT_EQ(meter->GetHold(0), -20.0f) << "released after the hold time";
    EXPECT_FALSE(meter->IsOver(0));
    EXPECT_TRUE(meter->SetClient("Studio1", {{0, -0.5f}, {4, -40.0f}}, 3100));
    EXPECT_FALSE(meter->IsOver(0)) << "-0.5 dB is no over";

    auto render = [&] {
        const wxSize size(meter->GetBestSize());
        wxBitmap bitmap(size);
        wxMemoryDC dc(bitmap);
        meter->Draw(dc, wxRect(size));
        dc.SelectObject(wxNullBitmap);
        return bitmap.ConvertToImage();
    };
    auto pixel = [](const wxImage& image, const wxPoint& p) {
        return wxColour(image.GetRed(p.x, p.y), image.GetGreen(p.x, p.y), image.GetBlue(p.x, p.y));
    };
    const wxRect rect(meter->GetBestSize());
    // A point just inside the over mark's rectangle.
    const wxPoint overCentre(meter->OverRect(rect, 0).x + 2, meter->OverRect(rect, 0).y + 1);
    EXPECT_TRUE(Near(pixel(render(), overCentre), LevelMeter::TRACK)) << "unlit at -0.5";
    meter->SetClient("Studio1", {{0, 3.5f}, {4, -40.0f}}, 3200);
    const wxImage over = render();
    EXPECT_TRUE(Near(pixel(over, overCentre), LevelMeter::OVER)) << "lit at +3.5";
    // The target line crosses the unlit part of the loudness bar at -23 LUFS.
    const wxRect loud = meter->BarRect(rect, 1);
    // The loudness is -40, which lights a third of the bar; -23 lies at 37/60 of it. So the target
    // line falls on the unlit track.
    const int x = loud.x + LevelBarLength(-23.0, loud.width);
    int white = 0;
    // Counting target-coloured pixels down the column; more than 2 means a drawn line, not a stray
    // pixel.
    for (int y = loud.y; y < loud.GetBottom(); ++y)
        white += Near(pixel(over, {x, y}), LevelMeter::TARGET);
    EXPECT_GT(white, 2);
    // Before an alarm colour is set, the corner is not red. Afterwards, the frame drawn there
    // takes the colour.
    EXPECT_FALSE(Near(pixel(over, {1, 1}), wxColour(220, 40, 40)));
    meter->SetAlarmColour(wxColour(220, 40, 40));
    EXPECT_TRUE(Near(pixel(render(), {1, 1}), wxColour(220, 40, 40)));
}

} // namespace
