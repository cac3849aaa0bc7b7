#pragma once
// `ldfserver --headless`: the recorder as a service, no display needed. One
// log line per event on stderr; SIGTERM and SIGINT close every file cleanly.

#include "server/ServerCommands.h"

#include <iosfwd>
#include <string>
#include <vector>

extern const char* const SERVER_USAGE_TEXT;

// `args` without the program name and without "--headless". `exePath` names
// the configuration file and the default log directory.
int RunHeadless(const std::vector<std::string>& args, const std::string& exePath, std::istream& in,
                std::ostream& out, std::ostream& err);
