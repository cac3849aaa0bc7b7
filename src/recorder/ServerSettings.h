#pragma once
// The recording server's settings in its configuration file: the address
// keys it shares with the viewer's file, and its own.

#include "config/KvtConfig.h"

#include <wx/string.h>

#include <string>
#include <utility>
#include <vector>

struct ServerSettings
{
    // Shared with the viewer's keys, same names and defaults.
    int port = 50001;
    wxString ip = "0.0.0.0";
    int port2 = 50002;
    wxString ip2 = "0.0.0.0";
    int activeSet = 0;
    wxString logPath;
    bool autoIP = true;
    bool autoIP2 = true;
    bool autoRun = false;
    // The server's own.
    wxString allowedClients = "127.0.0.0/8,::1";
    wxString secretHash; // empty: no secret asked
    bool allowClearSecret = true; // an LDF/1 meter's secret in clear
    wxString meterCertificate;    // PEM files; both set: meters over TLS only
    wxString meterKey;
    int idleTimeout = 30;   // seconds without a byte from an introduced client
    int introTimeout = 10;  // seconds to introduce itself
    int flushInterval = 2;  // seconds between pushes of the files to the disk
    // The web view.
    int webPort = 50080; // 0: off
    wxString webAddress = "127.0.0.1";
    wxString webAllowedClients = "127.0.0.0/8,::1";
    wxString webCertificate; // PEM files; both set: HTTPS
    wxString webKey;
    wxString webPasswordHash; // empty: no login
    int metricsPort = 0; // /metrics alone on this port while WebPort is 0; 0: off
    // Alarms; a time or count of 0 turns that alarm off.
    int silenceSeconds = 30;
    int loudSeconds = 60;
    double loudMarginLU = 8.0;
    int oversPerMinute = 10;
    int staleSeconds = 5;
    int diskMinMB = 500;
    int clockSkewSeconds = 5;
    int inputFaultsPerMinute = 1;
    wxString profile = "none"; // the delivery profile's key: the alarms' target and ceiling, the overview's verdict
    wxString alarmWebhook;     // URL; empty: none
    wxString alarmCommand;     // absolute path; empty: none
    // Per client, "<Key>.<client>=<value>" entries separated by ';' (the
    // stored form of `--set SilenceSeconds.Studio1=0`).
    wxString clientAlarms;

    // The address and port of the active set: "Auto" listens on every
    // address of the machine.
    std::string ListenAddress() const;
    int ListenPort() const;
};

// Reads every key with the default written where it is missing, in a fixed
// order. `cmdLineSet` (0, 1, or -1 for none) replaces the active set for the
// run without being stored; `defaultLogDir` stands where "LogPath" is missing.
// A key CheckServerSettings refuses keeps its default and is left as stored.
void LoadServerSettings(KvtConfig& config, const wxString& defaultLogDir, int cmdLineSet,
                        ServerSettings& settings);
// Whether the server may run on what the configuration holds: every key there
// is checked as `--set` checks it, and must be stored with the type `--set`
// writes. False with `error` naming the first key that is not, its problem
// and the loaded file. Missing keys take their defaults and pass.
bool CheckServerSettings(KvtConfig& config, wxString& error);

struct RecorderSettings;
struct AlarmConfig;
// The alarm keys as the rules and actions take them (ApplyServerSettings
// calls it for the recorder's settings).
void ApplyAlarmSettings(const ServerSettings& settings, AlarmConfig& alarms);
// What the recorder needs of the settings: the active set's address and port,
// the log directory, the allow-list, the secret and the times (a time of 0 or
// less takes its default).
void ApplyServerSettings(const ServerSettings& settings, RecorderSettings& recorder);

// `ldfserver --set`: checks `value` for `key` (the server's own keys and
// the shared ones it uses) as the server would take it, and writes it into
// the configuration tree; false with `error` saying why, the tree unchanged.
// SecretHash and WebPasswordHash are refused: --set-secret and
// --set-web-password store them.
bool SetServerKey(KvtConfig& config, const wxString& key, const wxString& value, wxString& error);
// Whether `key` names a client's own alarm value ("SilenceSeconds.Studio1");
// false with the reason otherwise.
bool IsClientAlarmKey(const wxString& key, wxString& error);
// Every key with its value as `--get` and `--list` print it; the secret's
// hash only as "set" or "not set".
std::vector<std::pair<wxString, wxString>> ServerKeyTexts(const ServerSettings& settings);
