#pragma once
// ldfserver's commands on its configuration file: --set, --get and --list,
// and storing or clearing the hashes of the meters' secret and of the web
// view's password. They run without a window and start nothing.

#include "config/KvtConfig.h"
#include "recorder/ServerSettings.h"

#include <wx/log.h>

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

constexpr int SERVER_OK = 0;
constexpr int SERVER_CANNOT_LISTEN = 1;
// The configuration file is there but cannot be read, or holds a value the
// server does not take.
constexpr int SERVER_BAD_CONFIG = 1;
constexpr int SERVER_USAGE = 2;

struct ServerCommand
{
    bool setSecret = false;
    bool clearSecret = false;
    bool setWebPassword = false;
    bool clearWebPassword = false;
    std::vector<std::pair<std::string, std::string>> sets;
    std::string get;
    bool list = false;

    // How many commands were asked for; more than one is refused.
    int Count() const
    {
        return (setSecret || clearSecret) + (setWebPassword || clearWebPassword) + !sets.empty() + !get.empty() +
               list;
    }
};

// Runs the one command asked for on the configuration, already read;
// `in` gives the secret or password. A process exit status.
int RunServerCommand(const ServerCommand& command, KvtConfig& config, const ServerSettings& settings,
                     std::istream& in, std::ostream& out, std::ostream& err);

// Takes the toolkit's log lines while it lives, so that they reach the
// program's own error output in its own words instead of the toolkit's format.
class CollectLog : public wxLog
{
public:
    CollectLog();
    ~CollectLog() override;
    const std::string& Text() const { return m_text; }

protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override;

private:
    wxLog* m_previous;
    std::string m_text;
};

// Writes the configuration file; false and why on `err` when it cannot.
bool SaveConfig(KvtConfig& config, std::ostream& err);
