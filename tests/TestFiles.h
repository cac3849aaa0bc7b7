#pragma once
// Shared test fixtures: temporary directories and small file helpers.

#include <wx/string.h>

#include <string>
#include <vector>

// A fresh directory under the system's temporary folder, removed with all its
// content when the object goes out of scope.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const wxString& Path() const { return m_path; }
    // Path of a file inside the directory.
    wxString File(const wxString& name) const;

private:
    wxString m_path;
};

std::vector<unsigned char> ReadBytes(const wxString& path);
void WriteBytes(const wxString& path, const std::vector<unsigned char>& bytes);
std::string ReadText(const wxString& path);

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const wxString& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_had;
    std::string m_old;
};
