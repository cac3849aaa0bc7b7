// The configuration store: a file loaded plain or compressed (zlib or gzip),
// every typed getter on every key it holds, then a save and a reload that must
// read back exactly the same values.

#include "FuzzSupport.h"

#include "config/KvtConfig.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{

// More keys only repeat the same getters.
constexpr std::size_t MAX_KEYS = 64;

// A group path and an element name under it: the pair that every typed getter takes.
struct Key
{
    wxString group;
    wxString key;
};

// Walks the document depth first and records each element child with the slash-joined names of its
// ancestors below the root as its group. The loop test stops this level and every deeper call once
// MAX_KEYS are held. Example: a root holding <a><b/></a> yields {"", "a"} and then {"a", "b"}.
void CollectKeys(const wxXmlNode* node, const wxString& path, std::vector<Key>& keys)
{
    for (const wxXmlNode* child = node->GetChildren(); child && keys.size() < MAX_KEYS;
         child = child->GetNext())
    {
        if (child->GetType() != wxXML_ELEMENT_NODE)
            continue;
        keys.push_back({path, child->GetName()});
        CollectKeys(child, path.empty() ? child->GetName() : path + "/" + child->GetName(), keys);
    }
}

// Appends the raw object bytes, so the comparison is bitwise: a NaN read back with the same bits
// matches, while 0.0 and -0.0 do not.
template <typename T>
void Bits(std::string& out, const T& v)
{
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// The trailing zero byte keeps neighbouring strings apart, so "ab","c" and "a","bc" give different
// results.
void Text(std::string& out, const wxString& s)
{
    out += s.utf8_string();
    out += '\0';
}

// Every getter on the key, written into one string that compares bit for bit.
std::string ReadAll(KvtConfig& cfg, const Key& k)
{
    std::string out;
    const wxString& g = k.group;
    const wxString& n = k.key;
    int i = 0;
    // The getters run in a fixed order, so two stores give equal strings for a key only if every
    // getter agrees on it.
    Bits(out, cfg.GetInt(g, n, i, false));
    long l = 0;
    Bits(out, cfg.GetInt64(g, n, l, false));
    float f = 0;
    Bits(out, cfg.GetFloat(g, n, f, false));
    double d = 0;
    Bits(out, cfg.GetDouble(g, n, d, false));
    bool b = false;
    Bits(out, cfg.GetBool(g, n, b, false));
    wxString s;
    Text(out, cfg.GetString(g, n, s, false));
    wxArrayString a;
    for (const wxString& e : cfg.GetStringArray(g, n, a, false))
        Text(out, e);
    wxString p;
    Text(out, cfg.GetPath(g, n, p, false));
    wxString fn;
    Text(out, cfg.GetFilename(g, n, fn, false));
    KvtConfig::ColourValue c;
    cfg.GetColor(g, n, c, false);
    Bits(out, c.red), Bits(out, c.green), Bits(out, c.blue);
    KvtConfig::FontInfo font;
    cfg.GetFont(g, n, font, false);
    Bits(out, font.pointSize), Bits(out, font.family), Bits(out, font.style);
    Bits(out, font.weight), Bits(out, font.underlined), Text(out, font.faceName);
    std::vector<unsigned char> blob;
    cfg.GetBlob(g, n, blob, false);
    out.append(blob.begin(), blob.end());
    KvtConfig::WindowPosition w;
    cfg.GetWindowPos(g, n, w, false);
    Bits(out, w.x), Bits(out, w.y), Bits(out, w.width), Bits(out, w.height);
    Bits(out, w.maximized), Bits(out, w.state1), Bits(out, w.state2);
    KvtConfig::SizeValue sz;
    cfg.GetSize(g, n, sz, false);
    Bits(out, sz.width), Bits(out, sz.height);
    KvtConfig::PointValue pt;
    cfg.GetPoint(g, n, pt, false);
    Bits(out, pt.x), Bits(out, pt.y);
    KvtConfig::RectValue r;
    cfg.GetRect(g, n, r, false);
    Bits(out, r.x), Bits(out, r.y), Bits(out, r.width), Bits(out, r.height);
    std::vector<int> ints;
    for (int v : cfg.GetIntArray(g, n, ints, false))
        Bits(out, v);
    wxDateTime when;
    cfg.GetDateTime(g, n, when, false);
    // An invalid date is written as -1, so its internal value never enters the comparison.
    Bits(out, when.IsValid() ? when.GetValue().GetValue() : -1LL);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const wxString path = fuzz::TempPath("input.kvtc");
    static const wxString saved = fuzz::TempPath("saved.kvtc");
    fuzz::WriteFile(path, data, size);

    // A plain load is tried first. Only if it fails are the same bytes loaded as compressed, and
    // the mode that worked is kept for the reload.
    KvtConfig cfg;
    bool compressed = false;
    if (!cfg.Load(path))
    {
        compressed = true;
        cfg.SetCompressed(true);
        if (!cfg.Load(path))
            return 0;
    }
    const wxXmlNode* root = cfg.Document().GetRoot();
    // A successful load must leave a root element, since CollectKeys dereferences it.
    FUZZ_CHECK(root);

    std::vector<Key> keys;
    CollectKeys(root, wxString(), keys);
    std::vector<std::string> before;
    // Captured from the freshly loaded store, these strings are the reference the reloaded store
    // must reproduce.
    for (const Key& k : keys)
        before.push_back(ReadAll(cfg, k));

    // The saved file must load again in the same compression mode. Every key's getter string must
    // then match byte for byte, or the input aborts as a finding.
    FUZZ_CHECK(cfg.Save(saved));
    KvtConfig again;
    again.SetCompressed(compressed);
    FUZZ_CHECK(again.Load(saved));
    for (std::size_t i = 0; i < keys.size(); ++i)
        FUZZ_CHECK(ReadAll(again, keys[i]) == before[i]);
    return 0;
}
