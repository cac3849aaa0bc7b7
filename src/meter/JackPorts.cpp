#include "meter/JackPorts.h"

#include <dlfcn.h>

namespace
{

// The few calls of JACK's C interface this needs, as its header declares
// them.
using Client = void;
using OpenFn = Client* (*)(const char*, int, int*, ...);
using PortsFn = const char** (*)(Client*, const char*, const char*, unsigned long);
using FreeFn = void (*)(void*);
using CloseFn = int (*)(Client*);
using SayFn = void (*)(void (*)(const char*));
constexpr int JACK_NO_START_SERVER = 0x01;
constexpr unsigned long JACK_PORT_IS_OUTPUT = 0x2;

// The library's own words (a server that is not running, ...) would only
// clutter the list; its absence is said once.
extern "C" void Quiet(const char*) {}

} // namespace

std::vector<std::string> ListJackPorts(std::string& note)
{
    std::vector<std::string> ports;
    void* lib = dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
    {
        note = "no JACK library on this machine";
        return ports;
    }
    const auto open = reinterpret_cast<OpenFn>(dlsym(lib, "jack_client_open"));
    const auto get = reinterpret_cast<PortsFn>(dlsym(lib, "jack_get_ports"));
    const auto release = reinterpret_cast<FreeFn>(dlsym(lib, "jack_free"));
    const auto close = reinterpret_cast<CloseFn>(dlsym(lib, "jack_client_close"));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
    {
        if (const auto say = reinterpret_cast<SayFn>(dlsym(lib, name)))
            say(Quiet);
    }
    int status = 0;
    Client* client = open && get && release && close ? open("ldfmeter-list", JACK_NO_START_SERVER, &status) : nullptr;
    if (!client)
    {
        note = "no JACK server running";
        dlclose(lib);
        return ports;
    }
    if (const char** names = get(client, nullptr, "audio", JACK_PORT_IS_OUTPUT))
    {
        for (const char** n = names; *n; ++n)
            ports.emplace_back(*n);
        release(names);
    }
    close(client);
    dlclose(lib);
    return ports;
}
