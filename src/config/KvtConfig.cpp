/*
 * Keeps a configuration as an XML tree: one nested element per group and key name, with each key
 * holding "type" and "val" attributes, read and written as a whole file. Load reads the file,
 * zlib-compressed if m_compressed is set, through a byte bound into a string. It then parses that
 * string with expat into a new tree and records why a load failed, and Save then refuses to write
 * over a file that failed to load. Save follows symbolic links, builds the whole file in memory
 * and replaces its target through a synced temporary file and a rename. The typed getters and
 * setters turn values into locale-free text and go through FindKey, ReadVal and WriteVal.
 */
#include "KvtConfig.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/tokenzr.h>
#include <wx/translation.h>
#include <wx/utils.h>
#include <wx/wfstream.h>
#include <wx/zstream.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The root element's name when the constructor is given an empty name.
const wxString kDefaultRoot = "KVT-configuration";
// Separates the items of string and int arrays and joins the date to the time. It is not escaped,
// so an item holding it splits on reading.
const char kListSep = '|';

// Passes at most `limit` bytes through; notes whether more were there.
class BoundedInputStream : public wxFilterInputStream
{
public:
    // m_left counts the bytes that may still pass through.
    BoundedInputStream(wxInputStream& in, size_t limit) : wxFilterInputStream(in), m_left(limit) {}
    bool Exceeded() const { return m_exceeded; }

protected:
    // Once the bound is reached, a one-byte probe tells a stream that ends exactly at the bound
    // from one that goes on. With a bound of 10 and a 10-byte input, the probe reads nothing and
    // Exceeded stays false; with 11 bytes, it is set.
    size_t OnSysRead(void* buffer, size_t size) override
    {
        if (m_left == 0)
        {
            // At the bound only the end of the stream may follow.
            char probe;
            m_exceeded = m_parent_i_stream->Read(&probe, 1).LastRead() > 0;
            // An input over the bound is marked as a read error so the caller's loop stops.
            // Otherwise the parent's state is passed on, so end of file still shows as end of
            // file.
            m_lasterror = m_exceeded ? wxSTREAM_READ_ERROR : m_parent_i_stream->GetLastError();
            return 0;
        }
        // Never asks the parent for more than the bytes that are left under the bound.
        const size_t n = m_parent_i_stream->Read(buffer, std::min(size, m_left)).LastRead();
        m_left -= n;
        if (n == 0)
            m_lasterror = m_parent_i_stream->GetLastError();
        return n;
    }

private:
    size_t m_left;
    bool m_exceeded = false;
};

// Builds the tree the store reads: elements, their attributes, and comments
// inside the root. Text content means nothing to the store and is skipped.
// The toolkit's own loader is not used because it joins a text run piece by
// piece and appends each child and attribute by walking the list, so a few
// hundred kilobytes of crafted XML took minutes; here every step is constant.
class TreeBuilder
{
public:
    // Configurations nest a handful of levels; the bound keeps the recursive
    // destruction and saving of the tree off the end of the stack.
    static constexpr size_t MAX_DEPTH = 256;

    // The root element, or null with `error` saying why, with the line.
    std::unique_ptr<wxXmlNode> Parse(const std::string& xml, wxString& error)
    {
        // The parser is freed by the unique_ptr on every return, including the early ones.
        std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr),
                                                                            &XML_ParserFree);
        if (!parser)
        {
            error = _("out of memory");
            return nullptr;
        }
        m_parser = parser.get();
        // The static handlers find this builder through the user data.
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, &TreeBuilder::OnStart, &TreeBuilder::OnEnd);
        XML_SetCommentHandler(m_parser, &TreeBuilder::OnComment);
        XML_SetUnknownEncodingHandler(m_parser, &TreeBuilder::OnUnknownEncoding, nullptr);
        XML_SetEntityDeclHandler(m_parser, &TreeBuilder::OnEntityDecl);

        // The whole text goes to XML_Parse in one call with the final flag set, so expat reports
        // an unclosed element as an error.
        const bool parsed = xml.size() <= static_cast<size_t>(INT_MAX) &&
                            XML_Parse(m_parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
        // The tree is taken before success is checked, so a partial tree left by a stopped or
        // failed parse is deleted here.
        std::unique_ptr<wxXmlNode> root(m_root);
        m_root = nullptr;
        if (!parsed)
        {
            // The builder's own flags are checked first. When a handler calls XML_StopParser,
            // expat only reports an abort, not the reason for it.
            if (m_tooDeep)
                error = wxString::Format(_("elements nested more than %zu deep"), MAX_DEPTH);
            else if (m_entity)
                error = _("entity declarations are not accepted");
            else
                error = wxString::FromUTF8(XML_ErrorString(XML_GetErrorCode(m_parser)));
            // The line number is appended to every kind of parse error.
            error += wxString::Format(_(" at line %lu"),
                                      static_cast<unsigned long>(XML_GetCurrentLineNumber(m_parser)));
            return nullptr;
        }
        return root;
    }

