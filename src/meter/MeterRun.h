#pragma once
// One run of the meter: audio from a source, measured, gathered into records
// and handed to the sinks with their time stamps, until the source ends.

#include "meter/AudioSource.h"
#include "meter/MeterFormat.h"
#include "meter/MeterSummary.h"
#include "meter/RecordSink.h"

#include <wx/datetime.h>

#include <functional>
#include <string>
#include <vector>

struct MeterRunOptions
{
    MeterFormat format;
    // Time of the first sample. A live source is stamped by the wall clock
    // instead: `start` is then taken from `wallNow` when the audio begins.
    wxDateTime start;
    bool live = false;
    std::function<wxDateTime()> wallNow = [] { return wxDateTime::UNow(); };
    // Threads measuring the channels: 0 for one per core.
    unsigned threads = 0;
    // Called after each block with the frames measured so far; a real-time
    // run waits in here until the wall clock has caught up.
    std::function<void(unsigned long long frames)> progress;
};

struct MeterRunResult
{
    unsigned long long frames = 0;
    unsigned long long records = 0;
    RangeFigures figures;
    std::string error; // set when a sink failed
    // Set when the input ended before its header said (a file cut short);
    // what there was is measured all the same.
    std::string shortfall;
};

// False when a sink failed; the run stops there.
bool RunMeter(AudioSource& source, const std::vector<RecordSink*>& sinks, const MeterRunOptions& options,
              MeterRunResult& result);
