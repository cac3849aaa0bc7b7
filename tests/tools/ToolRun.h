#pragma once
// ldftool run in-process, as the tool tests run it.

#include "LdfTool.h"

#include <sstream>
#include <string>
#include <vector>

namespace logtest
{

struct ToolRun
{
    int status;
    std::string out;
    std::string err;
};

inline ToolRun RunTool(const std::vector<std::string>& args)
{
    std::ostringstream out, err;
    const int status = RunLdfTool(args, out, err);
    return {status, out.str(), err.str()};
}

// The command, then its arguments.
inline ToolRun RunTool(const char* command, std::vector<std::string> args)
{
    args.insert(args.begin(), command);
    return RunTool(args);
}

} // namespace logtest