private:
    // Each open element together with its last child, so a new child is linked in constant time
    // instead of walking the sibling list.
    struct Level
    {
        wxXmlNode* node;
        wxXmlNode* lastChild;
    };

    // Appends to the innermost open element, keeping the file's order of children.
    void Append(wxXmlNode* child)
    {
        Level& level = m_open.back();
        child->SetParent(level.node);
        if (level.lastChild)
            level.lastChild->SetNext(child);
        else
            level.node->SetChildren(child);
        level.lastChild = child;
    }

    static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attrs)
    {
        auto* b = static_cast<TreeBuilder*>(self);
        // With MAX_DEPTH at 256, the 257th nested start tag stops the parse before any node is
        // made for it.
        if (b->m_open.size() >= MAX_DEPTH)
        {
            b->m_tooDeep = true;
            XML_StopParser(b->m_parser, XML_FALSE);
            return;
        }
        auto* node = new wxXmlNode(wxXML_ELEMENT_NODE, wxString::FromUTF8(name));
        // attrs is a null-terminated list of names and values, so n counts strings, not
        // attributes. With {"type","Int","val","3",null}, n is 4; "val" is built first and "type"
        // is put in front of it, giving type then val.
        size_t n = 0;
        while (attrs[n])
            n += 2;
        // Built back to front so that the list keeps the file's order.
        wxXmlAttribute* head = nullptr;
        for (; n > 0; n -= 2)
            head = new wxXmlAttribute(wxString::FromUTF8(attrs[n - 2]), wxString::FromUTF8(attrs[n - 1]), head);
        node->SetAttributes(head);
        // The first element becomes the root; every later one hangs under the innermost open
        // element.
        if (b->m_open.empty())
            b->m_root = node;
        else
            b->Append(node);
        b->m_open.push_back({node, nullptr});
    }

    static void XMLCALL OnEnd(void* self, const XML_Char*)
    {
        // Closes the innermost element, so the next node goes to its parent.
        static_cast<TreeBuilder*>(self)->m_open.pop_back();
    }

    static void XMLCALL OnComment(void* self, const XML_Char* text)
    {
        auto* b = static_cast<TreeBuilder*>(self);
        // Comments before or after the root element have no open element to join and are dropped.
        if (!b->m_open.empty())
            b->Append(new wxXmlNode(wxXML_COMMENT_NODE, "comment", wxString::FromUTF8(text)));
    }

    // No configuration declares entities, and expanded ones would grow a file
    // within the size bound a hundredfold in memory.
    static void XMLCALL OnEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                     const XML_Char*, const XML_Char*, const XML_Char*)
    {
        // Any entity declaration, internal or external, stops the parse and is reported instead of
        // expat's abort.
        auto* b = static_cast<TreeBuilder*>(self);
        b->m_entity = true;
        XML_StopParser(b->m_parser, XML_FALSE);
    }

    // Single-byte encodings the parser does not know itself, through the
    // toolkit's converters.
    static int XMLCALL OnUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info)
    {
        // Builds the 256-entry table expat asks for by converting each byte on its own (followed
        // by a NUL). A byte that does not give exactly one wide character is marked -1, which
        // expat treats as invalid, so multi-byte encodings cannot be loaded this way.
        wxCSConv conv(wxString::FromUTF8(name));
        if (!conv.IsOk())
            return XML_STATUS_ERROR;
        for (int i = 0; i < 256; ++i)
        {
            const char byte[2] = {static_cast<char>(i), 0};
            wchar_t wide[2];
            info->map[i] = conv.ToWChar(wide, 2, byte, 2) == 2 ? static_cast<int>(wide[0]) : -1;
        }
        // No conversion callback is given because the table maps every byte by itself.
        info->data = nullptr;
        info->convert = nullptr;
        info->release = nullptr;
        return XML_STATUS_OK;
    }

    // m_parser is set only during Parse. m_root is held here until Parse takes it into a
    // unique_ptr.
    XML_Parser m_parser = nullptr;
    wxXmlNode* m_root = nullptr;
    std::vector<Level> m_open;
    bool m_tooDeep = false;
    bool m_entity = false;
};

// Spaces and points become underscores so that group and key names make element names. For
// example, "Main Window.pos" becomes "Main_Window_pos"; "a b" and "a_b" therefore reach the same
// element.
wxString Mangle(const wxString& name)
{
    wxString out = name;
    out.Replace(" ", "_");
    out.Replace(".", "_");
    return out;
}

// --- Numbers: C library style, but never through the user's locale. -----

std::string_view SkipSpace(std::string_view s)
{
    size_t i = 0;
    // The same characters C's isspace accepts in the C locale: space, and tab through carriage
    // return.
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r')))
        ++i;
    return s.substr(i);
}

// from_chars takes no '+', strtol does; "+-1" is no number for either.
bool StripPlus(std::string_view& s)
{
    // "+5" becomes "5". "+-1" returns false and the caller reads 0, as strtol would.
    if (!s.empty() && s[0] == '+')
    {
        s.remove_prefix(1);
        if (!s.empty() && s[0] == '-')
            return false;
    }
    return true;
}

// Reads like strtoll, without the locale: leading space is skipped, trailing text is ignored
// ("12abc" gives 12), and text with no leading number gives 0.
long long ParseLongLong(std::string_view s)
{
    s = SkipSpace(s);
    if (!StripPlus(s))
        return 0;
    long long v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    (void)ptr;
    // Only digits can be out of range, so s is not empty here. Overflow saturates by sign:
    // "99999999999999999999" gives LLONG_MAX.
    if (ec == std::errc::result_out_of_range)
        return s[0] == '-' ? LLONG_MIN : LLONG_MAX;
    return ec == std::errc() ? v : 0;
}

int ParseInt(std::string_view s)
{
    const long long v = ParseLongLong(s);
    // Clamps to int, so "3000000000" reads as INT_MAX.
    return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

bool ParseFlag(std::string_view s)
{
    // Only a value of exactly 1 is true; "2", "-1" and "true" all read as false.
    return ParseInt(s) == 1;
}

// Out of range, strtod gives a huge value for a big exponent and zero for a
// tiny one; from_chars leaves the value alone, so decide from the text.
template <typename T>
T ParseReal(std::string_view s)
{
    s = SkipSpace(s);
    if (!StripPlus(s))
        return 0;
    T v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec == std::errc::result_out_of_range)
    {
        // ptr marks the end of the number that did not fit, so the exponent is found in the number
        // alone. "1e-400" gives 0, and "-1e400" gives -HUGE_VAL, which becomes negative infinity
        // for float.
        const std::string_view num(s.data(), static_cast<size_t>(ptr - s.data()));
        const size_t e = num.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < num.size() && num[e + 1] == '-';
        const bool negative = num[0] == '-';
        if (tiny)
            return negative ? -T(0) : T(0);
        return negative ? -HUGE_VAL : HUGE_VAL;
    }
    return ec == std::errc() ? v : 0;
}

