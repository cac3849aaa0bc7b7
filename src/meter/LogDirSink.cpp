/*
 * Opens the ClientLog at the first record, with that record's day, and notes each file name the
 * log reports as newly opened. Close syncs before closing and fails when the sync does.
 */
#include "meter/LogDirSink.h"

LogDirSink::LogDirSink(const wxString& dir, const Introduction& intro) : m_dir(dir), m_intro(intro)
{
}

bool LogDirSink::Put(const wxDateTime& day, const MeterRecord& record, std::string& error)
{
    if (!m_log)
        m_log = std::make_unique<ClientLog>(m_dir, m_intro, day);
    if (!m_log->Write(record, error))
        return false;
    if (m_log->TakeOpened())
        m_files.push_back(m_log->FileName());
    return true;
}

bool LogDirSink::Close(std::string& error)
{
    if (!m_log)
        return true;
    const bool synced = m_log->Sync();
    if (!synced)
        error = "cannot write " + m_log->FileName().utf8_string();
    m_log->Close();
    return synced;
}
