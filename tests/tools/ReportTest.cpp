// ldftool report on a small log directory written with the project's writer:
// rows per client and hour in every format, and the HTML page in a browser.

#include "LdfTool.h"
#include "MiniJson.h"
#include "core/Compliance.h"
#include "TestFiles.h"
#include "ToolRun.h"
#include "logfile/LogFixtures.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <wx/filename.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace
{

using namespace logtest;

// Runs the report command with args placed after it, through the RunTool overload that takes the
// command separately.
ToolRun Report(std::vector<std::string> args)
{
    return RunTool("report", std::move(args));
}

wxString Values(double level)
{
    // Five copies of level with one decimal, joined by ';': Values(-3.0) gives
    // -3.0;-3.0;-3.0;-3.0;-3.0.
    wxString text;
    for (int i = 0; i < 5; ++i)
        text << (i ? ";" : "") << wxString::Format("%.1f", level);
    return text;
}

// A sub-value file of PEAK and LOUDNESS, a record a second from `h:m:s`.
void WriteClient(const wxString& dir, const wxString& client, int h, int m, int s, int records, double peak,
                 double loudness, int day = 1)
{
    LogLayout layout;
    layout.client = client;
    layout.start = wxDateTime(wxDateTime::wxDateTime_t(day), wxDateTime::Mar, 2010, h, m, s);
    // Five values per type and two types, so each record's text below holds ten values, the peaks
    // first.
    layout.valuesPerType = 5;
    LogRecords list;
    for (int r = 0; r < records; ++r)
        list.push_back({At(h, m, s + r), Values(peak) + ";" + Values(loudness)});
    // The name is built from client and start as Client_YYYY-MM-DD_HH-MM-SS.ldf, the form the
    // tests below expect in the report's file lists.
    WriteLogFile(wxFileName(dir, layout.start.Format(client + "_%Y-%m-%d_%H-%M-%S.ldf")).GetFullPath(), layout, list);
}

// StudioA: within the band at 09:30, too loud with a true-peak over at
// 11:15 (a second file); StudioB: within the band at 06:00:10. A file of the
// next day and a file of another kind stay out.
void WriteDay(const wxString& dir)
{
    WriteClient(dir, "StudioA", 9, 30, 0, 2, -3.0, -23.0);
    WriteClient(dir, "StudioA", 11, 15, 0, 2, -0.5, -18.0);
    WriteClient(dir, "StudioB", 6, 0, 10, 3, -6.0, -23.0);
    // Day 2 gives StudioA a file of 2 March, which a report of 1 March must leave out even though
    // the client matches.
    WriteClient(dir, "StudioA", 9, 0, 0, 2, -0.5, -10.0, 2);
    // Carries the date in its name but is no .ldf file.
    WriteBytes(wxFileName(dir, "notes_2010-03-01.txt").GetFullPath(), {'x'});
}

double PowerMean(double a, double b)
{
    // Energy mean of two levels: PowerMean(-23, -18) = 10 log10((10^-2.3 + 10^-1.8) / 2) = 10
    // log10(0.01043), about -19.82, the -19.8 LUFS of the markdown summary.
    return 10.0 * std::log10((std::pow(10.0, a / 10.0) + std::pow(10.0, b / 10.0)) / 2.0);
}

// Fields of one CSV line, quotes honoured.
std::vector<std::string> CsvFields(const std::string& line)
{
    // Starts with one empty field, so an empty line gives one field and a trailing comma gives an
    // empty last field. For example, a,"b,""c""" gives a and b,"c": the comma inside the quotes
    // stays, and each doubled quote inside becomes one.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i)
    {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
            fields.back() += line[++i];
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each newline, and a final newline adds no empty line, so the count equals the
    // number of rows in the output.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// While it lives, this thread reads what the permissions let it read, as an
// ordinary user does, also when the tests run as root.
class WithoutFileAccessOverride
{
public:
    WithoutFileAccessOverride()
    {
        // Version 3 of the capability interface passes two 32-bit data words, hence the
        // two-element arrays; the zeroed pid in the header means the calling thread.
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_ok = syscall(SYS_capget, &m_header, m_saved) == 0;
        if (!m_ok)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        // Both capabilities are numbered below 32, so they sit in word 0; clearing them only from
        // the effective set leaves the permitted set able to restore them later.
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_ok = syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~WithoutFileAccessOverride()
    {
        // Restores the saved sets only when lowering succeeded, so a failed constructor leaves
        // nothing to undo.
        if (m_ok)
            syscall(SYS_capset, &m_header, m_saved);
    }
    bool Ok() const { return m_ok; }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_ok = false;
};

} // namespace

TEST(LdfToolReport, JsonRowsPerClientAndHour)
{
    TempDir dir;
    WriteDay(dir.Path());
    const ToolRun r = Report({dir.Path().utf8_string(), "--date", "2010-03-01", "--hourly", "--profile", "ebu-r128",
                              "--format", "json"});
    // Exit 3: the profile's verdict fails for StudioA's day and for its 11:00 hour.
    EXPECT_EQ(r.status, 3) << r.err;
    const minijson::Value v = minijson::Parse(r.out);
    EXPECT_EQ(v["date"].text, "2010-03-01");
    EXPECT_EQ(v["profile"]["key"].text, "ebu-r128");
    const auto& clients = v["clients"].items;
    ASSERT_EQ(clients.size(), 2u);

    const minijson::Value& a = clients[0];
    EXPECT_EQ(a["client"].text, "StudioA");
    ASSERT_EQ(a["files"].items.size(), 2u);
    EXPECT_EQ(a["files"][0].text, "StudioA_2010-03-01_09-30-00.ldf");
    EXPECT_EQ(a["files"][1].text, "StudioA_2010-03-01_11-15-00.ldf");
    EXPECT_EQ(a["first_record"].text, "09:29:59.200");
    EXPECT_EQ(a["last_record"].text, "11:15:01.000");
    // The two files laid over each other: ten values of -23 and ten of -18.
    const minijson::Value& day = a["day"];
    EXPECT_EQ(day["start"].text, "00:00:00");
    EXPECT_EQ(day["end"].text, "24:00:00");
    EXPECT_NEAR(day["integrated"].number, PowerMean(-23, -18), 1e-4);
    EXPECT_DOUBLE_EQ(day["tp_max"].number, -0.5);
    // The 11:15 file's two one-second records, both at peak -0.5, make one over lasting 2 s.
    EXPECT_EQ(day["overs"].number, 1);
    EXPECT_DOUBLE_EQ(day["overs_seconds"].number, 2.0);
    EXPECT_EQ(day["verdict"].text, "out of tolerance");
    EXPECT_EQ(day["reasons"].items.size(), 2u);
    const auto& hours = a["hours"].items;
    // Hour rows appear only where records lie: 09:00 and 11:00 for StudioA, and none for the empty
    // 10:00 hour.
    ASSERT_EQ(hours.size(), 2u);
    EXPECT_EQ(hours[0]["start"].text, "09:00:00");
    EXPECT_EQ(hours[0]["end"].text, "10:00:00");
    // The 09:00 hour holds only the -23 values, so its integrated loudness is -23 and it passes;
    // the 11:00 hour holds only the -18 values.
    EXPECT_NEAR(hours[0]["integrated"].number, -23.0, 1e-4);
    EXPECT_EQ(hours[0]["verdict"].text, "pass");
    EXPECT_EQ(hours[1]["start"].text, "11:00:00");
    EXPECT_DOUBLE_EQ(hours[1]["max_momentary"].number, -18.0);
    EXPECT_EQ(hours[1]["verdict"].text, "out of tolerance");

    const minijson::Value& b = clients[1];
    EXPECT_EQ(b["client"].text, "StudioB");
    EXPECT_EQ(b["day"]["verdict"].text, "pass");
    ASSERT_EQ(b["hours"].items.size(), 1u);
    EXPECT_EQ(b["hours"][0]["start"].text, "06:00:00");

    // Without --hourly no hour rows; without a profile no verdict and exit 0.
    const ToolRun plain = Report({dir.Path().utf8_string(), "--date", "2010-03-01", "--format", "json"});
    // With no profile the exit is 0, even for StudioA's too-loud day.
    EXPECT_EQ(plain.status, 0) << plain.err;
    const minijson::Value p = minijson::Parse(plain.out);
    EXPECT_EQ(p["profile"].kind, minijson::Value::Null);
    EXPECT_TRUE(p["clients"][0]["hours"].items.empty());
    EXPECT_FALSE(p["clients"][0]["day"].Has("verdict"));
    // The next day holds StudioA's third file alone.
    const minijson::Value next =
        minijson::Parse(Report({dir.Path().utf8_string(), "--date", "2010-03-02", "--format", "json"}).out);
    ASSERT_EQ(next["clients"].items.size(), 1u);
    EXPECT_EQ(next["clients"][0]["files"][0].text, "StudioA_2010-03-02_09-00-00.ldf");
}

TEST(LdfToolReport, MarkdownAndCsvRows)
{
    TempDir dir;
    WriteDay(dir.Path());
    const std::string path = dir.Path().utf8_string();
    const ToolRun md = Report({path, "--date", "2010-03-01", "--hourly", "--profile", "ebu-r128"});
    EXPECT_EQ(md.status, 3) << md.err;
    std::vector<std::string> rows;
    // Cuts each row after its second cell: for | StudioA | day | ... the second find starts past
    // the first ' | ', and the substring ends before the separator after day, giving | StudioA |
    // day.
    for (const std::string& line : Lines(md.out))
        if (line.starts_with("| Studio"))
            rows.push_back(line.substr(0, line.find(" | ", line.find(" | ") + 3)));
    const std::vector<std::string> expected = {"| StudioA | day", "| StudioA | 09:00-10:00", "| StudioA | 11:00-12:00",
                                               "| StudioB | day", "| StudioB | 06:00-07:00"};
    EXPECT_EQ(rows, expected) << md.out;
    EXPECT_NE(md.out.find("| StudioB | 06:00-07:00 |  | -6.0 | --- | -23.0 | -23.0 |"), std::string::npos) << md.out;
    // -19.8 is PowerMean(-23, -18) rounded to one decimal.
    EXPECT_NE(md.out.find("- StudioA, day: Integrated loudness -19.8 LUFS"), std::string::npos) << md.out;

    const ToolRun csv = Report({path, "--date", "2010-03-01", "--hourly", "--profile", "ebu-r128", "--format", "csv"});
    EXPECT_EQ(csv.status, 3);
    const std::vector<std::string> lines = Lines(csv.out);
    // One header line and five rows: two days and three hours.
    ASSERT_EQ(lines.size(), 6u) << csv.out;
    const std::vector<std::string> header = CsvFields(lines[0]);
    EXPECT_EQ(header[0], "client");
    EXPECT_EQ(header.back(), "reasons");
    const struct
    {
        const char* client;
        const char* period;
        const char* start;
        const char* verdict;
    } want[] = {{"StudioA", "day", "00:00:00", "out of tolerance"},
                {"StudioA", "hour", "09:00:00", "pass"},
                {"StudioA", "hour", "11:00:00", "out of tolerance"},
                {"StudioB", "day", "00:00:00", "pass"},
                {"StudioB", "hour", "06:00:00", "pass"}};
    // Columns are found by header name, so the checks hold whatever the column order is.
    const auto column = [&](const char* name) {
        return std::size_t(std::find(header.begin(), header.end(), name) - header.begin());
    };
    for (std::size_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(lines[i + 1]);
        const std::vector<std::string> f = CsvFields(lines[i + 1]);
        ASSERT_EQ(f.size(), header.size());
        EXPECT_EQ(f[column("client")], want[i].client);
        EXPECT_EQ(f[column("period")], want[i].period);
        EXPECT_EQ(f[column("start")], want[i].start);
        EXPECT_EQ(f[column("verdict")], want[i].verdict);
    }
    // Both of StudioA's files share one field, joined by ';'.
    EXPECT_EQ(CsvFields(lines[1])[column("files")], "StudioA_2010-03-01_09-30-00.ldf;StudioA_2010-03-01_11-15-00.ldf");
    // lines[4] is StudioB's day row; CSV writes its peak as -6, without the .0 that markdown
    // shows.
    EXPECT_EQ(CsvFields(lines[4])[column("tp_max")], "-6");
}

TEST(LdfToolReport, NamesFromFilesAreEscaped)
{
    TempDir base;
    // The directory name and the client name hold characters that are special to HTML and
    // markdown: <, >, &, the quote and the table separator |.
    const wxString dir = base.File("<i>logs");
    ASSERT_TRUE(wxFileName::Mkdir(dir));
    WriteClient(dir, "A<b>&\"|x", 8, 0, 0, 2, -6.0, -23.0);
    const std::string path = dir.utf8_string();

    const ToolRun html = Report({path, "--date", "2010-03-01", "--format", "html", "--profile", "ebu-r128"});
    ASSERT_EQ(html.status, 0) << html.err;
    // HTML turns each special character into an entity, so no raw <b> or <i> may appear.
    EXPECT_NE(html.out.find("A&lt;b&gt;&amp;&quot;|x"), std::string::npos);
    EXPECT_NE(html.out.find("&lt;i&gt;logs"), std::string::npos);
    EXPECT_EQ(html.out.find("<b>"), std::string::npos);
    EXPECT_EQ(html.out.find("<i>"), std::string::npos);

    const ToolRun md = Report({path, "--date", "2010-03-01"});
    // Markdown escapes <, >, & and | with a backslash but leaves the quote as it is.
    EXPECT_NE(md.out.find("| A\\<b\\>\\&\"\\|x | day |"), std::string::npos) << md.out;
    const minijson::Value json =
        minijson::Parse(Report({path, "--date", "2010-03-01", "--format", "json"}).out);
    // JSON keeps the name as it is, since minijson has already undone its escapes.
    EXPECT_EQ(json["clients"][0]["client"].text, "A<b>&\"|x");
    EXPECT_EQ(json["directory"].text, path);
}

TEST(LdfToolReport, HtmlPageIsSelfContained)
{
    TempDir dir;
    WriteDay(dir.Path());
    const ToolRun judged =
        Report({dir.Path().utf8_string(), "--date", "2010-03-01", "--format", "html", "--profile", "ebu-r128"});
    EXPECT_EQ(judged.status, 3) << judged.err;
    const std::string& page = judged.out;
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
    EXPECT_TRUE(page.ends_with("</html>\n"));
    // None of these may appear, so the page fetches nothing beyond itself.
    for (const char* external : {"<script", "<link", "src=", "href=", "url(", "@import", "http:", "https:"})
        EXPECT_EQ(page.find(external), std::string::npos) << external;
    const std::regex svg("<svg class=\"day\"");
    // One day picture for each of the two clients.
    EXPECT_EQ(std::distance(std::sregex_iterator(page.begin(), page.end(), svg), std::sregex_iterator()), 2);
    EXPECT_NE(page.find("class=\"band\""), std::string::npos);
    EXPECT_NE(page.find("class=\"ceiling\""), std::string::npos);
    EXPECT_NE(page.find("class=\"over\""), std::string::npos);
    // StudioA's first point, 09:30:00, falls in column 285 of 720 (44 px in).
    EXPECT_NE(page.find("<path class=\"loudness\" d=\"M329.5 "), std::string::npos);

    const ToolRun plain = Report({dir.Path().utf8_string(), "--date", "2010-03-01", "--format", "html"});
    EXPECT_EQ(plain.status, 0);
    // The band and the over markers come from the profile, so without a profile neither is drawn.
    EXPECT_EQ(plain.out.find("class=\"band\""), std::string::npos);
    EXPECT_EQ(plain.out.find("class=\"over\""), std::string::npos);
}

// The page as a browser lays it out at the widths of a desktop, a small
// laptop and a narrow window: every picture at its size (in the narrow one
// shrunk to the page), and the widest tables (all figures, verdicts, hourly
// rows) within the page, without a horizontal scroll bar (in the narrow
// window a table scrolls in itself).
TEST(LdfToolReport, HtmlPageRendersInHeadlessChromium)
{
    // Fails rather than skips, so the layout check cannot pass unnoticed when the browser is
    // missing.
    if (std::system("command -v chromium >/dev/null 2>&1") != 0)
        FAIL() << "chromium is not installed: scripts/test installs the Debian package 'chromium'";
    TempDir dir;
    WriteDay(dir.Path());
    // A client with IRT loudness adds the IRT column to every table.
    LogLayout irt;
    irt.client = "Radio2";
    irt.start = wxDateTime(1, wxDateTime::Mar, 2010, 5, 30, 0);
    irt.logMode = 2;
    irt.types = {0, 3};
    WriteLogFile(dir.File("Radio2_2010-03-01_05-30-00.ldf"), irt,
                 {{At(5, 30, 0), "-6.5;-23.0"}, {At(5, 30, 1), "-0.2;-10.0"}, {At(6, 0, 0), "-6.0;-20.0"}});
    std::string page = Report({dir.Path().utf8_string(), "--date", "2010-03-01", "--format", "html", "--profile",
                               "ebu-r128", "--hourly"})
                           .out;
    // A copy of the page that writes what the browser laid out into the DOM.
    const std::string probe = R"(<script>
document.body.setAttribute('data-layout', [...document.querySelectorAll('svg.day')].map(s => {
  const r = s.getBoundingClientRect();
  const l = s.querySelector('path.loudness');
  const b = s.querySelector('rect.band').getBBox();
  return [r.width, r.height, l.getTotalLength(), l.getBBox().height, b.width].map(Math.round).join('x');
}).join(';'));
const page = document.documentElement;
document.body.setAttribute('data-fit', [page.clientWidth, page.scrollWidth,
  Math.max(...[...document.querySelectorAll('table')].map(t => t.getBoundingClientRect().right)),
  document.querySelectorAll('table')[0].rows[0].cells.length].map(Math.ceil).join('x'));
</script>)";
    // Placed right before the closing body tag, so every picture and table exists when the script
    // runs; rfind picks the page's last </body>.
    page.insert(page.rfind("</body>"), probe);
    const wxString html = dir.File("report.html");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // browser reads it.
    std::ofstream(html.utf8_string()) << page;
    // (Headless Chromium makes no window narrower than 500 px.)
    for (const int width : {1400, 1024, 600})
    {
        SCOPED_TRACE(width);
        const wxString dom = dir.File("dom.txt");
        // Uses a profile directory of its own inside dir; --dump-dom prints the DOM after the
        // script has run, which carries its data attributes into dom.txt.
        const std::string command = "chromium --headless --no-sandbox --disable-gpu --user-data-dir='" +
                                    dir.File("profile").utf8_string() + "' --window-size=" + std::to_string(width) +
                                    ",900 --dump-dom 'file://" + html.utf8_string() + "' > '" + dom.utf8_string() +
                                    "' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::string text = ReadText(dom);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, std::regex("data-layout=\"([0-9x;]*)\""))) << text.substr(0, 2000);
        // Every picture at its size, the curves drawn, the band across the day.
        const std::string layout = m[1];
        // Five numbers per picture, in the order the probe joins them: shown width, height, curve
        // length, curve height and band width.
        const std::regex each("(\\d+)x(\\d+)x(\\d+)x(\\d+)x(\\d+)");
        int pictures = 0;
        for (auto it = std::sregex_iterator(layout.begin(), layout.end(), each); it != std::sregex_iterator(); ++it)
        {
            ++pictures;
            SCOPED_TRACE(it->str());
            const int shown = std::stoi((*it)[1]);
            // 784 px is the picture's full width: at 1400 and 1024 it shows at full size, and at
            // 600 it must shrink below the window width.
            if (width > 784)
                EXPECT_EQ(shown, 784);
            else
                EXPECT_LT(shown, width);
            // The height keeps the 180:784 aspect, for example 180 at full width, within a pixel
            // for rounding.
            EXPECT_NEAR(std::stoi((*it)[2]), 180.0 * shown / 784, 1.0);
            EXPECT_GT(std::stoi((*it)[3]), 0);
            EXPECT_GT(std::stoi((*it)[4]), 0);
            // getBBox measures in the picture's own units, so the band spans all 720 day columns
            // at any shown width.
            EXPECT_EQ(std::stoi((*it)[5]), 720);
        }
        // Three pictures: StudioA, StudioB and Radio2.
        EXPECT_EQ(pictures, 3) << layout;

        ASSERT_TRUE(std::regex_search(text, m, std::regex("data-fit=\"(\\d+)x(\\d+)x(\\d+)x(\\d+)\"")))
            << text.substr(0, 2000);
        const int client = std::stoi(m[1]), scroll = std::stoi(m[2]), right = std::stoi(m[3]);
        // Period, eight figures with IRT, five of the verdict.
        EXPECT_EQ(std::stoi(m[4]), 14);
        EXPECT_GT(client, width - 40);
        // A scrollWidth no wider than clientWidth means there is no horizontal scroll bar, and
        // each table's right edge must also lie within the page.
        EXPECT_LE(scroll, client);
        EXPECT_LE(right, client);
    }
}