template <typename T>
wxString FormatInt(T v)
{
    // 24 characters hold any 64-bit integer with its sign (at most 20), so the conversion always
    // fits.
    char buf[24];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    return wxString::FromAscii(buf, static_cast<size_t>(ptr - buf));
}

// "%f": fixed, six decimals, always a point.
wxString FormatReal(double v)
{
    char buf[400]; // DBL_MAX has 309 integer digits
    // 0.5 becomes "0.500000". The buffer holds the largest double's 309 digits plus the sign, the
    // point and six decimals. A failure gives empty text, which reads back as 0.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    if (ec != std::errc())
        return wxString();
    return wxString::FromAscii(buf, static_cast<size_t>(ptr - buf));
}

// Splits at sep; with maxFields > 0 the last field keeps the rest of the text.
std::vector<std::string> SplitFields(const std::string& s, char sep, size_t maxFields = 0)
{
    // Empty fields are kept: "a,,b" gives {"a","","b"}, and an empty text gives one empty field.
    // For the font, a limit of 6 keeps "Sans, Bold" whole as the last field.
    std::vector<std::string> out;
    size_t start = 0;
    for (;;)
    {
        if (maxFields && out.size() + 1 == maxFields)
        {
            out.push_back(s.substr(start));
            break;
        }
        const size_t pos = s.find(sep, start);
        if (pos == std::string::npos)
        {
            out.push_back(s.substr(start));
            break;
        }
        out.push_back(s.substr(start, pos - start));
        start = pos + 1;
    }
    return out;
}

// Missing fields read as 0, as a missing value does.
std::vector<int> ParseInts(const wxString& text, char sep, size_t count)
{
    // Fields beyond `count` are ignored, and missing ones stay 0: "255,0" read with a count of 3
    // gives {255,0,0}.
    const std::vector<std::string> fields = SplitFields(text.utf8_string(), sep);
    std::vector<int> out(count, 0);
    for (size_t i = 0; i < count && i < fields.size(); ++i)
        out[i] = ParseInt(fields[i]);
    return out;
}

wxString JoinInts(std::initializer_list<int> values)
{
    wxString out;
    for (int v : values)
    {
        if (!out.empty())
            out += ',';
        out += FormatInt(v);
    }
    return out;
}

// Accepts both letter cases. Any other character gives -1, which ends the blob's decoding.
int HexDigit(wxUniChar c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c.GetValue() - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c.GetValue() - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c.GetValue() - 'A' + 10);
    return -1;
}

// --- Writing a file so that a failure never costs the old one. -----------

mode_t CreationMode()
{
    // umask can only be read by setting it; the store is used from one thread.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A new file gets 0666 minus the umask, as open would give it: with a umask of 022, that is
    // 0644.
    return 0666 & ~mask;
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        // Writes can be interrupted or partial, so the loop retries EINTR and continues from where
        // the last write stopped.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
        {
            // A write of zero bytes would repeat forever, so it is reported as an I/O error.
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The temporary file sits next to the target, so the rename stays on one file system and replaces
// the target in one step. The old file stays whole until the rename; on failure, the temporary
// file is removed and the reason is logged.
bool ReplaceFile(const wxString& path, const char* data, size_t size, bool ownerOnly)
{
    wxString dir = wxFileName(path).GetPath();
    if (dir.empty())
        dir = ".";
    const std::string target(path.fn_str());
    std::string temp = target + ".XXXXXX";

    // mkostemp replaces the Xs with a unique suffix, opens the file exclusively and creates it for
    // the owner only. fchmod below then sets the final mode.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
    {
        wxLogSysError(errno, _("Can't create a temporary file in \"%s\""), dir);
        return false;
    }

    struct stat old;
    // The existing file's permission bits, including the set-id and sticky bits, carry over. If
    // there is no regular file to take them from, the umask default is used. ownerOnly then keeps
    // only the owner's bits: 0644 becomes 0600.
    mode_t mode = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)
                      ? (old.st_mode & 07777) : CreationMode();
    if (ownerOnly)
        mode &= 0700;

    wxString failed;
    if (::fchmod(fd, mode) != 0)
        failed = _("Can't set the permissions of \"%s\"");
    else if (!WriteAll(fd, data, size))
        failed = _("Can't write the file \"%s\"");
    else if (::fsync(fd) != 0)
        failed = _("Can't flush the file \"%s\" to disk");
    // errno is taken here, before close can change it. It matters only when a step above failed.
    int err = errno;
    // A close error is reported only when nothing failed before it, so the first cause is the one
    // logged.
    if (::close(fd) != 0 && failed.empty())
    {
        err = errno;
        failed = _("Can't close the file \"%s\"");
    }
    // rename is reached only if the data was written, synced and closed without error.
    if (failed.empty() && ::rename(temp.c_str(), target.c_str()) != 0)
    {
        err = errno;
        failed = _("Can't replace the file \"%s\"");
    }
    if (!failed.empty())
    {
        wxLogSysError(err, failed, path);
        ::unlink(temp.c_str());
        return false;
    }

    // The rename only lasts a crash once the directory entry is on disk too.
    const int dfd = ::open(std::string(dir.fn_str()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Here the target already holds the new data; only the directory sync is still missing.
    if (dfd < 0)
    {
        wxLogSysError(errno, _("Can't open the directory \"%s\""), dir);
        return false;
    }
    // Some file systems cannot sync a directory and say so with EINVAL.
    const bool synced = ::fsync(dfd) == 0 || errno == EINVAL;
    // errno is saved before close can overwrite it.
    const int dirErr = errno;
    ::close(dfd);
    if (!synced)
    {
        wxLogSysError(dirErr, _("Can't flush the directory \"%s\""), dir);
        return false;
    }
    return true;
}

// --- Symbolic links: the file a read or a write of a path reaches. -------

wxString FromNative(const std::string& path)
{
    // Decodes with the file-name converter; a name it cannot decode gives an empty string, which
    // Save refuses.
    return wxString(path.c_str(), *wxConvFileName);
}

// How many links a chain may hold, as the system's own bound.
constexpr int MAX_LINK_HOPS = 40;

bool ReadLink(const std::string& path, std::string& target)
{
    // readlink does not NUL-terminate and silently cuts a long target, so a result that fills the
    // buffer is read again with twice the space: 256, 512 and so on, up to 64 KiB.
    std::string buf(256, '\0');
    for (;;)
    {
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) < buf.size())
        {
            buf.resize(static_cast<size_t>(n));
            target = buf;
            return true;
        }
        if (buf.size() >= 64 * 1024)
        {
            errno = ENAMETOOLONG;
            return false;
        }
        buf.resize(buf.size() * 2);
    }
}

// Follows `path` while it names a symbolic link, each relative target taken
// from the link's own directory. `target` is where the chain ends, which may
// not exist; false with errno on a loop or a link that cannot be read.
bool FollowLinks(const std::string& path, std::string& target)
{
    std::string at = path;
    // Hops 0 to 40 allow 40 links in a chain; a chain of 41 ends in ELOOP.
    for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop)
    {
        struct stat info;
        // A name that lstat cannot reach also ends the chain, so the end of the chain may not
        // exist.
        if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        {
            target = at;
            return true;
        }
        std::string next;
        if (!ReadLink(at, next))
            return false;
        if (next.empty())
        {
            errno = ENOENT;
            return false;
        }
        // A relative target is taken from the link's folder: link "/etc/x/a" to "b" gives
        // "/etc/x/b". A link with no slash in its own name keeps the target relative to the
        // working directory.
        if (next[0] != '/')
        {
            const size_t slash = at.rfind('/');
            next = (slash == std::string::npos ? std::string() : at.substr(0, slash + 1)) + next;
        }
        at = next;
    }
    errno = ELOOP;
    return false;
}

