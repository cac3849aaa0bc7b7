#include "recorder/MeterSession.h"

#include <algorithm>
#include <charconv>

MeterSession::MeterSession(SessionHost& host, std::string peer) : m_host(host), m_peer(std::move(peer))
{
}

MeterSession::~MeterSession()
{
    if (!m_finished)
        Finish("closed");
}

void MeterSession::Feed(std::string_view bytes)
{
    while (!m_finished && !bytes.empty())
    {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (m_partial.size() + piece.size() + (end == std::string_view::npos ? 0 : 1) > MAX_LINE_BYTES)
        {
            Refuse("line longer than " + std::to_string(MAX_LINE_BYTES) + " bytes");
            return;
        }
        if (end == std::string_view::npos)
        {
            m_partial += piece;
            return;
        }
        std::string_view line = piece;
        if (!m_partial.empty())
        {
            m_partial += piece;
            line = m_partial;
        }
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        Line(line);
        m_partial.clear();
        bytes.remove_prefix(end + 1);
    }
}

void MeterSession::Line(std::string_view line)
{
    if (!IsPrintableAscii(line))
    {
        Refuse("only printable ASCII is allowed");
        return;
    }
    if (!m_admitted)
    {
        Introduction intro;
        std::string error;
        if (!ParseIntroduction(line, intro, error))
        {
            Refuse(error);
            return;
        }
        // A client told OK must be able to record: the log directory is
        // checked before, not at the first record.
        if (!m_host.Admit(*this, intro, error) || !CheckLogDir(m_host.LogDir(), error))
        {
            Refuse(error);
            return;
        }
        m_intro = std::move(intro);
        m_admitted = true;
        // The client's date when it sent one, else the server's.
        wxDateTime day = m_host.Now();
        if (!m_intro.date.empty())
            day.ParseISODate(wxString::FromAscii(m_intro.date.c_str()));
        m_log = std::make_unique<ClientLog>(m_host.LogDir(), m_intro, day);
        m_output += AcceptLine();
        std::string types;
        for (std::uint8_t t : m_intro.types)
        {
            if (!types.empty())
                types += ',';
            types += std::to_string(t);
        }
        m_host.Log(m_intro.name + " (" + m_peer + ") introduced: kind " + std::to_string(m_intro.kind) +
                   ", " + std::to_string(m_intro.rate) + " Hz, mode " + std::to_string(m_intro.mode) +
                   ", step " + std::to_string(m_intro.step) + ", types " + types + ", " +
                   std::to_string(m_intro.valuesPerType) + " values per type");
        m_host.Joined(*this);
        return;
    }
    if (line == "BYE")
    {
        m_bye = true;
        Finish("said goodbye");
        return;
    }
    MeterRecord record;
    std::string error;
    if (!ParseRecord(line, m_intro, record, error) || !m_log->Write(record, error))
    {
        Refuse(error);
        return;
    }
    const std::string notice = m_log->TakeNotice();
    if (!notice.empty())
        m_host.Log(m_intro.name + ": " + notice);
    if (m_log->TakeOpened())
        m_host.Log(m_intro.name + ": writing " + m_log->FileName().utf8_string());
    NoteLevels(record.values);
    m_changed = true;
    m_host.Recorded(*this, record);
}

void MeterSession::NoteLevels(const std::string& values)
{
    // Per type: the largest peak or QPPM value of the record, the newest
    // loudness value.
    const int n = m_intro.valuesPerType;
    m_levels.resize(m_intro.types.size());
    m_values.resize(std::size_t(m_intro.ValueCount()));
    std::size_t start = 0;
    for (std::size_t j = 0; j < m_intro.types.size(); ++j)
    {
        const int type = m_intro.types[j];
        const bool loudness = type == 3 || type == 4;
        float level = -200.0f;
        for (int k = 0; k < n && start <= values.size(); ++k)
        {
            std::size_t end = values.find(';', start);
            if (end == std::string::npos)
                end = values.size();
            const char* p = values.data() + start;
            if (*p == '+')
                ++p;
            double v = -200.0;
            std::from_chars(p, values.data() + end, v);
            m_values[j * std::size_t(n) + std::size_t(k)] = float(v);
            level = loudness || k == 0 ? float(v) : std::max(level, float(v));
            start = end + 1;
        }
        m_levels[j] = {type, level};
    }
}

void MeterSession::Refuse(const std::string& reason)
{
    if (m_finished)
        return;
    m_output += RefuseLine(reason);
    const std::string who = m_admitted ? m_intro.name + " (" + m_peer + ")" : m_peer;
    m_host.Log("refused " + who + ": " + reason);
    m_host.Refused(*this, reason);
    Finish("refused");
}

void MeterSession::End(const std::string& reason)
{
    if (m_finished)
        return;
    m_output += RefuseLine(reason);
    Finish(reason);
}

void MeterSession::PeerClosed()
{
    if (!m_finished)
        Finish(m_partial.empty() ? "disconnected" : "disconnected in the middle of a line");
}

void MeterSession::Finish(const std::string& why)
{
    m_finished = true;
    m_partial.clear();
    if (m_log)
        m_log->Close();
    if (m_admitted)
    {
        m_host.Log(m_intro.name + " (" + m_peer + ") " + why + " after " +
                   std::to_string(RecordsWritten()) + " records");
        m_host.Leave(*this);
    }
    else if (why != "refused")
    {
        m_host.Log(m_peer + ": " + why);
    }
}

std::string MeterSession::TakeOutput()
{
    std::string out;
    out.swap(m_output);
    return out;
}

wxString MeterSession::FileName() const
{
    return m_log ? m_log->FileName() : wxString();
}

unsigned long long MeterSession::RecordsWritten() const
{
    return m_log ? m_log->RecordsWritten() : 0;
}

bool MeterSession::TakeChanged()
{
    const bool changed = m_changed;
    m_changed = false;
    return changed;
}

void MeterSession::Sync()
{
    if (m_log)
        m_log->Sync();
}
