/*
 * Holds readings until a record's worth has arrived, then writes them as one semicolon-separated
 * text. Flush pads a partial record so the last audio still makes a full record.
 */
#include "meter/RecordBuilder.h"

#include "meter/ValueText.h"

#include <limits>

RecordBuilder::RecordBuilder(const MeterFormat& format) : m_count(format.ValuesPerType())
{
    m_pending.reserve(std::size_t(m_count));
}

bool RecordBuilder::Add(const SubValue& v, std::string& values)
{
    m_pending.push_back(v);
    if (int(m_pending.size()) < m_count)
        return false;
    Compose(values);
    return true;
}

bool RecordBuilder::Flush(std::string& values)
{
    if (m_pending.empty())
        return false;
    constexpr double silence = -std::numeric_limits<double>::infinity();
    // Padding with minus infinity keeps every record at the same count: 3 of 10 readings left
    // become 10, with 7 silent.
    while (int(m_pending.size()) < m_count)
        m_pending.push_back({silence, silence, silence});
    Compose(values);
    return true;
}

void RecordBuilder::Compose(std::string& values)
{
    values.clear();
    // Each field's pass covers all pending readings before the next field, so 10 readings give 30
    // values and 29 separators.
    for (double SubValue::*field : {&SubValue::truePeak, &SubValue::qppm, &SubValue::momentary})
    {
        for (const SubValue& v : m_pending)
        {
            if (!values.empty())
                values += ';';
            AppendValueText(values, v.*field);
        }
    }
    m_pending.clear();
}