// The first link along `path` (the file itself, or a folder above it) that
// leads nowhere, with where it leads; false when there is none. A program that
// took such a path for a first run would start without what the real file,
// elsewhere for a while, holds.
bool FindDanglingLink(const std::string& path, std::string& link, std::string& target)
{
    // Cuts the path back one name at a time until lstat finds something. That first existing entry
    // decides: a non-link, or a link that stat can reach, means none. For "/mnt/d/cfg/app.kvtc"
    // with /mnt/d a link to a folder that is not there, lstat fails on the file and on "cfg" and
    // succeeds on "/mnt/d", which stat cannot reach, so "/mnt/d" is returned.
    std::string at = path;
    while (!at.empty())
    {
        struct stat info;
        if (::lstat(at.c_str(), &info) == 0)
        {
            struct stat reached;
            if (!S_ISLNK(info.st_mode) || ::stat(at.c_str(), &reached) == 0)
                return false;
            link = at;
            if (!FollowLinks(at, target))
                target.clear();
            return true;
        }
        const size_t slash = at.find_last_of('/');
        // Stops below the root and at a relative single name: "/x" and "x" have no folder above
        // them to try.
        if (slash == std::string::npos || slash == 0)
            return false;
        at.resize(slash);
    }
    return false;
}

// `path` with its folder as the system resolves it, when that folder is
// there: "home/../real/x" reads better as ".../real/x", and only the system
// knows what ".." is behind a linked folder.
std::string ResolvedFolder(const std::string& path)
{
    // A path with no folder, or a folder realpath cannot resolve, comes back unchanged.
    // "/a/../b/x" becomes "/b/x" when /b exists; a folder that resolves to "/" gives "/x" and not
    // "//x".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return path;
    std::unique_ptr<char, decltype(&std::free)> dir(
        ::realpath(slash == 0 ? "/" : path.substr(0, slash).c_str(), nullptr), &std::free);
    if (!dir)
        return path;
    const std::string folder = dir.get();
    return (folder == "/" ? std::string() : folder) + path.substr(slash);
}

// Why `path` leads nowhere, when a link along it does; else empty.
wxString DanglingLinkText(const std::string& path)
{
    std::string link, target;
    if (!FindDanglingLink(path, link, target))
        return wxString();
    // target is empty when the chain could not be followed, and the text then says only that the
    // link leads nowhere.
    target = target.empty() ? target : ResolvedFolder(target);
    // The message names the link only when it is a folder above the file.
    const wxString which = link == path ? wxString(_("it is a link"))
                                        : wxString::Format(_("\"%s\" is a link"), FromNative(link));
    if (target.empty())
        return which + _(" that leads nowhere");
    return which + wxString::Format(_(" to \"%s\", which does not exist"), FromNative(target));
}

} // namespace

const wxString& KvtConfig::TypeName(Type type)
{
    // Indexed by Type, so the order here must be the order of the enum.
    static const wxString names[TypeCount] = {
        "Int", "Int64", "Float", "Double", "Bool", "String", "StringArray", "Path", "Filename",
        "Color", "Font", "Blob", "WindowPos", "Size", "Point", "Rect", "IntArray", "DateTime",
    };
    static const wxString none;
    // Out-of-range types get an empty name, which GetStored reads back as TypeCount.
    return type >= 0 && type < TypeCount ? names[type] : none;
}

// With the default m_appPath "config.xml" and extension "kvtc", DefaultFileName gives "<config
// home>/config/config.kvtc".
KvtConfig::KvtConfig(const wxString& rootName)
    : m_appPath("config.xml")
    , m_extension("kvtc")
{
    m_doc.SetVersion("1.0");
    m_doc.SetFileEncoding("UTF-8");
    // The root name goes through Mangle, like every key name.
    m_doc.SetRoot(new wxXmlNode(wxXML_ELEMENT_NODE, Mangle(rootName.empty() ? kDefaultRoot : rootName)));
}

