/*
 * Implements the test file helpers: a directory made by mkdtemp and removed recursively on
 * destruction, whole-file binary reads and writes, and an environment override that puts the
 * previous value back. Paths are held as wxString and turned into UTF-8 at each filesystem or C
 * library call.
 */
#include "TestFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "ldftest-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable buffer; on
    // failure the constructor throws and no directory is left to remove.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = wxString::FromUTF8(pattern);
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(m_path.utf8_string(), ec);
}

wxString TempDir::File(const wxString& name) const
{
    return m_path + "/" + name;
}

std::vector<unsigned char> ReadBytes(const wxString& path)
{
    std::ifstream in(path.utf8_string(), std::ios::binary);
    // Binary mode with istreambuf_iterator keeps every byte; a file that cannot be opened gives an
    // empty result.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const wxString& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path.utf8_string(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadText(const wxString& path)
{
    std::ifstream in(path.utf8_string(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ScopedEnv::ScopedEnv(const char* name, const wxString& value)
    : m_name(name)
{
    const char* old = std::getenv(name);
    // m_had tells an unset variable from one set to an empty string, so the destructor can restore
    // either exactly.
    m_had = old != nullptr;
    if (m_had)
        m_old = old;
    setenv(name, value.utf8_string().c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}