TEST(LdfToolReport, Failures)
{
    TempDir dir;
    WriteDay(dir.Path());
    const std::string path = dir.Path().utf8_string();
    // Each case must fail with its status, with a message containing err and nothing on stdout: 1
    // for a missing directory, 64 for a bad command line.
    const struct
    {
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {{dir.File("missing").utf8_string(), "--date", "2010-03-01"}, 1, "missing: cannot open directory"},
        {{path, "--date", "2010-3-1x"}, 64, "invalid date"},
        {{path}, 64, "usage: ldftool report"},
        {{path, "--date", "2010-03-01", "--format", "pdf"}, 64, "unknown format 'pdf'"},
        {{path, "--date", "2010-03-01", "--profile", "x"}, 64, "unknown profile 'x'"},
        {{path, "--date"}, 64, "usage: ldftool report"},
        {{path, path, "--date", "2010-03-01"}, 64, "usage: ldftool report"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.err);
        const ToolRun r = Report(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // A day without files is an empty report, not a failure.
    const ToolRun empty = Report({path, "--date", "2010-03-05"});
    // A date with no files gives status 0 and a notice, unlike the unreadable directory below.
    EXPECT_EQ(empty.status, 0);
    EXPECT_NE(empty.out.find("No log files of this day."), std::string::npos);

    // A directory that cannot be read is no empty day.
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    {
        // Lowering the capabilities makes the mode-0 directory unreadable even when the tests run
        // as root.
        WithoutFileAccessOverride user;
        ASSERT_TRUE(user.Ok());
        const ToolRun locked = Report({path, "--date", "2010-03-01"});
        EXPECT_EQ(locked.status, TOOL_CANNOT_OPEN);
        EXPECT_EQ(locked.err, "ldftool: " + path + ": cannot open directory\n");
        EXPECT_EQ(locked.out, "");
    }
    // Gives the owner access again once the capabilities are back, so the directory is readable
    // after the test.
    ASSERT_EQ(chmod(path.c_str(), 0700), 0);
}

TEST(LdfToolReport, DamagedFilesAreLeftOutAndNamed)
{
    TempDir dir;
    WriteDay(dir.Path());
    const std::string path = dir.Path().utf8_string();
    // A file the server has only just created, one of a client of its own
    // with a name that needs escaping, and a day whose only file is damaged.
    WriteBytes(dir.File("StudioA_2010-03-01_23-59-59.ldf"), {});
    WriteBytes(dir.File("B<i>_2010-03-01_10-00-00.ldf"), {'b', 'a', 'd'});
    WriteBytes(dir.File("StudioC_2010-03-04_10-00-00.ldf"), {'b', 'a', 'd'});
    const std::string empty = dir.File("StudioA_2010-03-01_23-59-59.ldf").utf8_string();
    const std::string named = dir.File("B<i>_2010-03-01_10-00-00.ldf").utf8_string();

    // Status 2 when files are left out and 3 once a verdict fails; stderr lists every skipped
    // path, and out must contain every listed part.
    const struct
    {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> skipped; // paths named on stderr
        std::vector<const char*> out;     // parts of the report
    } cases[] = {
        {"md: the rest reported, exit 2",
         {path, "--date", "2010-03-01"},
         2,
         {named, empty},
         {"Skipped files (left out of the report):\n\n- B\\<i\\>\\_2010-03-01\\_10-00-00.ldf: not a loudness log "
          "file\n- StudioA\\_2010-03-01\\_23-59-59.ldf: not a loudness log file\n",
          "| StudioA | day |", "| StudioB | day |",
          "- StudioA: StudioA\\_2010-03-01\\_09-30-00.ldf, StudioA\\_2010-03-01\\_11-15-00.ldf\n"}},
        // A failing verdict outweighs the skipped file.
        {"md with a failing day: exit 3", {path, "--date", "2010-03-01", "--profile", "ebu-r128"}, 3,
         {named, empty}, {"Skipped files", "| StudioA | day |"}},
        {"csv: a row per skipped file",
         {path, "--date", "2010-03-01", "--format", "csv", "--profile", "ebu-r128"},
         3,
         {named, empty},
         {"\nStudioA,day,", "\nStudioB,day,", "\nB<i>,skipped,,,,,B<i>_2010-03-01_10-00-00.ldf,,,,,,,,,,,,,,\n",
          "\nStudioA,skipped,,,,,StudioA_2010-03-01_23-59-59.ldf,,,,,,,,,,,,,,\n"}},
        {"html: escaped list",
         {path, "--date", "2010-03-01", "--format", "html"},
         2,
         {named, empty},
         {"<h2>Skipped files</h2>", "<li>B&lt;i&gt;_2010-03-01_10-00-00.ldf: not a loudness log file</li>",
          "<li>StudioA_2010-03-01_23-59-59.ldf: not a loudness log file</li>", "<h2>StudioB"}},
        {"the day's only file", {path, "--date", "2010-03-04"}, 2,
         {dir.File("StudioC_2010-03-04_10-00-00.ldf").utf8_string()},
         {"- StudioC\\_2010-03-04\\_10-00-00.ldf: not a loudness log file", "No readable log files of this day."}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ToolRun r = Report(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string err;
        // The expected stderr is built from the skipped paths in order and compared whole, so no
        // other line may appear.
        for (const std::string& skipped : c.skipped)
            err += "ldftool: " + skipped + ": not a loudness log file, left out of the report\n";
        EXPECT_EQ(r.err, err);
        for (const char* part : c.out)
            EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
        // Only CSV holds the name as it is; the others escape it.
        if (!std::string(c.name).starts_with("csv"))
        {
            EXPECT_EQ(r.out.find("<i>"), std::string::npos) << r.out;
        }
    }

    const ToolRun json = Report({path, "--date", "2010-03-01", "--format", "json"});
    EXPECT_EQ(json.status, 2);
    const minijson::Value v = minijson::Parse(json.out);
    // JSON lists both skipped files with their file name and problem, while the two clients keep
    // their own files.
    ASSERT_EQ(v["skipped"].items.size(), 2u) << json.out;
    EXPECT_EQ(v["skipped"][0]["file"].text, "B<i>_2010-03-01_10-00-00.ldf");
    EXPECT_EQ(v["skipped"][1]["file"].text, "StudioA_2010-03-01_23-59-59.ldf");
    EXPECT_EQ(v["skipped"][1]["problem"].text, "not a loudness log file");
    ASSERT_EQ(v["clients"].items.size(), 2u);
    EXPECT_EQ(v["clients"][0]["client"].text, "StudioA");
    EXPECT_EQ(v["clients"][0]["files"].items.size(), 2u);
    EXPECT_EQ(v["clients"][1]["client"].text, "StudioB");
    // A day without damage keeps the member, empty.
    std::filesystem::remove(named);
    std::filesystem::remove(empty);
    const ToolRun clean = Report({path, "--date", "2010-03-01", "--format", "json"});
    // With both damaged files gone, the status drops to 0 and stderr is empty.
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
    EXPECT_TRUE(minijson::Parse(clean.out)["skipped"].items.empty());
}

TEST(LdfToolReport, BandTimesWithoutLoudnessCurveShowNoValue)
{
    TempDir dir;
    WriteClient(dir.Path(), "StudioB", 6, 0, 10, 3, -6.0, -23.0);
    // A client with IRT loudness only: nothing to measure against the band.
    LogLayout layout;
    layout.client = "Radio2";
    layout.start = wxDateTime(1, wxDateTime::Mar, 2010, 5, 30, 0);
    layout.logMode = 2;
    layout.types = {0, 3};
    WriteLogFile(dir.File("Radio2_2010-03-01_05-30-00.ldf"), layout,
                 {{At(5, 30, 0), "-6.5;-23.0"}, {At(5, 30, 1), "-6.0;-10.0"}});
    const std::string path = dir.Path().utf8_string();
    const std::vector<std::string> judged = {path, "--date", "2010-03-01", "--profile", "ebu-r128"};

    // Radio2 comes first; its seconds above and below tolerance are null, not zero, while
    // StudioB's are numbers.
    const minijson::Value v = minijson::Parse(Report({path, "--date", "2010-03-01", "--profile", "ebu-r128",
                                                      "--format", "json"}).out);
    ASSERT_EQ(v["clients"].items.size(), 2u);
    const minijson::Value& radio = v["clients"][0]["day"];
    EXPECT_EQ(v["clients"][0]["client"].text, "Radio2");
    EXPECT_EQ(radio["seconds_above_tolerance"].kind, minijson::Value::Null);
    EXPECT_EQ(radio["seconds_below_tolerance"].kind, minijson::Value::Null);
    EXPECT_EQ(radio["overs"].number, 0);
    const minijson::Value& studio = v["clients"][1]["day"];
    EXPECT_EQ(studio["seconds_above_tolerance"].kind, minijson::Value::Number);
    EXPECT_EQ(studio["seconds_below_tolerance"].number, 0.0);

    // Radio2's day: overs, over time, above, below, verdict at the row's end.
    const std::string md = Report(judged).out;
    // Markdown shows --- where JSON has null, and Radio2 gets no verdict instead of pass.
    EXPECT_NE(md.find("| 0 | 0.0 | --- | --- | no verdict |"), std::string::npos) << md;
    EXPECT_NE(md.find("| StudioB | day |"), std::string::npos) << md;
    EXPECT_NE(md.find("| 0 | 0.0 | 0.0 | 0.0 | pass |"), std::string::npos) << md;

    std::vector<std::string> html = judged;
    html.insert(html.end(), {"--format", "html"});
    // HTML shows the same --- cells.
    EXPECT_NE(Report(html).out.find("<td>0</td><td>0.0</td><td>---</td><td>---</td><td>no verdict</td>"),
              std::string::npos);

    std::vector<std::string> csvArgs = judged;
    csvArgs.insert(csvArgs.end(), {"--format", "csv"});
    const std::vector<std::string> lines = Lines(Report(csvArgs).out);
    ASSERT_EQ(lines.size(), 3u);
    const std::vector<std::string> header = CsvFields(lines[0]);
    const auto column = [&](const char* name) {
        return std::size_t(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const std::vector<std::string> radioRow = CsvFields(lines[1]);
    const std::vector<std::string> studioRow = CsvFields(lines[2]);
    ASSERT_EQ(radioRow.size(), header.size());
    ASSERT_EQ(studioRow.size(), header.size());
    // CSV leaves those cells empty for Radio2 and writes 0 for StudioB.
    EXPECT_EQ(radioRow[column("seconds_above_tolerance")], "");
    EXPECT_EQ(radioRow[column("seconds_below_tolerance")], "");
    // overs_seconds prints as 0 in CSV, where markdown shows 0.0.
    EXPECT_EQ(radioRow[column("overs_seconds")], "0");
    EXPECT_EQ(studioRow[column("seconds_above_tolerance")], "0");
    EXPECT_EQ(studioRow[column("seconds_below_tolerance")], "0");
}

TEST(LdfToolReport, ComplianceMembersAgreeWithStatsAndExport)
{
    TempDir dir;
    WriteClient(dir.Path(), "StudioA", 11, 15, 0, 3, -0.5, -18.0);
    const std::string file = dir.File("StudioA_2010-03-01_11-15-00.ldf").utf8_string();
    ASSERT_TRUE(wxFileExists(wxString::FromUTF8(file)));
    // export writes the verdict without judging by its exit status.
    const auto run = [](std::vector<std::string> args, int status) {
        // Runs ldftool directly with streams of its own, checks the exit status and parses stdout
        // as JSON.
        std::ostringstream out, err;
        EXPECT_EQ(RunLdfTool(args, out, err), status) << err.str();
        return minijson::Parse(out.str());
    };
    // stats and report exit 3 on the same failing verdict.
    const minijson::Value stats = run({"stats", file, "--json", "--profile", "ebu-r128"}, 3);
    const minijson::Value exported = run({"export", file, "--json", "--profile", "ebu-r128"}, 0);
    const minijson::Value report = run(
        {"report", dir.Path().utf8_string(), "--date", "2010-03-01", "--profile", "ebu-r128", "--format", "json"}, 3);
    const minijson::Value& day = report["clients"][0]["day"];
    for (const minijson::Value* v : {&stats, &exported, &report})
    {
        const minijson::Value& profile = (*v)["profile"];
        ASSERT_EQ(profile.kind, minijson::Value::Object);
        EXPECT_EQ(profile["key"].text, "ebu-r128");
        // The name comes from FindProfile, so the test follows the profile table instead of a copy
        // of it.
        EXPECT_EQ(profile["name"].text, FindProfile("ebu-r128")->name);
        EXPECT_DOUBLE_EQ(profile["target"].number, -23.0);
        EXPECT_DOUBLE_EQ(profile["tolerance"].number, 0.5);
    }
    // The compliance members that export and the report's day must copy from stats.
    const char* const keys[] = {"overs", "overs_seconds", "seconds_above_tolerance", "seconds_below_tolerance",
                                "verdict"};
    for (const char* key : keys)
    {
        SCOPED_TRACE(key);
        for (const minijson::Value* v : {&exported, &day})
        {
            // Comparing kind, number and text together works for every kind, since Value leaves
            // its unused fields at 0.0 and empty.
            EXPECT_EQ((*v)[key].kind, stats[key].kind);
            EXPECT_EQ((*v)[key].number, stats[key].number);
            EXPECT_EQ((*v)[key].text, stats[key].text);
        }
    }
    // Three records at peak -0.5 give one over, and -18 lies more than the 0.5 tolerance above the
    // -23 target, so the seconds above tolerance are positive.
    EXPECT_EQ(stats["overs"].number, 1);
    EXPECT_GT(stats["seconds_above_tolerance"].number, 0.0);
    ASSERT_EQ(stats["reasons"].items.size(), 2u);
    for (const minijson::Value* v : {&exported, &day})
    {
        ASSERT_EQ((*v)["reasons"].items.size(), 2u);
        // The reasons must match in order, not merely as a set.
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_EQ((*v)["reasons"][i].text, stats["reasons"][i].text);
    }
}