void KvtConfig::SetAppPath(const wxString& path)
{
    m_appPath = path;
    if (wxXmlNode* root = m_doc.GetRoot())
    {
        // A second call must not leave two App attributes behind.
        root->DeleteAttribute("App");
        // Only the file's name is kept: a path of "/usr/bin/foo" stores App="foo".
        root->AddAttribute("App", wxFileName(path).GetFullName());
    }
}

wxString KvtConfig::DefaultFileName() const
{
    // XDG: a relative XDG_CONFIG_HOME is invalid and is ignored.
    wxString base;
    if (!wxGetEnv("XDG_CONFIG_HOME", &base) || !wxIsAbsolutePath(base))
        base = wxGetHomeDir() + wxFILE_SEP_PATH + ".config";

    // GetName drops the extension, so "config.xml" gives the folder and file stem "config".
    const wxString app = wxFileName(m_appPath).GetName();
    const wxString dir = base + wxFILE_SEP_PATH + app;
    // The folder is created here if it is missing, so a later Save has a place to write.
    if (!wxFileName::DirExists(dir))
        wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    return dir + wxFILE_SEP_PATH + app + "." + m_extension;
}

// Returns true only when a tree was parsed. A missing file returns false with m_loadResult Missing
// and is not logged. Every other failure sets Unreadable, logs the reason, keeps it in m_loadError
// and records the path so Save will not write over it.
bool KvtConfig::Load(const wxString& fileName)
{
    const wxString path = fileName.empty() ? DefaultFileName() : fileName;
    m_loadError.clear();
    auto fail = [&](const wxString& why) {
        m_loadResult = Unreadable;
        m_loadError = why;
        m_unreadablePath = path;
        wxLogError("%s", why);
        return false;
    };
    // Any outcome but a failure means nothing of the file is lost by a save.
    auto release = [&] {
        // SameAs compares normalised names, so two spellings of one file count as the same file.
        if (!m_unreadablePath.empty() && wxFileName(path).SameAs(wxFileName(m_unreadablePath)))
            m_unreadablePath.clear();
    };

    // Recorded before any check, so it names the file even when the load fails.
    m_loadedFileName = path;
    const std::string native(path.fn_str());
    struct stat info;
    if (::stat(native.c_str(), &info) != 0)
    {
        const int err = errno;
        // A missing file is a normal first run, unless a dangling link along the path explains the
        // absence. In that case the real file is elsewhere, and the path is treated as unreadable
        // so that a save cannot hide it.
        if (err == ENOENT || err == ENOTDIR)
        {
            if (const wxString dangling = DanglingLinkText(native); !dangling.empty())
                return fail(wxString::Format(_("Can't read the configuration \"%s\": %s."), path, dangling));
            m_loadResult = Missing;
            release();
            return false;
        }
        return fail(wxString::Format(_("Can't read the configuration \"%s\": %s."), path,
                                     wxSysErrorMsgStr(err)));
    }
    // Folders, devices and FIFOs are refused before open; opening a FIFO would wait for a writer.
    if (!S_ISREG(info.st_mode))
        return fail(wxString::Format(_("Can't read the configuration \"%s\": it is not a file."), path));
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        const int err = errno;
        return fail(wxString::Format(_("Can't read the configuration \"%s\": %s."), path, wxSysErrorMsgStr(err)));
    }
    wxFileInputStream file(fd);
    if (!file.IsOk())
        return fail(wxString::Format(_("Can't read the configuration \"%s\"."), path));

    std::unique_ptr<wxZlibInputStream> unzip;
    // wxZLIB_AUTO accepts either a zlib or a gzip header.
    if (m_compressed)
        unzip = std::make_unique<wxZlibInputStream>(file, wxZLIB_AUTO);
    // The bound counts the XML bytes after decompression, so a small compressed file cannot grow
    // past MAX_XML_BYTES in memory.
    BoundedInputStream bounded(unzip ? static_cast<wxInputStream&>(*unzip) : file, MAX_XML_BYTES);
    std::string xml;
    char block[64 * 1024];
    // Reads in 64 KiB blocks until a read returns nothing: at end of file, on an error, or at the
    // bound.
    while (size_t n = bounded.Read(block, sizeof block).LastRead())
        xml.append(block, n);
    // Checked before the stream errors, because the bound also marks its stop as a read error.
    if (bounded.Exceeded())
        return fail(wxString::Format(_("The configuration \"%s\" holds more than %zu bytes of XML."), path,
                                     MAX_XML_BYTES));
    // The XML may be complete even though the stream behind it is broken
    // (a bad checksum at the end): the file is damaged all the same.
    if ((unzip && unzip->GetLastError() == wxSTREAM_READ_ERROR) || file.GetLastError() == wxSTREAM_READ_ERROR)
        return fail(wxString::Format(_("Can't read the configuration \"%s\": the file is damaged."), path));
    wxString error;
    std::unique_ptr<wxXmlNode> root = TreeBuilder().Parse(xml, error);
    if (!root)
        return fail(wxString::Format(_("The configuration \"%s\" is not valid XML: %s."), path, error));

    // Only a fully parsed tree replaces the current one. After any failure above, the tree in
    // memory is left as it was.
    m_doc.SetRoot(root.release());
    m_loadResult = Loaded;
    release();
    return true;
}

