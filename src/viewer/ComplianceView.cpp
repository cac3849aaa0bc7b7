/*
 * Turns a delivery profile and a verdict into what the viewer shows: level marks for the plot, a
 * coloured verdict line, a one-line print text and the text of the tolerance band. Every function
 * returns an empty result for the "None" profile, checked through IsNoProfile. Figures are
 * formatted with one decimal through the C locale, and a loudness is written either as LUFS or as
 * LU relative to LU_REFERENCE, following the caller's showAsLUFS. Optional profile figures equal
 * to FIGURE_NO_VALUE are left out of marks and texts.
 */
#include "viewer/ComplianceView.h"

#include "viewer/LoudnessScale.h"

#include <wx/intl.h>

namespace {

// Apart from every curve colour of the plot and from the white marker line.
const wxColour TARGET_COLOUR(200, 140, 255);
// The alpha of 150 lets the curves show through the filled tolerance band.
const wxColour BAND_COLOUR(200, 140, 255, 150);
const wxColour CEILING_COLOUR(255, 110, 110);
const wxColour SHORT_TERM_COLOUR(255, 200, 64);

// The verdict word's colours: pass, fail, and everything else, including no range selected.
const wxColour PASS_COLOUR(96, 255, 96);
const wxColour FAIL_COLOUR(255, 96, 96);
const wxColour NO_DATA_COLOUR(255, 220, 96);

// Built from the code point: a narrow literal would pass through the locale.
const wxString PLUS_MINUS(wxUniChar(0x00B1));

// The offset of the LU unit of the range figures.
constexpr double LU_REFERENCE = -23.0;

// FromCDouble always uses a '.' decimal point, whatever the user's locale.
wxString Number(double value)
{
    return wxString::FromCDouble(value, 1);
}

// A loudness as the range figures show the integrated loudness.
wxString Loudness(double lufs, bool showAsLUFS)
{
    return showAsLUFS ? Number(lufs) + " LUFS" : Number(lufs - LU_REFERENCE) + " LU";
}

// Optional profile figures hold FIGURE_NO_VALUE when the profile does not set them.
bool IsSet(float value)
{
    return value != FIGURE_NO_VALUE;
}

} // namespace

std::vector<LevelMark> ProfileLevelMarks(const LoudnessProfile& profile, bool showAsLUFS)
{
    // Marks come out in this order: the band, the target, the true-peak ceiling, the short-term
    // limit. Only the target is always present.
    std::vector<LevelMark> marks;
    if (IsNoProfile(profile))
        return marks;
    const float target = profile.target;
    // A mark whose low and high levels differ is a band; the band has no label of its own because
    // the target line names the tolerance.
    if (IsSet(profile.tolerance) && profile.tolerance > 0.0f)
        marks.push_back({target - profile.tolerance, target + profile.tolerance, BAND_COLOUR,
                         wxPENSTYLE_SOLID, wxString()});
    marks.push_back({target, target, TARGET_COLOUR, wxPENSTYLE_LONG_DASH,
                     wxString::FromUTF8(profile.name) + " " + Loudness(target, showAsLUFS) + " " + PLUS_MINUS +
                         Number(profile.tolerance) + " LU"});
    if (IsSet(profile.maxTruePeak))
        marks.push_back({profile.maxTruePeak, profile.maxTruePeak, CEILING_COLOUR, wxPENSTYLE_SHORT_DASH,
                         "TP max " + Number(profile.maxTruePeak) + " dBTP"});
    if (IsSet(profile.maxShortTerm))
        marks.push_back({profile.maxShortTerm, profile.maxShortTerm, SHORT_TERM_COLOUR, wxPENSTYLE_DOT_DASH,
                         "Short-term max " + Loudness(profile.maxShortTerm, showAsLUFS)});
    return marks;
}

// Returns a default VerdictLine, with kind None and empty texts, for the "None" profile.
VerdictLine DescribeVerdict(const Verdict& verdict, const LoudnessProfile& profile, bool rangeSelected)
{
    VerdictLine line;
    if (IsNoProfile(profile))
        return line;
    const wxString name = wxString::FromUTF8(profile.name);
    // Without a range the verdict passed in is ignored and the line says NoData.
    if (!rangeSelected)
    {
        line.kind = VerdictKind::NoData;
        line.word = VerdictWord(VerdictKind::NoData);
        line.colour = NO_DATA_COLOUR;
        line.text = name + ": " + _("no time range selected.");
        return line;
    }
    line.kind = verdict.kind;
    line.word = VerdictWord(verdict.kind);
    switch (verdict.kind)
    {
    case VerdictKind::Pass:
    {
        // A pass is explained from the profile's own limits, not from verdict.reasons, and the
        // target is written in LUFS whatever the display unit.
        line.colour = PASS_COLOUR;
        wxString why = wxString::Format(_("integrated loudness within %s LUFS %s%s LU"), Number(profile.target),
                                        PLUS_MINUS, Number(profile.tolerance));
        if (IsSet(profile.maxTruePeak))
            why += wxString::Format(_(", true peak at most %s dBTP"), Number(profile.maxTruePeak));
        if (IsSet(profile.maxShortTerm))
            why += wxString::Format(_(", short-term loudness at most %s LUFS"), Number(profile.maxShortTerm));
        line.text = name + ": " + why + ".";
        return line;
    }
    // Fail and every other kind list the core's reasons after the profile name, each one preceded
    // by a space.
    case VerdictKind::Fail:
        line.colour = FAIL_COLOUR;
        break;
    default:
        line.colour = NO_DATA_COLOUR;
        break;
    }
    line.text = name + ":";
    for (const std::string& reason : verdict.reasons)
        line.text += " " + wxString::FromUTF8(reason);
    return line;
}

wxString VerdictPrintText(const VerdictLine& line, const LoudnessProfile& profile)
{
    if (IsNoProfile(profile))
        return wxString();
    // An empty verdict word is printed as "-".
    wxString text = _("Profile: ") + wxString::FromUTF8(profile.name) + "; " + _("verdict: ") +
                    (line.word.empty() ? wxString("-") : line.word) + ".";
    // The line starts with the profile's name, which the print names already;
    // the reason is a sentence of its own.
    wxString why = line.text.AfterFirst(':').Trim(false);
    if (!why.empty())
        text += " " + why.Left(1).Upper() + why.Mid(1);
    return text;
}

wxString BandText(const LoudnessProfile& profile, bool showAsLUFS)
{
    // No band text when the tolerance is unset, zero or negative, which is the same test
    // ProfileLevelMarks uses for drawing the band.
    if (IsNoProfile(profile) || !IsSet(profile.tolerance) || profile.tolerance <= 0.0f)
        return wxString();
    const double low = profile.target - profile.tolerance;
    const double high = profile.target + profile.tolerance;
    if (showAsLUFS)
        return Number(low) + " " + _("to") + " " + Number(high) + " LUFS";
    // Target -23 and tolerance 1 give "-1.0 to 1.0 LU"; with showAsLUFS they give "-24.0 to -22.0
    // LUFS".
    return Number(low - LU_REFERENCE) + " " + _("to") + " " + Number(high - LU_REFERENCE) + " LU";
}
