#include "server/ServerCommands.h"

#include "protocol/MeterProtocol.h"
#include "recorder/Secret.h"

#include <algorithm>
#include <istream>
#include <ostream>

CollectLog::CollectLog() : m_previous(wxLog::SetActiveTarget(this)) {}

CollectLog::~CollectLog()
{
    wxLog::SetActiveTarget(m_previous);
}

void CollectLog::DoLogTextAtLevel(wxLogLevel level, const wxString& msg)
{
    if (level <= wxLOG_Warning)
        m_text += (m_text.empty() ? "" : " ") + msg.utf8_string();
}

bool SaveConfig(KvtConfig& config, std::ostream& err)
{
    CollectLog log;
    if (config.Save(wxString()))
        return true;
    err << "ldfserver: cannot write the configuration file " << config.DefaultFileName().utf8_string() << ": "
        << log.Text() << '\n';
    return false;
}

namespace
{

// The commands on the file still work on a file the server refuses, so that
// it can be mended; they say what keeps the server from starting.
void NoteRefusedValue(KvtConfig& config, std::ostream& err)
{
    wxString problem;
    if (!CheckServerSettings(config, problem))
        err << "ldfserver: " << problem.utf8_string() << " The server does not start until the key is set anew.\n";
}

// --set, --get and --list; the configuration has been read.
int ConfigCommand(const ServerCommand& o, KvtConfig& config, const ServerSettings& settings, std::ostream& out,
                  std::ostream& err)
{
    const auto texts = ServerKeyTexts(settings);
    if (!o.get.empty())
    {
        auto key = std::find_if(texts.begin(), texts.end(),
                                [&](const auto& t) { return t.first.utf8_string() == o.get; });
        // A client without a value of its own has the server's.
        wxString why;
        const wxString asked = wxString::FromUTF8(o.get);
        if (key == texts.end() && asked.Contains(".") && IsClientAlarmKey(asked, why))
            key = std::find_if(texts.begin(), texts.end(),
                               [&](const auto& t) { return t.first == asked.BeforeFirst('.'); });
        if (key == texts.end())
        {
            err << "ldfserver: unknown key '" << o.get << "'\n";
            return SERVER_USAGE;
        }
        NoteRefusedValue(config, err);
        out << key->second.utf8_string() << '\n';
        return SERVER_OK;
    }
    if (o.list)
    {
        NoteRefusedValue(config, err);
        for (const auto& [key, text] : texts)
            out << key.utf8_string() << '=' << text.utf8_string() << '\n';
        return SERVER_OK;
    }
    // All or nothing: one refused value stores none of them.
    for (const auto& [key, value] : o.sets)
    {
        wxString error;
        if (!SetServerKey(config, wxString::FromUTF8(key), wxString::FromUTF8(value), error))
        {
            err << "ldfserver: " << error.utf8_string() << '\n';
            return SERVER_USAGE;
        }
    }
    if (!SaveConfig(config, err))
        return SERVER_USAGE;
    for (const auto& [key, value] : o.sets)
        out << key << '=' << value << '\n';
    NoteRefusedValue(config, err);
    return SERVER_OK;
}

// The hash of the first line of `in`, which must be 1 to 256 printable
// characters (and without blanks unless `blanks`); empty and the reason in
// `err` otherwise.
wxString ReadHashed(std::istream& in, const char* what, bool blanks, std::ostream& err)
{
    std::string text;
    std::getline(in, text);
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    if (text.empty() || text.size() > 256 || (!blanks && text.find_first_of(" \t") != std::string::npos) ||
        !IsPrintableAscii(text))
    {
        err << "ldfserver: the " << what << " must be 1 to 256 printable characters"
            << (blanks ? "" : " without blanks") << '\n';
        return wxString();
    }
    const wxString hash = wxString::FromUTF8(HashSecret(text));
    if (hash.empty())
        err << "ldfserver: cannot hash the " << what << '\n';
    return hash;
}

// Stores or clears the web view's password hash or the meters' secret's.
int HashCommand(const ServerCommand& o, KvtConfig& config, std::istream& in, std::ostream& out, std::ostream& err)
{
    const bool web = o.setWebPassword || o.clearWebPassword;
    const bool set = web ? o.setWebPassword : o.setSecret;
    wxString hash;
    if (set)
    {
        hash = web ? ReadHashed(in, "password", true, err) : ReadHashed(in, "secret", false, err);
        if (hash.empty())
            return SERVER_USAGE;
    }
    config.SetString("Internal", web ? "WebPasswordHash" : "SecretHash", hash);
    if (!SaveConfig(config, err))
        return SERVER_USAGE;
    if (web)
        out << (hash.empty() ? "The web view opens without a login.\n"
                             : "The web view's password hash is stored; browsers log in with any user name.\n");
    else
        out << (hash.empty() ? "Clients are accepted without a secret.\n"
                             : "The secret's hash is stored; clients must send secret=...\n");
    return SERVER_OK;
}

} // namespace

int RunServerCommand(const ServerCommand& command, KvtConfig& config, const ServerSettings& settings,
                     std::istream& in, std::ostream& out, std::ostream& err)
{
    if (!command.sets.empty() || !command.get.empty() || command.list)
        return ConfigCommand(command, config, settings, out, err);
    return HashCommand(command, config, in, out, err);
}