bool KvtConfig::Save(const wxString& fileName)
{
    // Refuses the path of a failed load. It then writes to the end of any link chain, so a link
    // stays a link and its target is what gets replaced.
    const wxString path = fileName.empty() ? DefaultFileName() : fileName;
    if (!m_unreadablePath.empty() && wxFileName(path).SameAs(wxFileName(m_unreadablePath)))
    {
        wxLogError(_("The configuration \"%s\" could not be read, so it is not written over; move it aside "
                     "to start afresh."),
                   path);
        return false;
    }
    const std::string native(path.fn_str());
    std::string followed;
    // A loop or a link that cannot be read stops the save before anything is written.
    if (!FollowLinks(native, followed))
    {
        wxLogSysError(errno, _("Can't follow the links of the configuration \"%s\""), path);
        return false;
    }
    const wxString target = FromNative(followed);
    if (target.empty())
    {
        wxLogError(_("The configuration \"%s\" is a link to a name this program cannot write."), path);
        return false;
    }
    // Where a link leads may be away for a while (a mount, say); a file made
    // there now would be hidden when the real one is back.
    struct stat info;
    // A file that is simply missing may be written (a first save). A missing file behind a
    // dangling link is refused.
    if (::stat(native.c_str(), &info) != 0)
    {
        if (const wxString dangling = DanglingLinkText(native); !dangling.empty())
        {
            wxLogError(_("The configuration \"%s\" is not written: %s."), path, dangling);
            return false;
        }
    }

    // Whatever the loaded file declared, this store writes UTF-8.
    m_doc.SetVersion("1.0");
    m_doc.SetFileEncoding("UTF-8");

    // The whole file is built in memory, so the disk is touched only once the serialisation has
    // succeeded.
    wxMemoryOutputStream buffer;
    bool ok;
    if (m_compressed)
    {
        wxZlibOutputStream zip(buffer, wxZ_DEFAULT_COMPRESSION, wxZLIB_ZLIB);
        // Each nesting level is indented by one space.
        ok = m_doc.Save(zip, 1);
        // Close writes the zlib trailer into the buffer. It must run before the buffer is read,
        // and both results must succeed.
        ok = zip.Close() && ok;
    }
    else
    {
        ok = m_doc.Save(buffer, 1);
    }
    if (!ok)
    {
        wxLogError(_("Can't write the configuration for \"%s\"."), path);
        return false;
    }

    const wxStreamBuffer* out = buffer.GetOutputStreamBuffer();
    // GetSize is the number of bytes written into the buffer. m_private restricts the file to its
    // owner.
    return ReplaceFile(target, static_cast<const char*>(out->GetBufferStart()), buffer.GetSize(), m_private);
}

wxXmlNode* KvtConfig::FindKey(const wxString& group, const wxString& key, bool create)
{
    // Group and key are joined by exactly one '/' and then mangled: "Window/Main" with "pos" gives
    // "Window/Main/pos".
    wxString path = group;
    if (!path.EndsWith("/"))
        path += '/';
    path = Mangle(path) + Mangle(key);

    // Without a root there is nothing to find or create under.
    wxXmlNode* node = m_doc.GetRoot();
    if (!node)
        return nullptr;
    bool any = false;
    // Empty names would make the file unreadable, so doubled slashes count once.
    wxStringTokenizer names(path, "/", wxTOKEN_STRTOK);
    while (names.HasMoreTokens())
    {
        const wxString name = names.GetNextToken();
        wxXmlNode* child = node->GetChildren();
        // Only elements match, and the first element of a repeated name wins.
        while (child && !(child->GetType() == wxXML_ELEMENT_NODE && child->GetName() == name))
            child = child->GetNext();
        // Without create, the first missing name ends the search with null. With create, the
        // missing element is appended, and the rest of the path is built under it.
        if (!child)
        {
            if (!create)
                return nullptr;
            child = new wxXmlNode(wxXML_ELEMENT_NODE, name);
            node->AddChild(child);
        }
        node = child;
        any = true;
    }
    // A path with no names at all gives null, so the root itself is never used as a key.
    return any ? node : nullptr;
}

bool KvtConfig::ReadVal(const wxString& group, const wxString& key, wxString& text)
{
    const wxXmlNode* node = FindKey(group, key, false);
    if (!node)
        return false;
    // A key without a "val" attribute still counts as present and reads as empty text.
    text = node->GetAttribute("val", wxString());
    return true;
}

bool KvtConfig::GetStored(const wxString& group, const wxString& key, Type& type, wxString& text)
{
    const wxXmlNode* node = FindKey(group, key, false);
    if (!node)
        return false;
    // A missing or unknown type name leaves type as TypeCount.
    const wxString name = node->GetAttribute("type", wxString());
    type = TypeCount;
    for (int t = 0; t < TypeCount; ++t)
        if (name == TypeName(static_cast<Type>(t)))
            type = static_cast<Type>(t);
    text = node->GetAttribute("val", wxString());
    return true;
}

void KvtConfig::WriteVal(const wxString& group, const wxString& key, Type type, const wxString& text)
{
    // Null only when there is no root or the path names nothing; the value is then dropped.
    wxXmlNode* node = FindKey(group, key, true);
    if (!node)
        return;
    // Both attributes are removed first, so a key always holds one of each, type before val.
    node->DeleteAttribute("type");
    node->DeleteAttribute("val");
    node->AddAttribute("type", TypeName(type));
    node->AddAttribute("val", text);
}

// --- Int, Int64, Float, Double, Bool ------------------------------------

int& KvtConfig::GetInt(const wxString& group, const wxString& key, int& value, bool create)
{
    // Every getter works the same way. A stored key overwrites `value`; a missing key with create
    // writes `value` as the default; without create, `value` is left untouched. The caller's own
    // variable is returned.
    wxString text;
    if (ReadVal(group, key, text))
        value = ParseInt(text.utf8_string());
    else if (create)
        SetInt(group, key, value);
    return value;
}

void KvtConfig::SetInt(const wxString& group, const wxString& key, int value)
{
    WriteVal(group, key, Int, FormatInt(value));
}

long& KvtConfig::GetInt64(const wxString& group, const wxString& key, long& value, bool create)
{
    wxString text;
    if (ReadVal(group, key, text))
    {
        const long long v = ParseLongLong(text.utf8_string());
        // Clamps to long, as ParseInt clamps to int.
        value = v < LONG_MIN ? LONG_MIN : v > LONG_MAX ? LONG_MAX : static_cast<long>(v);
    }
    else if (create)
        SetInt64(group, key, value);
    return value;
}

