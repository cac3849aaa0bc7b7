#pragma once
// The audio output ports of a running JACK server, for --list-inputs. JACK's
// library is loaded when asked for, so that a machine without JACK needs
// none of it.

#include <string>
#include <vector>

// Empty and `note` set when there is no JACK library or no server running.
std::vector<std::string> ListJackPorts(std::string& note);
