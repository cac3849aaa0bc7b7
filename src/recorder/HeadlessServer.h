#pragma once
// `ldfserver --headless`: the recorder as a service, no display needed. One
// log line per event on stderr; SIGTERM and SIGINT close every file cleanly.

#include <iosfwd>
#include <string>
#include <vector>

constexpr int SERVER_OK = 0;
constexpr int SERVER_CANNOT_LISTEN = 1;
// The configuration file is there but cannot be read, or holds a value the
// server does not take.
constexpr int SERVER_BAD_CONFIG = 1;
constexpr int SERVER_USAGE = 2;

extern const char* const SERVER_USAGE_TEXT;

// `args` without the program name and without "--headless". `exePath` names
// the configuration file and the default log directory.
int RunHeadless(const std::vector<std::string>& args, const std::string& exePath, std::istream& in,
                std::ostream& out, std::ostream& err);