void KvtConfig::SetInt64(const wxString& group, const wxString& key, long value)
{
    WriteVal(group, key, Int64, FormatInt(value));
}

float& KvtConfig::GetFloat(const wxString& group, const wxString& key, float& value, bool create)
{
    wxString text;
    // The text is parsed as a float directly, not through double.
    if (ReadVal(group, key, text))
        value = ParseReal<float>(text.utf8_string());
    else if (create)
        SetFloat(group, key, value);
    return value;
}

void KvtConfig::SetFloat(const wxString& group, const wxString& key, float value)
{
    // The float is widened to double for the fixed format, so values smaller than half a millionth
    // are stored as "0.000000" and read back as 0.
    WriteVal(group, key, Float, FormatReal(value));
}

double& KvtConfig::GetDouble(const wxString& group, const wxString& key, double& value, bool create)
{
    wxString text;
    if (ReadVal(group, key, text))
        value = ParseReal<double>(text.utf8_string());
    else if (create)
        SetDouble(group, key, value);
    return value;
}

void KvtConfig::SetDouble(const wxString& group, const wxString& key, double value)
{
    WriteVal(group, key, Double, FormatReal(value));
}

bool& KvtConfig::GetBool(const wxString& group, const wxString& key, bool& value, bool create)
{
    wxString text;
    if (ReadVal(group, key, text))
        value = ParseFlag(text.utf8_string());
    else if (create)
        SetBool(group, key, value);
    return value;
}

void KvtConfig::SetBool(const wxString& group, const wxString& key, bool value)
{
    // Written as "1" or "0", which ParseFlag reads back.
    WriteVal(group, key, Bool, value ? "1" : "0");
}

// --- Texts ----------------------------------------------------------------

wxString& KvtConfig::GetString(const wxString& group, const wxString& key, wxString& value, bool create)
{
    wxString text;
    if (ReadVal(group, key, text))
        value = text;
    else if (create)
        SetString(group, key, value);
    return value;
}

void KvtConfig::SetString(const wxString& group, const wxString& key, const wxString& value)
{
    WriteVal(group, key, String, value);
}

wxArrayString& KvtConfig::GetStringArray(const wxString& group, const wxString& key, wxArrayString& value,
                                         bool create)
{
    wxString text;
    if (ReadVal(group, key, text))
    {
        // The list is cleared only when the key exists. Without it, the caller's items stay as
        // they are.
        value.clear();
        // An empty text is an empty list, not one empty item.
        if (!text.empty())
        {
            wxString item;
            // There is no escaping: {"a|b"} is written as "a|b" and reads back as {"a","b"}.
            for (wxUniChar c : text)
            {
                if (c == kListSep)
                {
                    value.push_back(item);
                    item.clear();
                }
                else
                    item += c;
            }
            // The last item is pushed after the loop, so "a|" reads as {"a",""}.
            value.push_back(item);
        }
    }
    else if (create)
        SetStringArray(group, key, value);
    return value;
}

void KvtConfig::SetStringArray(const wxString& group, const wxString& key, const wxArrayString& value)
{
    // A list holding one empty item is written as "" and reads back as an empty list.
    wxString text;
    for (size_t i = 0; i < value.size(); ++i)
    {
        if (i)
            text += kListSep;
        text += value[i];
    }
    WriteVal(group, key, StringArray, text);
}

wxString& KvtConfig::GetPath(const wxString& group, const wxString& key, wxString& value, bool create)
{
    wxString text;
    if (ReadVal(group, key, text))
        value = text;
    else if (create)
        SetPath(group, key, value);
    return value;
}

void KvtConfig::SetPath(const wxString& group, const wxString& key, const wxString& value)
{
    // Path and Filename store the text unchanged; they differ from String only in the type
    // attribute.
    WriteVal(group, key, Path, value);
}

wxString& KvtConfig::GetFilename(const wxString& group, const wxString& key, wxString& value, bool create)
{
    wxString text;
    if (ReadVal(group, key, text))
        value = text;
    else if (create)
        SetFilename(group, key, value);
    return value;
}

void KvtConfig::SetFilename(const wxString& group, const wxString& key, const wxString& value)
{
    WriteVal(group, key, Filename, value);
}

// --- Compound values -----------------------------------------------------

KvtConfig::ColourValue& KvtConfig::GetColor(const wxString& group, const wxString& key, ColourValue& value,
                                            bool create)
{
    wxString text;
    if (ReadVal(group, key, text))
    {
        // Missing components read as 0: "255,128" gives red 255, green 128, blue 0.
        const std::vector<int> f = ParseInts(text, ',', 3);
        value = {f[0], f[1], f[2]};
    }
    else if (create)
        SetColor(group, key, value);
    return value;
}

void KvtConfig::SetColor(const wxString& group, const wxString& key, const ColourValue& value)
{
    WriteVal(group, key, Color, JoinInts({value.red, value.green, value.blue}));
}

KvtConfig::FontInfo& KvtConfig::GetFont(const wxString& group, const wxString& key, FontInfo& value, bool create)
{
    wxString text;
    if (ReadVal(group, key, text))
    {
        // The face name is last and may itself hold commas.
        const std::vector<std::string> f = SplitFields(text.utf8_string(), ',', 6);
        // A field missing from a short text reads as an empty view, which gives 0, false or an
        // empty face name.
        auto field = [&f](size_t i) { return i < f.size() ? std::string_view(f[i]) : std::string_view(); };
        value.pointSize = ParseInt(field(0));
        value.family = ParseInt(field(1));
        value.style = ParseInt(field(2));
        value.weight = ParseInt(field(3));
        // Underlined only when the field is exactly 1.
        value.underlined = ParseFlag(field(4));
        value.faceName = wxString::FromUTF8(field(5).data(), field(5).size());
    }
    else if (create)
        SetFont(group, key, value);
    return value;
}

