#pragma once
// Typed key/value configuration kept as an XML tree and stored in one file per
// user, plain or as a zlib stream.

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/object.h>
#include <wx/string.h>
#include <wx/xml/xml.h>

#include <vector>

class KvtConfig : public wxObject
{
public:
    // The names of the "type" attribute, in this order.
    enum Type
    {
        Int, Int64, Float, Double, Bool, String, StringArray, Path, Filename,
        Color, Font, Blob, WindowPos, Size, Point, Rect, IntArray, DateTime,
        TypeCount
    };
    static const wxString& TypeName(Type type);

    // Plain values for the graphic types: the store links only the toolkit's
    // base library, where wxColour, wxSize, wxPoint and wxRect do not live.
    struct ColourValue
    {
        int red = 0, green = 0, blue = 0;
        bool operator==(const ColourValue&) const = default;
    };
    struct SizeValue
    {
        int width = 0, height = 0;
        bool operator==(const SizeValue&) const = default;
    };
    struct PointValue
    {
        int x = 0, y = 0;
        bool operator==(const PointValue&) const = default;
    };
    struct RectValue
    {
        int x = 0, y = 0, width = 0, height = 0;
        bool operator==(const RectValue&) const = default;
    };

    // Window geometry and state as the WindowPos type stores it.
    struct WindowPosition
    {
        int x = 0, y = 0, width = 0, height = 0;
        bool maximized = false;
        int state1 = 0, state2 = 0;
        bool operator==(const WindowPosition&) const = default;
    };

    // A file whose XML (inflated, when compressed) is longer is refused: a few
    // kilobytes of zlib could otherwise expand into gigabytes. Real
    // configurations hold a few kilobytes.
    static constexpr size_t MAX_XML_BYTES = 1024 * 1024;

    explicit KvtConfig(const wxString& rootName = wxString());

    void SetAppPath(const wxString& path);
    const wxString& GetAppPath() const { return m_appPath; }
    void SetCompressed(bool compressed) { m_compressed = compressed; }
    bool IsCompressed() const { return m_compressed; }
    // A file that holds what opens a door (a secret's hash) is saved for its
    // owner only, whatever its permissions were.
    void SetPrivate(bool ownerOnly) { m_private = ownerOnly; }

    // <user config dir>/<app name>/<app name>.kvtc, creating the directory when
    // it is missing. The app name is the base name of the program file.
    wxString DefaultFileName() const;

    // An empty name means the default file. Load leaves the tree unchanged when
    // it returns false. A symbolic link is followed; one that leads nowhere is
    // a file that cannot be read, not a missing one.
    bool Load(const wxString& fileName = wxString());
    // Writes to a temporary file beside the target and renames it over the
    // target, so a failed save never destroys the previous file. A symbolic
    // link stays: its target is replaced, and a link that leads nowhere is
    // not written through. A file whose last load failed is not written over:
    // defaults saved there would destroy whatever it held (a stored secret, say).
    bool Save(const wxString& fileName = wxString());

    // How the last Load ended. A file that is there but cannot be read is not
    // a first run, and the programs must not treat it as one.
    enum LoadResult { NotLoaded, Loaded, Missing, Unreadable };
    LoadResult GetLoadResult() const { return m_loadResult; }
    // Why the last Load failed on an existing file, naming it; else empty.
    const wxString& GetLoadError() const { return m_loadError; }
    // The file the last Load read or tried to; empty before one.
    const wxString& GetLoadedFileName() const { return m_loadedFileName; }

    const wxXmlDocument& Document() const { return m_doc; }

    // A key as the file holds it: its type (TypeCount for none this store
    // knows) and its text, for callers that check more than the getters do.
    // False when the key is missing.
    bool GetStored(const wxString& group, const wxString& key, Type& type, wxString& text);

    int& GetInt(const wxString& group, const wxString& key, int& value, bool create);
    void SetInt(const wxString& group, const wxString& key, int value);
    long& GetInt64(const wxString& group, const wxString& key, long& value, bool create);
    void SetInt64(const wxString& group, const wxString& key, long value);
    float& GetFloat(const wxString& group, const wxString& key, float& value, bool create);
    void SetFloat(const wxString& group, const wxString& key, float value);
    double& GetDouble(const wxString& group, const wxString& key, double& value, bool create);
    void SetDouble(const wxString& group, const wxString& key, double value);
    bool& GetBool(const wxString& group, const wxString& key, bool& value, bool create);
    void SetBool(const wxString& group, const wxString& key, bool value);
    wxString& GetString(const wxString& group, const wxString& key, wxString& value, bool create);
    void SetString(const wxString& group, const wxString& key, const wxString& value);
    wxArrayString& GetStringArray(const wxString& group, const wxString& key, wxArrayString& value, bool create);
    void SetStringArray(const wxString& group, const wxString& key, const wxArrayString& value);
    wxString& GetPath(const wxString& group, const wxString& key, wxString& value, bool create);
    void SetPath(const wxString& group, const wxString& key, const wxString& value);
    wxString& GetFilename(const wxString& group, const wxString& key, wxString& value, bool create);
    void SetFilename(const wxString& group, const wxString& key, const wxString& value);
    ColourValue& GetColor(const wxString& group, const wxString& key, ColourValue& value, bool create);
    void SetColor(const wxString& group, const wxString& key, const ColourValue& value);
    // Font fields as stored: point size, family, style, weight, underlined, face name.
    struct FontInfo
    {
        int pointSize = 0, family = 0, style = 0, weight = 0;
        bool underlined = false;
        wxString faceName;
        bool operator==(const FontInfo&) const = default;
    };
    FontInfo& GetFont(const wxString& group, const wxString& key, FontInfo& value, bool create);
    void SetFont(const wxString& group, const wxString& key, const FontInfo& value);
    std::vector<unsigned char>& GetBlob(const wxString& group, const wxString& key,
                                        std::vector<unsigned char>& value, bool create);
    void SetBlob(const wxString& group, const wxString& key, const std::vector<unsigned char>& value);
    WindowPosition& GetWindowPos(const wxString& group, const wxString& key, WindowPosition& value, bool create);
    void SetWindowPos(const wxString& group, const wxString& key, const WindowPosition& value);
    SizeValue& GetSize(const wxString& group, const wxString& key, SizeValue& value, bool create);
    void SetSize(const wxString& group, const wxString& key, const SizeValue& value);
    PointValue& GetPoint(const wxString& group, const wxString& key, PointValue& value, bool create);
    void SetPoint(const wxString& group, const wxString& key, const PointValue& value);
    RectValue& GetRect(const wxString& group, const wxString& key, RectValue& value, bool create);
    void SetRect(const wxString& group, const wxString& key, const RectValue& value);
    std::vector<int>& GetIntArray(const wxString& group, const wxString& key, std::vector<int>& value, bool create);
    void SetIntArray(const wxString& group, const wxString& key, const std::vector<int>& value);
    wxDateTime& GetDateTime(const wxString& group, const wxString& key, wxDateTime& value, bool create);
    void SetDateTime(const wxString& group, const wxString& key, const wxDateTime& value);

private:
    wxXmlNode* FindKey(const wxString& group, const wxString& key, bool create);
    bool ReadVal(const wxString& group, const wxString& key, wxString& text);
    void WriteVal(const wxString& group, const wxString& key, Type type, const wxString& text);

    wxXmlDocument m_doc;
    bool m_compressed = false;
    wxString m_appPath;
    wxString m_extension;
    LoadResult m_loadResult = NotLoaded;
    bool m_private = false;
    wxString m_loadError;
    wxString m_loadedFileName;
    wxString m_unreadablePath;
};
