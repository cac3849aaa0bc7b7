#pragma once
// ldfmeter: measures audio from a file or from raw PCM on standard input and
// sends the readings to a recording server or writes them into a log
// directory.

#include <istream>
#include <ostream>
#include <string>
#include <vector>

extern const char* const METER_USAGE;
// The environment variable a shared secret may come from.
constexpr const char* METER_SECRET_ENV = "LDF_METER_SECRET";

// args excludes the program name; `in` is the raw PCM input. With
// `progress`, a progress bar for files goes to `err`. `--output` without a
// directory writes into `defaultLogDir` (none: a usage error). Returns the
// exit statuses of ldftool: 0, 1 cannot open, 2 not audio or unsupported,
// 64 usage; and 3 for a file cut short (measured as far as it goes).
int RunLdfMeter(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                bool progress = false, const std::string& defaultLogDir = {});
