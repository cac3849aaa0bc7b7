#pragma once
// Hand-made plot data for the figures' tests: loaded points without a file.

#include "core/CurveListData.h"

#include <memory>
#include <vector>

namespace coretest
{

// One value per channel and time: `levels[j]` for channel j of `types`, at
// the given time indices.
inline std::unique_ptr<CurveListData> PointFile(const std::vector<int>& types, const std::vector<int>& times,
                                                const std::vector<std::vector<float>>& levels)
{
    auto data = std::make_unique<CurveListData>(int(types.size()), unsigned(times.size()));
    for (std::size_t j = 0; j < types.size(); ++j)
    {
        data->m_channelTypes[j] = types[j];
        data->m_levels[j] = levels[j];
        data->m_timeIndex[j] = times;
    }
    data->m_firstTimeMs = times.front() * 500;
    data->m_lastTimeMs = times.back() * 500;
    return data;
}

} // namespace coretest
