#pragma once
// Shared by the fuzz targets: the toolkit set up once, its assertions and
// broken invariants turned into crashes the fuzzer reports, and a temporary
// file that each input is written to.

#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/string.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz
{

[[noreturn]] inline void Fail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "invariant broken: %s at %s:%d\n", what, file, line);
    std::abort();
}

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::fuzz::Fail(#cond, __FILE__, __LINE__))

// Damaged input must never reach a toolkit assertion.
inline void OnAssert(const wxString& file, int line, const wxString&, const wxString& cond,
                     const wxString& msg)
{
    std::fprintf(stderr, "toolkit assertion %s (%s) at %s:%d\n", cond.utf8_str().data(),
                 msg.utf8_str().data(), file.utf8_str().data(), line);
    std::abort();
}

inline void Init()
{
    static wxInitializer init;
    if (!init.IsOk())
        std::abort();
    wxSetAssertHandler(&OnAssert);
    // Refusals are logged on the way; thousands a second help nobody.
    wxLog::EnableLogging(false);
}

// A private directory for the run, removed at exit. In memory where the
// machine has it: the writers sync their files, and a sync on a busy disk
// can outlast the hang limit on its own. A run that dies (a finding, a
// timeout) leaves it behind, so scripts/fuzz names a parent it removes.
struct RunDir
{
    RunDir()
    {
        const char* parent = std::getenv("LDF_FUZZ_TMPDIR");
        std::string given = parent && *parent ? std::string(parent) + "/run.XXXXXX" : std::string();
        char shm[] = "/dev/shm/ldffuzz.XXXXXX";
        char tmp[] = "/tmp/ldffuzz.XXXXXX";
        const char* made = given.empty() ? mkdtemp(shm) : mkdtemp(given.data());
        if (!made)
            made = mkdtemp(tmp);
        if (!made)
            std::abort();
        path = made;
    }
    ~RunDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

inline const std::string& TempDir()
{
    static RunDir dir;
    return dir.path;
}

inline wxString TempPath(const char* name)
{
    return wxString::FromUTF8(TempDir() + "/" + name);
}

inline void WriteFile(const wxString& path, const std::uint8_t* data, std::size_t size)
{
    FILE* f = std::fopen(path.utf8_str().data(), "wb");
    if (!f)
        std::abort();
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    // A short write on close would feed the target a file other than the input.
    if (std::fclose(f) != 0)
        std::abort();
}

} // namespace fuzz
