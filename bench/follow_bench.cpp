// Following files while they are written: one follow step of eight files
// after a second of sub-value records each (time per iteration / 8 is the
// cost of a file-second), against a fresh load; and the
// memory of a day followed hour by hour against a fresh load of the day.

#include "BenchDay.h"
#include "core/CurveFollower.h"
#include "core/Smoothing.h"

#include <wx/file.h>

#include <vector>

namespace
{

constexpr int FILES = 8;

// A sub-value file (PEAK, QPPM, LOUDNESS at 100 ms) written a record at a time.
struct GrowingFile
{
    explicit GrowingFile(const wxString& path)
    {
        if (!writer.Open(path, 2))
            std::abort();
        writer.m_clientName = "Studio1";
        writer.m_startTime = wxDateTime(1, wxDateTime::Mar, 2010, 0, 0, 0);
        writer.m_valuesPerType = 10;
        writer.m_logMode = 4;
        writer.m_step = 3;
        writer.m_typeCount = 3;
        writer.m_types[0] = 0;
        writer.m_types[1] = 2;
        writer.m_types[2] = 4;
        if (!writer.WriteHeader())
            std::abort();
    }
    void Write()
    {
        wxString text;
        for (int v = 0; v < 30; ++v)
            text << (v ? ";" : "") << wxString::Format("%.1f", -23.0 - (second * 7 + v) % 50 / 5.0);
        RecordTime t;
        t.hour = std::uint8_t(second / 3600 % 24);
        t.minute = std::uint8_t(second / 60 % 60);
        t.second = std::uint8_t(second % 60);
        if (!writer.WriteRecord(t, text))
            std::abort();
        ++second;
    }
    DataLogFile writer;
    int second = 3600;
};

std::unique_ptr<CurveListData> Follow(CurveFollower& follower, const wxString& path)
{
    DataLogFile file;
    if (!file.Open(path, 1) || file.ReadHeader() != LOG_OK)
        std::abort();
    auto data = NewCurveListData(file);
    follower.Load(*data, file, path, AverageWindowFor("8", file.m_logMode, file.m_step));
    return data;
}

std::size_t Bytes(const CurveListData& data)
{
    std::size_t bytes = data.m_subLevels.capacity() * sizeof(float) + data.m_subTimes.capacity() * sizeof(int);
    for (int j = 0; j < data.m_channelCount; ++j)
        bytes += data.m_levels[j].capacity() * sizeof(float) + data.m_timeIndex[j].capacity() * sizeof(int);
    return bytes;
}

void BM_FollowStepEightFilesOneSecond(benchmark::State& state)
{
    const std::string dir = benchday::Day().Path().BeforeLast('/').utf8_string();
    std::vector<std::unique_ptr<GrowingFile>> files;
    std::vector<std::unique_ptr<CurveFollower>> followers;
    std::vector<std::unique_ptr<CurveListData>> data;
    for (int i = 0; i < FILES; ++i)
    {
        const wxString path = wxString::Format("%s/Follow%d_2010-03-01_01-00-00.ldf", dir, i);
        files.push_back(std::make_unique<GrowingFile>(path));
        files.back()->Write();
        followers.push_back(std::make_unique<CurveFollower>());
        data.push_back(Follow(*followers.back(), path));
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        for (auto& f : files)
            f->Write();
        state.ResumeTiming();
        for (auto& follower : followers)
            benchmark::DoNotOptimize(follower->Step());
    }
    for (int i = 0; i < FILES; ++i)
        wxRemoveFile(wxString::Format("%s/Follow%d_2010-03-01_01-00-00.ldf", dir, i));
}
BENCHMARK(BM_FollowStepEightFilesOneSecond)->Unit(benchmark::kMicrosecond);

// The fresh load the ratio is taken against: the whole day.
void BM_FreshLoadOfTheDay(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(benchday::LoadDay());
}
BENCHMARK(BM_FreshLoadOfTheDay)->Unit(benchmark::kMillisecond);

// The day's bytes copied into a growing file an hour at a time, followed after
// each hour; the arrays' bytes against a fresh load of the whole day.
void BM_MemoryOfADayFollowedHourByHour(benchmark::State& state)
{
    const wxString day = benchday::Day().Path();
    const wxString path = day.BeforeLast('/') + "/Grow_2010-03-01_00-00-00.ldf";
    std::vector<char> bytes;
    {
        wxFile in(day);
        bytes.resize(std::size_t(in.Length()));
        in.Read(bytes.data(), bytes.size());
    }
    DataLogFile header;
    if (!header.Open(day, 1) || header.ReadHeader() != LOG_OK)
        std::abort();
    const std::size_t headerSize = header.m_headerSize;
    const std::size_t stride = header.m_recordSize + 11;
    const std::size_t records = (bytes.size() - headerSize) / stride;
    double followed = 0, fresh = 0;
    for (auto _ : state)
    {
        wxFile out(path, wxFile::write);
        auto writeCount = [&](std::uint32_t n) {
            unsigned char c[4] = {std::uint8_t(n), std::uint8_t(n >> 8), std::uint8_t(n >> 16), std::uint8_t(n >> 24)};
            out.Seek(0);
            out.Write(c, 4);
            out.SeekEnd();
        };
        out.Write(bytes.data(), headerSize);
        writeCount(0);
        CurveFollower follower;
        auto data = Follow(follower, path);
        for (std::size_t done = 0; done < records;)
        {
            const std::size_t n = std::min<std::size_t>(3600, records - done);
            out.Write(bytes.data() + headerSize + done * stride, n * stride);
            done += n;
            writeCount(std::uint32_t(done));
            while (follower.Step() == FollowResult::Grew)
            {
            }
        }
        followed = double(Bytes(*data));
        fresh = double(Bytes(*benchday::LoadDay(path)));
    }
    state.counters["followed_MB"] = followed / 1e6;
    state.counters["fresh_MB"] = fresh / 1e6;
    state.counters["ratio"] = followed / fresh;
    wxRemoveFile(path);
}
BENCHMARK(BM_MemoryOfADayFollowedHourByHour)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return benchday::RunCoreBenchmarks(argc, argv);
}
