#pragma once
// Where the meter's records go: a log directory or a recording server.

#include "protocol/MeterProtocol.h"

#include <wx/datetime.h>

#include <string>

class RecordSink
{
public:
    virtual ~RecordSink() = default;
    // `day` is the record's date. False and the reason when the record is
    // lost for good.
    virtual bool Put(const wxDateTime& day, const MeterRecord& record, std::string& error) = 0;
    // At the end of the input: delivers what is still held and closes.
    virtual bool Close(std::string& error) = 0;
    // Audio the input lost, for a sink that passes it on.
    virtual void Fault(const InputFault&) {}
};
