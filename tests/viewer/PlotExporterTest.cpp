// The exporter on its own: given a plot's files, range and picture as a value,
// it writes the files of each kind, and says so when it cannot.

#include "TestFiles.h"
#include "core/CurveListData.h"
#include "core/CurveLoader.h"
#include "logfile/DataLogFile.h"
#include "logfile/LogFixtures.h"
#include "viewer/PlotExporter.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Builds one loaded log file and a small picture per test, so every test starts from the same
// export value and records each error message the exporter reports.
class PlotExporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // PEAK and RMS, one record a second from 08:30:00 to 08:30:59.
        const wxString path = m_logs.File("Studio1_2010-03-01_08-30-00.ldf");
        logtest::LogLayout layout;
        layout.client = "Studio1";
        layout.types = {0, 1};
        logtest::LogRecords records;
        for (int s = 0; s < 60; ++s)
            records.emplace_back(logtest::At(8, 30, s), "-30.0;-20.0");
        logtest::WriteLogFile(path, layout, records);
        DataLogFile file;
        ASSERT_TRUE(file.Open(path, 1));
        ASSERT_EQ(file.ReadHeader(), LOG_OK);
        // The curve data is built from the header, then filled from the records; m_what.files
        // keeps only a raw pointer, so m_data must outlive every export.
        m_data = NewCurveListData(file);
        LoadCurves(*m_data, file);

        m_what.files = {m_data.get()};
        m_what.names.Add("Studio1_2010-03-01_08-30-00.ldf");
        // A real 40 by 20 bitmap, so a PNG can be written; a test replaces it with an empty bitmap
        // to make the PNG step fail.
        m_what.picture = wxBitmap(40, 20, 24);
    }

    PlotExporter Exporter()
    {
        // Each exporter reports through this lambda, so m_errors collects the messages of every
        // export in the test.
        return PlotExporter([this](const wxString& message) { m_errors.push_back(message); });
    }

    TempDir m_logs;
    TempDir m_out;
    std::unique_ptr<CurveListData> m_data;
    PlotExport m_what;
    std::vector<wxString> m_errors;
};

} // namespace

TEST_F(PlotExporterTest, WritesTheKindsAskedForBesideThePath)
{
    struct Case
    {
        const char* path;
        ExportKind kind;
        std::vector<const char*> written;
    };
    // The expectations show that the export's own extension is dropped whatever its case
    // ("picture.JSON" gives "picture.png") and that any other extension stays (".txt" gives
    // "figures.txt.json").
    const Case cases[] = {
        {"day", ExportKind::All, {"day.csv", "day.json", "day.png"}},
        // A range on a half second keeps its point; only our own extension goes.
        {"r_08-30-10.5_08-30-20", ExportKind::Csv, {"r_08-30-10.5_08-30-20.csv"}},
        {"picture.JSON", ExportKind::Png, {"picture.png"}},
        {"figures.txt", ExportKind::Json, {"figures.txt.json"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // A fresh directory per case, so the listing holds only that case's files.
        TempDir out;
        ASSERT_TRUE(Exporter().Write(m_what, out.File(c.path), c.kind));
        wxArrayString files;
        wxDir::GetAllFiles(out.Path(), &files);
        std::vector<wxString> names;
        for (const wxString& f : files)
            names.push_back(wxFileName(f).GetFullName());
        // The listing's order is not fixed; sorting lets it match the expected names, which are
        // given in sorted order.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, std::vector<wxString>(c.written.begin(), c.written.end()));
    }
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(PlotExporterTest, RangeGivenOrWholeDay)
{
    // No range (start >= end): the whole day, here the whole file.
    ASSERT_TRUE(Exporter().Write(m_what, m_out.File("day"), ExportKind::Csv));
    const std::string day = ReadText(m_out.File("day.csv"));
    EXPECT_NE(day.find("\n08:30:00.000,"), std::string::npos) << day.substr(0, 200);
    EXPECT_NE(day.find("\n08:30:59.000,"), std::string::npos);

    // 08:30:10 to 08:30:20 in half seconds.
    m_what.start = 2 * (8 * 3600 + 30 * 60 + 10);
    m_what.end = 2 * (8 * 3600 + 30 * 60 + 20);
    ASSERT_TRUE(Exporter().Write(m_what, m_out.File("range"), ExportKind::Csv));
    const std::string range = ReadText(m_out.File("range.csv"));
    // 08:30:15 lies inside the range, while 08:30:05 and 08:30:25 lie outside it.
    EXPECT_NE(range.find("\n08:30:15.000,"), std::string::npos) << range.substr(0, 200);
    EXPECT_EQ(range.find("\n08:30:05.000,"), std::string::npos);
    EXPECT_EQ(range.find("\n08:30:25.000,"), std::string::npos);
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(PlotExporterTest, FileThatCannotBeWrittenStopsTheExport)
{
    // The first file fails: one message naming it, nothing after it.
    EXPECT_FALSE(Exporter().Write(m_what, m_out.File("missing/dir/x"), ExportKind::All));
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_EQ(m_errors[0], "Could not write " + m_out.File("missing/dir/x.csv") + "!");

    // No picture to write.
    m_errors.clear();
    m_what.picture = wxBitmap();
    EXPECT_FALSE(Exporter().Write(m_what, m_out.File("blank"), ExportKind::All));
    EXPECT_EQ(m_errors, std::vector<wxString>{"Could not write " + m_out.File("blank.png") + "!"});
    // The CSV and JSON files are still written before the PNG fails, so the kinds go CSV, JSON,
    // PNG.
    EXPECT_TRUE(wxFileExists(m_out.File("blank.csv")));
    EXPECT_TRUE(wxFileExists(m_out.File("blank.json")));
}

TEST_F(PlotExporterTest, SuggestedNameAndFilterKinds)
{
    EXPECT_EQ(PlotExporter::SuggestedName("/logs/Studio1_2010-03-01_08-30-00.ldf", 0, 0),
              "Studio1_2010-03-01_08-30-00");
    // 72000 half seconds is 10:00:00 and 21 more is 10:00:10.5; a zero range adds no times, and
    // the directory and ".ldf" are dropped.
    EXPECT_EQ(PlotExporter::SuggestedName("Studio1_2010-03-01_08-30-00.ldf", 2 * 36000, 2 * 36000 + 21),
              "Studio1_2010-03-01_08-30-00_10-00-00_10-00-10.5");
    const ExportKind kinds[] = {ExportKind::All, ExportKind::Csv, ExportKind::Json, ExportKind::Png};
    for (int filter = 0; filter < 4; ++filter)
        EXPECT_EQ(PlotExporter::KindOfFilter(filter), kinds[filter]) << filter;
    // Filter indexes outside 0 to 3 fall back to All.
    EXPECT_EQ(PlotExporter::KindOfFilter(-1), ExportKind::All);
    EXPECT_EQ(PlotExporter::KindOfFilter(4), ExportKind::All);
}
