#pragma once
// Gathers the sub-interval readings into the value text of one record:
// the PEAK values first, then QPPM, then LOUDNESS, oldest first in each.

#include "meter/LoudnessMeter.h"
#include "meter/MeterFormat.h"

#include <string>
#include <vector>

class RecordBuilder
{
public:
    explicit RecordBuilder(const MeterFormat& format);

    // True when `v` completes a record; its text is then in `values`.
    bool Add(const SubValue& v, std::string& values);
    // Completes a started record with silence; false when none was started.
    bool Flush(std::string& values);

private:
    void Compose(std::string& values);

    int m_count;
    std::vector<SubValue> m_pending;
};
