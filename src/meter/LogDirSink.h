#pragma once
// Records straight into a log directory, through the recording server's own
// file naming and midnight rule.

#include "meter/RecordSink.h"
#include "logfile/ClientLog.h"

#include <memory>

class LogDirSink : public RecordSink
{
public:
    LogDirSink(const wxString& dir, const Introduction& intro);
    bool Put(const wxDateTime& day, const MeterRecord& record, std::string& error) override;
    bool Close(std::string& error) override;
    // The files written, without directory, in order.
    const std::vector<wxString>& Files() const { return m_files; }

private:
    wxString m_dir;
    Introduction m_intro;
    std::unique_ptr<ClientLog> m_log;
    std::vector<wxString> m_files;
};