void KvtConfig::SetFont(const wxString& group, const wxString& key, const FontInfo& value)
{
    // The face name follows the fifth comma unchanged, which is why reading stops splitting after
    // six fields.
    WriteVal(group, key, Font,
             JoinInts({value.pointSize, value.family, value.style, value.weight, value.underlined ? 1 : 0}) +
                 "," + value.faceName);
}

std::vector<unsigned char>& KvtConfig::GetBlob(const wxString& group, const wxString& key,
                                               std::vector<unsigned char>& value, bool create)
{
    wxString text;
    if (ReadVal(group, key, text))
    {
        value.clear();
        // Decoding stops at the first pair that is not hexadecimal.
        for (size_t i = 0; i + 1 < text.length(); i += 2)
        {
            // A trailing odd character is ignored: "0f1" gives the single byte 0x0f.
            const int hi = HexDigit(text[i]);
            const int lo = HexDigit(text[i + 1]);
            if (hi < 0 || lo < 0)
                break;
            value.push_back(static_cast<unsigned char>(hi * 16 + lo));
        }
    }
    else if (create)
        SetBlob(group, key, value);
    return value;
}

void KvtConfig::SetBlob(const wxString& group, const wxString& key, const std::vector<unsigned char>& value)
{
    // Lower-case digits are written; reading accepts either case.
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(value.size() * 2);
    for (unsigned char b : value)
    {
        // The high nibble comes first: the byte 200 is written as "c8".
        text += digits[b >> 4];
        text += digits[b & 0x0f];
    }
    WriteVal(group, key, Blob, wxString::FromAscii(text.data(), text.size()));
}

KvtConfig::WindowPosition& KvtConfig::GetWindowPos(const wxString& group, const wxString& key,
                                                   WindowPosition& value, bool create)
{
    wxString text;
    if (ReadVal(group, key, text))
    {
        const std::vector<int> f = ParseInts(text, ',', 7);
        // maximized holds only when the fifth field is exactly 1.
        value = {f[0], f[1], f[2], f[3], f[4] == 1, f[5], f[6]};
    }
    else if (create)
        SetWindowPos(group, key, value);
    return value;
}

void KvtConfig::SetWindowPos(const wxString& group, const wxString& key, const WindowPosition& value)
{
    WriteVal(group, key, WindowPos,
             JoinInts({value.x, value.y, value.width, value.height, value.maximized ? 1 : 0, value.state1,
                       value.state2}));
}

KvtConfig::SizeValue& KvtConfig::GetSize(const wxString& group, const wxString& key, SizeValue& value, bool create)
{
    wxString text;
    if (ReadVal(group, key, text))
    {
        const std::vector<int> f = ParseInts(text, ',', 2);
        value = {f[0], f[1]};
    }
    else if (create)
        SetSize(group, key, value);
    return value;
}

void KvtConfig::SetSize(const wxString& group, const wxString& key, const SizeValue& value)
{
    WriteVal(group, key, Size, JoinInts({value.width, value.height}));
}

KvtConfig::PointValue& KvtConfig::GetPoint(const wxString& group, const wxString& key, PointValue& value,
                                           bool create)
{
    wxString text;
    if (ReadVal(group, key, text))
    {
        const std::vector<int> f = ParseInts(text, ',', 2);
        value = {f[0], f[1]};
    }
    else if (create)
        SetPoint(group, key, value);
    return value;
}

void KvtConfig::SetPoint(const wxString& group, const wxString& key, const PointValue& value)
{
    WriteVal(group, key, Point, JoinInts({value.x, value.y}));
}

KvtConfig::RectValue& KvtConfig::GetRect(const wxString& group, const wxString& key, RectValue& value, bool create)
{
    wxString text;
    if (ReadVal(group, key, text))
    {
        const std::vector<int> f = ParseInts(text, ',', 4);
        value = {f[0], f[1], f[2], f[3]};
    }
    else if (create)
        SetRect(group, key, value);
    return value;
}

void KvtConfig::SetRect(const wxString& group, const wxString& key, const RectValue& value)
{
    WriteVal(group, key, Rect, JoinInts({value.x, value.y, value.width, value.height}));
}

std::vector<int>& KvtConfig::GetIntArray(const wxString& group, const wxString& key, std::vector<int>& value,
                                         bool create)
{
    wxString text;
    if (ReadVal(group, key, text))
    {
        // An empty text is an empty list. Empty items read as 0: "1||3" gives {1,0,3}.
        value.clear();
        if (!text.empty())
            for (const std::string& item : SplitFields(text.utf8_string(), kListSep))
                value.push_back(ParseInt(item));
    }
    else if (create)
        SetIntArray(group, key, value);
    return value;
}

void KvtConfig::SetIntArray(const wxString& group, const wxString& key, const std::vector<int>& value)
{
    wxString text;
    for (size_t i = 0; i < value.size(); ++i)
    {
        if (i)
            text += kListSep;
        text += FormatInt(value[i]);
    }
    WriteVal(group, key, IntArray, text);
}

wxDateTime& KvtConfig::GetDateTime(const wxString& group, const wxString& key, wxDateTime& value, bool create)
{
    wxString text;
    if (ReadVal(group, key, text))
    {
        wxDateTime parsed;
        wxString::const_iterator end;
        // Text that does not match the format, such as the empty text stored for an unset time,
        // gives wxDefaultDateTime, which is invalid.
        value = parsed.ParseFormat(text, "%Y-%m-%d|%H:%M:%S", &end) ? parsed : wxDefaultDateTime;
    }
    else if (create)
        SetDateTime(group, key, value);
    return value;
}

// Stored as the local date and time to the second with no time zone, joined by the list separator,
// in the format GetDateTime parses. Fractions of a second are lost.
void KvtConfig::SetDateTime(const wxString& group, const wxString& key, const wxDateTime& value)
{
    // An unset time is stored empty and reads back unset.
    WriteVal(group, key, DateTime,
             value.IsValid() ? value.Format("%Y-%m-%d") + kListSep + value.Format("%H:%M:%S") : wxString());
}
