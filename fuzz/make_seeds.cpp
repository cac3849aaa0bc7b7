// Seeds for the fuzz targets, written by the project's own writers: log files
// of every log mode with several steps and type counts, configuration files
// plain and compressed, value texts, and meter conversations.
// Usage: fuzz_seeds <directory>; one subdirectory per target.

#include "config/KvtConfig.h"
#include "logfile/DataLogFile.h"
#include "protocol/MeterProtocol.h"

#include <wx/filename.h>
#include <wx/init.h>
#include <wx/zstream.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

// Output root for the seeds, set by main before any Dir call.
std::string g_out;

// Creates the target's subdirectory with any missing parents. Its result is not checked, so a
// failure shows up later when the writes into it fail.
std::string Dir(const char* target)
{
    const std::string dir = g_out + "/" + target;
    wxFileName::Mkdir(wxString::FromUTF8(dir), wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    return dir;
}

// Opens the file in binary mode and closes it even after a short write. It succeeds only when
// every byte was written and the close succeeded.
bool WriteText(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// One field per value: levels that move, loudness a little below.
std::string Values(int record, int types, int perType, const std::uint8_t* codes)
{
    // Needs one code per type in codes. Record 0 gives "-6.0" for type 0, "-1.0" for type 3 and
    // "-23.0" for type 4; later records raise the tenths by up to 89 from each base.
    std::string text;
    for (int t = 0; t < types; ++t)
        for (int k = 0; k < perType; ++k)
        {
            // Type 3 fields are four characters wide.
            const int base = codes[t] == 3 ? 10 : codes[t] == 4 ? 230 : 60;
            const int tenths = base + (record * 7 + k * 3) % 90;
            if (!text.empty())
                text += ';';
            text += "-" + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
        }
    return text;
}

// Fills the header fields, writes the header, then writes the records with times built here. It
// returns false at the first open or write that fails.
bool WriteLog(const std::string& path, std::uint8_t mode, std::uint8_t step,
              const std::vector<std::uint8_t>& types, std::uint8_t perType, int records)
{
    DataLogFile f;
    if (!f.Open(wxString::FromUTF8(path), 2))
        return false;
    f.m_clientName = "Studio1";
    f.m_startTime = wxDateTime(1, wxDateTime::Mar, 2010, 23, 59, 50);
    f.m_sampleRate = 48000;
    f.m_logMode = mode;
    f.m_sender = 2;
    f.m_step = step;
    f.m_valuesPerType = perType;
    f.m_typeCount = std::uint8_t(types.size());
    for (std::size_t i = 0; i < types.size(); ++i)
        f.m_types[i] = types[i];
    if (!f.WriteHeader())
        return false;
    // Past midnight at the end, which the loader must handle.
    const int stepMs = step == 3 ? 1000 : 500;
    for (int i = 0; i < records; ++i)
    {
        const long long ms = (23 * 3600 + 59 * 60 + 55) * 1000LL + i * stepMs;
        // Starting at 23:59:55 with 500 ms steps, record 10 reaches 86400000 ms, which wraps to
        // 00:00:00.000.
        const long long day = ms % 86400000;
        RecordTime t;
        t.hour = std::uint8_t(day / 3600000);
        t.minute = std::uint8_t(day / 60000 % 60);
        t.second = std::uint8_t(day / 1000 % 60);
        t.millisecond = std::int32_t(day % 1000);
        if (!f.WriteRecord(t, wxString::FromUTF8(Values(i, int(types.size()), perType, types.data()))))
            return false;
    }
    return true;
}

// Writes log0.ldf, log1.ldf and so on, one per layout. The layouts include eight types, one with
// no types and one with no records.
bool LogSeeds()
{
    const std::string dir = Dir("fuzz_logfile");
    struct SeedLayout
    {
        std::uint8_t mode, step;
        std::vector<std::uint8_t> types;
        std::uint8_t perType;
        int records;
    };
    // The fields of each layout are log mode, step, type codes, values per type and record count.
    const SeedLayout layouts[] = {
        {0, 0, {0}, 1, 12},          {1, 1, {2}, 1, 12},        {2, 2, {0, 3}, 1, 12},
        {3, 0, {1, 2, 4}, 1, 12},    {4, 0, {0, 4}, 5, 16},     {4, 3, {0, 4}, 10, 16},
        {4, 2, {4}, 2, 8},           {4, 0, {0, 1, 2, 3, 4, 0, 2, 4}, 1, 6},
        {4, 0, {}, 1, 3},            {4, 1, {0, 4}, 5, 0},
    };
    int n = 0;
    for (const SeedLayout& s : layouts)
        if (!WriteLog(dir + "/log" + std::to_string(n++) + ".ldf", s.mode, s.step, s.types, s.perType,
                      s.records))
            return false;
    return true;
}

bool ValueSeeds()
{
    const std::string dir = Dir("fuzz_values");
    // Plain lists, empty fields, signs, exponents, nan and inf, too many digits and trailing junk.
    const char* texts[] = {"-6.0;-23.0", "-12.3;-23.4;-5.5  ", "0;;-7.25;+1e3;nan;inf;1e39",
                           " -1.5x;-;.5;5.;--1;0x10", "-23.123456789012345678;-0.000001"};
    int n = 0;
    for (const char* t : texts)
        if (!WriteText(dir + "/v" + std::to_string(n++), t))
            return false;
    return true;
}

bool ConfigSeeds()
{
    const std::string dir = Dir("fuzz_config");
    int n = 0;
    // cfg0 is written plain and cfg1 compressed by the store, with identical settings in both.
    for (bool compressed : {false, true})
    {
        KvtConfig cfg;
        cfg.SetCompressed(compressed);
        cfg.SetAppPath("/usr/bin/ldfviewer");
        cfg.SetInt("Main", "Count", -42);
        cfg.SetInt64("Main", "Big", 1234567890123L);
        cfg.SetFloat("Main/Levels", "Gain", -23.5f);
        cfg.SetDouble("Main/Levels", "Ref", 0.125);
        cfg.SetBool("Main", "Show", true);
        cfg.SetString("Files", "Last", "Studio 1 <&> \"x\"");
        wxArrayString list;
        list.Add("a;b");
        list.Add("c");
        cfg.SetStringArray("Files", "Recent", list);
        cfg.SetPath("Files", "Dir", "/var/log/ldf");
        cfg.SetFilename("Files", "Name", "Studio1_20100301.ldf");
        cfg.SetColor("View", "Back", {12, 34, 56});
        cfg.SetFont("View", "Font", {10, 70, 90, 92, true, "Sans"});
        cfg.SetBlob("View", "Blob", {0, 1, 2, 255});
        cfg.SetWindowPos("View", "Window", {10, 20, 640, 480, true, 1, 2});
        cfg.SetSize("View", "Size", {800, 600});
        cfg.SetPoint("View", "Point", {-5, 7});
        cfg.SetRect("View", "Rect", {1, 2, 3, 4});
        cfg.SetIntArray("View", "Columns", {100, 80, -1});
        cfg.SetDateTime("View", "When", wxDateTime(1, wxDateTime::Mar, 2010, 8, 30, 0));
        if (!cfg.Save(wxString::FromUTF8(dir + "/cfg" + std::to_string(n++) + ".kvtc")))
            return false;
    }
    // The same file as a gzip stream.
    {
        // cfg2 is cfg0 wrapped in a gzip stream. It reads the plain file just saved, so it must
        // come after the loop. Close writes the gzip trailer, and a failure there fails the seeds.
        wxFileInputStream in(wxString::FromUTF8(dir + "/cfg0.kvtc"));
        wxFileOutputStream out(wxString::FromUTF8(dir + "/cfg2.kvtc"));
        wxZlibOutputStream zip(out, wxZ_DEFAULT_COMPRESSION, wxZLIB_GZIP);
        zip.Write(in);
        if (!zip.Close())
            return false;
    }
    return true;
}

// Writes conversations p0 to p3: a full one with a goodbye, a plain one in mode 0 with no date and
// no goodbye, one under the refused name, and one with CRLF line ends and a stray line.
bool ProtocolSeeds()
{
    const std::string dir = Dir("fuzz_protocol");
    Introduction intro;
    intro.name = "Studio1";
    intro.kind = 2;
    intro.rate = 48000;
    intro.mode = 4;
    intro.step = 0;
    intro.types = {0, 4};
    intro.valuesPerType = 5;
    intro.date = "2010-03-01";

    auto conversation = [&](const Introduction& in, int records, bool bye) {
        // The first byte chooses where the stream is split.
        std::string s(1, char(records * 37));
        s += FormatIntroduction(in);
        for (int i = 0; i < records; ++i)
        {
            RecordTime t;
            t.hour = 23;
            t.minute = 59;
            t.second = std::uint8_t(58 + i / 2 % 2);
            // For records 0 to 5 the times are 58.000, 58.500, 59.000, 59.500, 58.000 and 58.500
            // seconds. The term (i / 4) * 1000 % 1000 is always 0.
            t.millisecond = (i % 2) * 500 + (i / 4) * 1000 % 1000;
            s += FormatRecord(t, Values(i, int(in.types.size()), in.valuesPerType, in.types.data()));
        }
        if (bye)
            s += BYE_LINE;
        return s;
    };
    int n = 0;
    auto write = [&](const std::string& s) { return WriteText(dir + "/p" + std::to_string(n++), s); };
    bool ok = write(conversation(intro, 6, true));
    Introduction plain = intro;
    plain.mode = 0;
    plain.types = {2};
    plain.valuesPerType = 1;
    plain.date.clear();
    ok = ok && write(conversation(plain, 3, false));
    Introduction refused = intro;
    refused.name = "Refused";
    ok = ok && write(conversation(refused, 1, true));
    // Windows line ends and a line that is not a record.
    std::string crlf = conversation(intro, 2, false);
    // The search starts at 1 so the control byte is never touched. After '\r' is inserted at i,
    // the '\n' sits at i + 1, so the next search starts at i + 2.
    for (std::size_t i = crlf.find('\n', 1); i != std::string::npos; i = crlf.find('\n', i + 2))
        crlf.insert(i, "\r");
    ok = ok && write(crlf + "NOT A RECORD\n");
    return ok;
}

} // namespace

// Takes exactly one argument, the output directory. The wx initializer is needed for the wx
// strings, files and streams used here. It stops at the first group that fails and returns 1; a
// usage error returns 2.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: fuzz_seeds <directory>\n");
        return 2;
    }
    wxInitializer init;
    g_out = argv[1];
    if (!LogSeeds() || !ValueSeeds() || !ConfigSeeds() || !ProtocolSeeds())
    {
        std::fprintf(stderr, "fuzz_seeds: cannot write the seeds into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
