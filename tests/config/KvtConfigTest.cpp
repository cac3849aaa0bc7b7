/*
 * Tests KvtConfig, a typed key/value store kept as an XML element tree, using gtest. Each test
 * either builds a store in memory or loads a file written into a temporary directory, reads or
 * writes typed keys, and then checks the resulting tree, the saved text or bytes, and what the
 * toolkit logged. The helpers in the anonymous namespaces walk the tree by child names, read
 * attributes in document order, wrap text in zlib or gzip framing and capture log output. Later
 * tests probe size and shape bounds on loaded XML, the default file location, failed saves,
 * permissions and symbolic links.
 */
#include "TestFiles.h"
#include "config/KvtConfig.h"

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/zstream.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Saved files are compared whole, so this declaration must match the saved text's first line byte
// for byte.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
// One Int key G/K with the value 2.
const std::string kSmallXml =
    kDecl + "<KVT-configuration>\n <G>\n  <K type=\"Int\" val=\"2\"/>\n </G>\n</KVT-configuration>\n";

// Converts to UTF-8 bytes, so gtest comparisons and failure messages see the same bytes whatever
// wxString holds internally.
std::string S(const wxString& s)
{
    return s.utf8_string();
}

// Collects what the toolkit logs instead of printing it.
class LogCapture : public wxLog
{
public:
    // Installs this object as the active log target and keeps the previous one for the destructor
    // to restore. Captures therefore nest by scope and must end in the reverse order they began.
    LogCapture() : m_old(wxLog::SetActiveTarget(this)) {}
    ~LogCapture() override { wxLog::SetActiveTarget(m_old); }
    std::vector<std::string> errors;

protected:
    // Records only fatal errors, errors and warnings. Those levels number below wxLOG_Message, so
    // informational and debug output never counts as a logged error.
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override
    {
        if (level <= wxLOG_Warning)
            errors.push_back(S(msg));
    }

private:
    // The target that was active before construction. It may be null, and it is put back as the
    // active target on destruction.
    wxLog* m_old;
};

// Copies every character, embedded nul bytes included, so WriteBytes gets exactly the string's
// bytes.
std::vector<unsigned char> Bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

// `flags` picks the framing, wxZLIB_ZLIB or wxZLIB_GZIP. The inner scope ends the compressor
// before the buffer is measured, and Close flushes the last block and trailer, so `mem` holds the
// complete stream.
std::vector<unsigned char> Zip(const std::string& text, int flags)
{
    wxMemoryOutputStream mem;
    {
        wxZlibOutputStream zip(mem, wxZ_DEFAULT_COMPRESSION, flags);
        zip.Write(text.data(), text.size());
        zip.Close();
    }
    std::vector<unsigned char> out(mem.GetSize());
    mem.CopyTo(out.data(), out.size());
    return out;
}

// Accepts zlib framing only. The loop stops when LastRead is 0, which happens at the end and also
// on a stream error, so damaged input yields a shorter string rather than a failure.
std::string Unzip(const std::vector<unsigned char>& bytes)
{
    wxMemoryInputStream mem(bytes.data(), bytes.size());
    wxZlibInputStream unzip(mem, wxZLIB_ZLIB);
    std::string out;
    char buf[4096];
    while (unzip.Read(buf, sizeof buf).LastRead() > 0)
        out.append(buf, unzip.LastRead());
    return out;
}

// From the root, each name steps to the first child with exactly that name. A missing root or any
// failed step yields null, so tests can assert that something is absent. An empty list returns the
// root; {"Internal", "ActiveTCP", "IPset"} descends three levels.
const wxXmlNode* Node(const KvtConfig& cfg, const std::vector<const char*>& names)
{
    const wxXmlNode* node = cfg.Document().GetRoot();
    for (const char* name : names)
    {
        node = node ? node->GetChildren() : nullptr;
        while (node && node->GetName() != name)
            node = node->GetNext();
    }
    return node;
}

using Attrs = std::vector<std::pair<std::string, std::string>>;

// A null node yields an empty list, so a missing key never equals an expected non-empty attribute
// list.
Attrs AttrsOf(const wxXmlNode* node)
{
    Attrs out;
    for (const wxXmlAttribute* a = node ? node->GetAttributes() : nullptr; a; a = a->GetNext())
        out.emplace_back(S(a->GetName()), S(a->GetValue()));
    return out;
}

// Lists only the direct entries, in the iterator's unspecified order. Callers compare against a
// single name, so the order never matters.
std::vector<std::string> Entries(const wxString& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.utf8_string()))
        names.push_back(e.path().filename().string());
    return names;
}

} // namespace

TEST(KvtConfig, FirstRunCreatesTheFileWithEveryKeyReadInOrder)
{
    TempDir tmp;
    // Points XDG_CONFIG_HOME into the temporary directory, so the default path derived from the
    // program name lands at `file`.
    ScopedEnv xdg("XDG_CONFIG_HOME", tmp.File("cfg"));
    const wxString file = tmp.File("cfg/ldfviewer/ldfviewer.kvtc");
    {
        KvtConfig cfg;
        cfg.SetAppPath("/usr/bin/ldfviewer");
        cfg.SetCompressed(true);
        // The file does not exist yet, so Load reports failure, but the directory for the default
        // file is already in place afterwards.
        EXPECT_FALSE(cfg.Load());
        EXPECT_TRUE(wxFileName::DirExists(tmp.File("cfg/ldfviewer")));

        int port = 50001, set = 0;
        wxString ip = "0.0.0.0";
        bool scale = false;
        // Each key is missing and create is true, so every getter appends its default. The
        // expected text shows the keys in call order, with the slash in "ActiveTCP/IPset" nesting
        // one level.
        cfg.GetInt("Internal", "Port", port, true);
        cfg.GetString("Internal", "IP", ip, true);
        cfg.GetInt("Internal", "ActiveTCP/IPset", set, true);
        cfg.GetBool("Internal", "LogScale", scale, true);
        ASSERT_TRUE(cfg.Save());
    }

    const std::vector<unsigned char> bytes = ReadBytes(file);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0x78) << "zlib header";
    // In the zlib format the first two bytes, read as one big-endian number, must be a multiple of
    // 31. For example, 0x78 0x9c gives 30876 = 31 × 996.
    EXPECT_EQ((bytes[0] * 256 + bytes[1]) % 31, 0) << "zlib header check bits";
    EXPECT_EQ(Unzip(bytes), kDecl +
                                "<KVT-configuration App=\"ldfviewer\">\n"
                                " <Internal>\n"
                                "  <Port type=\"Int\" val=\"50001\"/>\n"
                                "  <IP type=\"String\" val=\"0.0.0.0\"/>\n"
                                "  <ActiveTCP>\n"
                                "   <IPset type=\"Int\" val=\"0\"/>\n"
                                "  </ActiveTCP>\n"
                                "  <LogScale type=\"Bool\" val=\"0\"/>\n"
                                " </Internal>\n"
                                "</KVT-configuration>\n");

    // The next run reads the stored values, whatever default it offers.
    KvtConfig again;
    // A second store with defaults that all differ from the stored ones proves the getters return
    // what was loaded.
    again.SetAppPath("/usr/bin/ldfviewer");
    again.SetCompressed(true);
    ASSERT_TRUE(again.Load());
    int port = 1, set = 7;
    wxString ip = "10.0.0.1";
    bool scale = true;
    EXPECT_EQ(again.GetInt("Internal", "Port", port, true), 50001);
    EXPECT_EQ(S(again.GetString("Internal", "IP", ip, true)), "0.0.0.0");
    EXPECT_EQ(again.GetInt("Internal", "ActiveTCP/IPset", set, true), 0);
    EXPECT_FALSE(again.GetBool("Internal", "LogScale", scale, true));
    // The loaded element keeps its attributes as type first, then val.
    EXPECT_EQ(AttrsOf(Node(again, {"Internal", "Port"})), (Attrs{{"type", "Int"}, {"val", "50001"}}));
}

TEST(KvtConfig, CreateFlagWritesOnlyMissingKeys)
{
    KvtConfig cfg;
    int v = 5;
    // Without create, a missing key returns the caller's value and adds no element, not even the
    // group.
    cfg.GetInt("G", "A", v, false);
    EXPECT_EQ(Node(cfg, {"G"}), nullptr) << "a read without create must not touch the tree";

    cfg.GetInt("G", "A", v, true);
    int other = 9;
    // The key now exists, so the stored 5 wins over the offered 9 and is also written back into
    // `other`.
    EXPECT_EQ(cfg.GetInt("G", "A", other, true), 5);
    EXPECT_EQ(other, 5);
    EXPECT_EQ(AttrsOf(Node(cfg, {"G", "A"})), (Attrs{{"type", "Int"}, {"val", "5"}}));

    // Names compare with case: this is another key, and it stays missing.
    int lower = 3;
    EXPECT_EQ(cfg.GetInt("g", "a", lower, false), 3);
}

// Spaces and dots in names become underscores, and slashes in either the group or the key split
// the name into nested elements. A trailing slash adds no empty level, and an empty group puts the
// key straight under the root.
TEST(KvtConfig, NamesAreMangledAndSlashesNest)
{
    const struct
    {
        const char* group;
        const char* key;
        std::vector<const char*> path;
    } cases[] = {
        {"Internal", "ActiveTCP/IPset", {"Internal", "ActiveTCP", "IPset"}},
        {"Internal", "My Key.1", {"Internal", "My_Key_1"}},
        {"My Group.v2/Sub", "k", {"My_Group_v2", "Sub", "k"}},
        {"Internal/", "Port", {"Internal", "Port"}},
        {"", "Top", {"Top"}},
    };
    for (const auto& c : cases)
    {
        KvtConfig cfg;
        cfg.SetInt(c.group, c.key, 42);
        EXPECT_EQ(AttrsOf(Node(cfg, c.path)), (Attrs{{"type", "Int"}, {"val", "42"}}))
            << c.group << " + " << c.key;
        int v = 0;
        // Reading back through the same unmangled names must find the mangled element.
        EXPECT_EQ(cfg.GetInt(c.group, c.key, v, false), 42) << c.group << " + " << c.key;
    }
}

// Getters parse the val text the way the C library's integer conversion does: leading spaces and a
// sign are accepted, and parsing stops at the first non-digit. So "12abc" gives 12, "abc" gives 0
// and "1.9" gives 1. A Bool is true only when that integer is 1, so "2" is false while "+1" and
// "1.9" are true.
TEST(KvtConfig, ValueTextsReadAsTheCLibraryWouldAndOnlyOneIsTrue)
{
    const struct
    {
        const char* name;
        const char* val; // nullptr: no "val" attribute
        int asInt;
        bool asBool;
    } cases[] = {
        {"One", "1", 1, true},
        {"Two", "2", 2, false},
        {"Zero", "0", 0, false},
        {"Trailing", "12abc", 12, false},
        {"Letters", "abc", 0, false},
        {"Signed", " -7", -7, false},
        {"Plus", "+1", 1, true},
        {"Fraction", "1.9", 1, true},
        {"Missing", nullptr, 0, false},
    };
    // Every key is stored with type String, so the cases also show that the getters parse the text
    // whatever type attribute the element carries.
    std::string xml = kDecl + "<KVT-configuration>\n <G>\n";
    for (const auto& c : cases)
        xml += std::string("  <") + c.name + " type=\"String\"" + (c.val ? std::string(" val=\"") + c.val + "\"" : "") +
               "/>\n";
    xml += " </G>\n</KVT-configuration>\n";

    TempDir tmp;
    WriteBytes(tmp.File("in.xml"), Bytes(xml));
    KvtConfig cfg;
    ASSERT_TRUE(cfg.Load(tmp.File("in.xml")));
    for (const auto& c : cases)
    {
        // Starting from 99 and from the opposite of the expected bool means a getter that returned
        // the offered default instead of parsing would fail.
        int i = 99;
        bool b = !c.asBool;
        wxString s = "default";
        EXPECT_EQ(cfg.GetInt("G", c.name, i, true), c.asInt) << c.name;
        EXPECT_EQ(cfg.GetBool("G", c.name, b, true), c.asBool) << c.name;
        // A missing val attribute reads as an empty string, which is why it parses to 0 and false
        // above.
        EXPECT_EQ(S(cfg.GetString("G", c.name, s, true)), c.val ? c.val : "") << c.name;
    }
    // The keys exist, so no getter may have written its default.
    EXPECT_EQ(AttrsOf(Node(cfg, {"G", "Missing"})), (Attrs{{"type", "String"}}));
}

// Writing to an existing element removes its type and val and appends them again after the other
// attributes. Here "note" and "extra" keep their relative order, followed by type and val.
TEST(KvtConfig, TypeFollowsTheLastWriteAndOtherAttributesStayFirst)
{
    TempDir tmp;
    WriteBytes(tmp.File("in.xml"),
               Bytes(kDecl + "<KVT-configuration>\n <G>\n  <K note=\"x\" type=\"String\" val=\"abc\" extra=\"y\"/>\n"
                             " </G>\n</KVT-configuration>\n"));
    KvtConfig cfg;
    ASSERT_TRUE(cfg.Load(tmp.File("in.xml")));

    // The new type attribute follows the setter (Int), not the type the element had before.
    cfg.SetInt("G", "K", 5);
    EXPECT_EQ(AttrsOf(Node(cfg, {"G", "K"})),
              (Attrs{{"note", "x"}, {"extra", "y"}, {"type", "Int"}, {"val", "5"}}));
    cfg.SetString("G", "K", "back");
    EXPECT_EQ(AttrsOf(Node(cfg, {"G", "K"})),
              (Attrs{{"note", "x"}, {"extra", "y"}, {"type", "String"}, {"val", "back"}}));
}

TEST(KvtConfig, SavedTextHasTheExactLayout)
{
    TempDir tmp;
    // The constructor's name becomes the root element after the same mangling as keys: "My
    // Root.cfg" becomes My_Root_cfg.
    KvtConfig cfg("My Root.cfg");
    cfg.SetAppPath("/old/place/other");
    // Only the last app path counts. Its whole file name, extension included, becomes the App
    // attribute.
    cfg.SetAppPath("/opt/meter/ldfviewer.bin");
    cfg.SetString("Internal", "IP", wxString::FromUTF8("a<b & \"c\" \xc3\xa4"));
    cfg.SetBool("Internal", "Log Scale", true);
    cfg.SetInt("Internal/Sub", "Deep/Er", -9);
    cfg.SetInt("Other", "X", 1);
    // The expected text shows one space of indent per level, XML escaping of <, & and " in
    // attribute values, and elements in the order they were first created.
    ASSERT_TRUE(cfg.Save(tmp.File("plain.xml")));

    EXPECT_EQ(ReadText(tmp.File("plain.xml")),
              kDecl + "<My_Root_cfg App=\"ldfviewer.bin\">\n"
                      " <Internal>\n"
                      "  <IP type=\"String\" val=\"a&lt;b &amp; &quot;c&quot; \xc3\xa4\"/>\n"
                      "  <Log_Scale type=\"Bool\" val=\"1\"/>\n"
                      "  <Sub>\n"
                      "   <Deep>\n"
                      "    <Er type=\"Int\" val=\"-9\"/>\n"
                      "   </Deep>\n"
                      "  </Sub>\n"
                      " </Internal>\n"
                      " <Other>\n"
                      "  <X type=\"Int\" val=\"1\"/>\n"
                      " </Other>\n"
                      "</My_Root_cfg>\n");
}

// A load followed by a save must reproduce the input exactly. That includes unsorted attribute
// order, an empty element, an escaped ampersand, and character references for tab and newline. The
// references must stay escaped, since XML turns raw tabs and newlines in attribute values into
// spaces.
TEST(KvtConfig, LoadAndSaveKeepElementAndAttributeOrder)
{
    const std::string text = kDecl + "<Root App=\"tool\" b=\"2\" a=\"1\">\n"
                                     " <Zeta>\n"
                                     "  <Key val=\"7\" type=\"Int\"/>\n"
                                     "  <Alpha z=\"\" type=\"Bool\" val=\"1\" m=\"q&amp;r\"/>\n"
                                     " </Zeta>\n"
                                     " <Empty/>\n"
                                     " <Beta>\n"
                                     "  <C type=\"String\" val=\"tab&#x9;nl&#xA;\"/>\n"
                                     " </Beta>\n"
                                     "</Root>\n";
    TempDir tmp;
    WriteBytes(tmp.File("in.xml"), Bytes(text));
    KvtConfig cfg;
    ASSERT_TRUE(cfg.Load(tmp.File("in.xml")));
    ASSERT_TRUE(cfg.Save(tmp.File("out.xml")));
    EXPECT_EQ(ReadText(tmp.File("out.xml")), text);
}

// Stores one key of every type under its own type name, then checks the type and val text each
// produces, then round-trips them through a file into a new store.
TEST(KvtConfig, EveryTypeIsStoredWithItsNameAndEncoding)
{
    const wxDateTime when(1, wxDateTime::Mar, 2010, 8, 30, 5);
    wxArrayString strings;
    strings.push_back("a");
    strings.push_back("b c");
    strings.push_back("");

    KvtConfig cfg;
    cfg.SetInt("T", "Int", -42);
    cfg.SetInt64("T", "Int64", 9223372036854775807L);
    cfg.SetFloat("T", "Float", 1.5f);
    cfg.SetDouble("T", "Double", -1234.25);
    cfg.SetBool("T", "Bool", true);
    cfg.SetString("T", "String", "x|y");
    cfg.SetStringArray("T", "StringArray", strings);
    cfg.SetPath("T", "Path", "/srv/logs");
    cfg.SetFilename("T", "Filename", "a.ldf");
    cfg.SetColor("T", "Color", {255, 128, 0});
    cfg.SetFont("T", "Font", {12, 70, 90, 400, true, "Sans, Bold"});
    cfg.SetBlob("T", "Blob", {0x00, 0xab, 0xff, 0x10});
    // The sequence matches the seven comma-separated fields of the stored WindowPos text.
    cfg.SetWindowPos("T", "WindowPos", {10, 20, 300, 200, true, 0, 1});
    cfg.SetSize("T", "Size", {640, 480});
    cfg.SetPoint("T", "Point", {-5, 7});
    cfg.SetRect("T", "Rect", {1, 2, 3, 4});
    cfg.SetIntArray("T", "IntArray", {1, -2, 3});
    cfg.SetDateTime("T", "DateTime", when);

    // In the order of the type numbers.
    const struct
    {
        const char* type;
        const char* val;
    } stored[] = {
        {"Int", "-42"},
        {"Int64", "9223372036854775807"},
        {"Float", "1.500000"},
        {"Double", "-1234.250000"},
        {"Bool", "1"},
        {"String", "x|y"},
        {"StringArray", "a|b c|"},
        {"Path", "/srv/logs"},
        {"Filename", "a.ldf"},
        {"Color", "255,128,0"},
        {"Font", "12,70,90,400,1,Sans, Bold"},
        {"Blob", "00abff10"},
        {"WindowPos", "10,20,300,200,1,0,1"},
        {"Size", "640,480"},
        {"Point", "-5,7"},
        {"Rect", "1,2,3,4"},
        {"IntArray", "1|-2|3"},
        {"DateTime", "2010-03-01|08:30:05"},
    };
    // Fails the build if a type is added without a row here, so the loop below always covers every
    // type number.
    static_assert(std::size(stored) == KvtConfig::TypeCount);
    for (int i = 0; i < KvtConfig::TypeCount; ++i)
    {
        // The name each type number maps to is the same text written into its type attribute.
        EXPECT_EQ(S(KvtConfig::TypeName(KvtConfig::Type(i))), stored[i].type);
        // Floating types are written with six decimals, StringArray and IntArray join with "|" (an
        // empty last item leaves a trailing bar), and a Blob is two lowercase hex digits per byte.
        // Font puts its face name last, so commas inside the name survive.
        EXPECT_EQ(AttrsOf(Node(cfg, {"T", stored[i].type})), (Attrs{{"type", stored[i].type}, {"val", stored[i].val}}));
    }

    // Back through a file into a fresh store.
    TempDir tmp;
    ASSERT_TRUE(cfg.Save(tmp.File("all.xml")));
    KvtConfig in;
    ASSERT_TRUE(in.Load(tmp.File("all.xml")));
    int i = 0;
    long l = 0;
    float f = 0;
    double d = 0;
    bool b = false;
    wxString s, path, name;
    wxArrayString arr;
    KvtConfig::ColourValue colour;
    KvtConfig::FontInfo font;
    std::vector<unsigned char> blob;
    KvtConfig::WindowPosition pos;
    KvtConfig::SizeValue size;
    KvtConfig::PointValue point;
    KvtConfig::RectValue rect;
    std::vector<int> ints;
    wxDateTime dt;
    // Every read passes create false, so a missing or misnamed key shows up as the
    // zero-initialised default rather than being written.
    EXPECT_EQ(in.GetInt("T", "Int", i, false), -42);
    EXPECT_EQ(in.GetInt64("T", "Int64", l, false), 9223372036854775807L);
    EXPECT_EQ(in.GetFloat("T", "Float", f, false), 1.5f);
    EXPECT_EQ(in.GetDouble("T", "Double", d, false), -1234.25);
    EXPECT_TRUE(in.GetBool("T", "Bool", b, false));
    EXPECT_EQ(S(in.GetString("T", "String", s, false)), "x|y");
    std::vector<std::string> items;
    for (const wxString& item : in.GetStringArray("T", "StringArray", arr, false))
        items.push_back(S(item));
    EXPECT_EQ(items, (std::vector<std::string>{"a", "b c", ""}));
    EXPECT_EQ(S(in.GetPath("T", "Path", path, false)), "/srv/logs");
    EXPECT_EQ(S(in.GetFilename("T", "Filename", name, false)), "a.ldf");
    EXPECT_TRUE((in.GetColor("T", "Color", colour, false) == KvtConfig::ColourValue{255, 128, 0}));
    EXPECT_TRUE((in.GetFont("T", "Font", font, false) == KvtConfig::FontInfo{12, 70, 90, 400, true, "Sans, Bold"}));
    EXPECT_EQ(in.GetBlob("T", "Blob", blob, false), (std::vector<unsigned char>{0x00, 0xab, 0xff, 0x10}));
    EXPECT_TRUE(
        (in.GetWindowPos("T", "WindowPos", pos, false) == KvtConfig::WindowPosition{10, 20, 300, 200, true, 0, 1}));
    EXPECT_TRUE((in.GetSize("T", "Size", size, false) == KvtConfig::SizeValue{640, 480}));
    EXPECT_TRUE((in.GetPoint("T", "Point", point, false) == KvtConfig::PointValue{-5, 7}));
    EXPECT_TRUE((in.GetRect("T", "Rect", rect, false) == KvtConfig::RectValue{1, 2, 3, 4}));
    EXPECT_EQ(in.GetIntArray("T", "IntArray", ints, false), (std::vector<int>{1, -2, 3}));
    // On failure, prints the value that was read in ISO form.
    EXPECT_TRUE(in.GetDateTime("T", "DateTime", dt, false) == when) << S(dt.FormatISOCombined());
}

TEST(KvtConfig, NumbersIgnoreTheUserLocale)
{
    // The destructor restores the previous locale even when an ASSERT below returns early.
    struct LocaleGuard
    {
        std::string old = std::setlocale(LC_ALL, nullptr);
        ~LocaleGuard() { std::setlocale(LC_ALL, old.c_str()); }
    } guard;
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "locale de_DE.UTF-8 is not installed; generate it with locale-gen";
    char probe[32];
    std::snprintf(probe, sizeof probe, "%f", 1.5);
    // Under a decimal-comma locale a locale-aware parser would stop at the dot and read "1.500000"
    // as 1. The checks below therefore prove that the store parses and formats numbers
    // independently of the user's locale.
    ASSERT_STREQ(probe, "1,500000") << "the locale must use a decimal comma for this test to mean anything";

    TempDir tmp;
    WriteBytes(tmp.File("in.xml"),
               Bytes(kDecl + "<KVT-configuration>\n <G>\n  <F type=\"Float\" val=\"1.500000\"/>\n"
                             "  <D type=\"Double\" val=\"-2.250000\"/>\n </G>\n</KVT-configuration>\n"));
    KvtConfig cfg;
    ASSERT_TRUE(cfg.Load(tmp.File("in.xml")));
    float f = 0;
    double d = 0;
    EXPECT_EQ(cfg.GetFloat("G", "F", f, false), 1.5f);
    EXPECT_EQ(cfg.GetDouble("G", "D", d, false), -2.25);

    cfg.SetFloat("G", "F", 0.25f);
    cfg.SetDouble("G", "D", 1234.5);
    // The written text must use a dot, not the comma the locale would give.
    EXPECT_EQ(S(Node(cfg, {"G", "F"})->GetAttribute("val")), "0.250000");
    EXPECT_EQ(S(Node(cfg, {"G", "D"})->GetAttribute("val")), "1234.500000");
}

// A compressed store accepts both zlib and gzip framing and refuses plain text, while a plain
// store refuses both compressed forms. Every refusal logs something and keeps the store's own
// value of 1 instead of the file's 2.
TEST(KvtConfig, CompressionModeMustMatchTheFile)
{
    enum Written { Plain, Zlib, Gzip };
    const char* const names[] = {"plain", "zlib", "gzip"};
    const struct
    {
        Written written;
        bool compressedStore;
        bool loads;
    } cases[] = {
        {Plain, false, true}, {Zlib, true, true}, {Gzip, true, true},
        {Plain, true, false}, {Zlib, false, false}, {Gzip, false, false},
    };
    TempDir tmp;
    for (const auto& c : cases)
    {
        const wxString file = tmp.File("cfg.kvtc");
        // The same path is rewritten on every pass, so each case sees only its own bytes.
        WriteBytes(file, c.written == Plain  ? Bytes(kSmallXml)
                         : c.written == Zlib ? Zip(kSmallXml, wxZLIB_ZLIB)
                                             : Zip(kSmallXml, wxZLIB_GZIP));
        KvtConfig cfg;
        cfg.SetCompressed(c.compressedStore);
        cfg.SetInt("G", "K", 1);
        // The capture starts after the store is filled, so only what Load and the read log is
        // counted.
        LogCapture log;
        const std::string what = std::string(names[c.written]) + (c.compressedStore ? " file, compressed store"
                                                                                    : " file, plain store");
        EXPECT_EQ(cfg.Load(file), c.loads) << what;
        int v = 0;
        EXPECT_EQ(cfg.GetInt("G", "K", v, false), c.loads ? 2 : 1) << what;
        EXPECT_EQ(log.errors.empty(), c.loads) << what;
    }
}

TEST(KvtConfig, DamagedCompressedFileLeavesTheTreeAsItWas)
{
    const std::vector<unsigned char> good = Zip(kSmallXml, wxZLIB_ZLIB);
    auto truncated = good;
    // Half the stream cuts off the deflate data and the trailer.
    truncated.resize(good.size() / 2);
    auto badChecksum = good;
    // The last byte of a zlib stream belongs to its checksum trailer, so the data inflates but
    // fails verification.
    badChecksum.back() ^= 0xff;
    auto badData = good;
    // Bytes 4 to 11 lie inside the compressed data, past the two-byte header, so inflating hits
    // corrupt blocks.
    for (size_t i = 4; i < 12; ++i)
        badData[i] ^= 0x5a;
    const struct
    {
        const char* name;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"truncated", truncated},
        {"bad checksum", badChecksum},
        {"bad data", badData},
        {"empty", {}},
        {"not XML inside", Zip("just some text", wxZLIB_ZLIB)},
    };

    TempDir tmp;
    for (const auto& c : cases)
    {
        WriteBytes(tmp.File("cfg.kvtc"), c.bytes);
        KvtConfig cfg;
        cfg.SetCompressed(true);
        cfg.SetInt("G", "K", 1);
        cfg.SetString("H", "S", "kept");
        LogCapture log;
        // In every case both keys set before the load must survive unchanged. The file's content
        // replaces the tree only after the whole file has been read and parsed.
        EXPECT_FALSE(cfg.Load(tmp.File("cfg.kvtc"))) << c.name;
        EXPECT_FALSE(log.errors.empty()) << c.name << ": the failure goes to the toolkit's log";
        EXPECT_EQ(AttrsOf(Node(cfg, {"G", "K"})), (Attrs{{"type", "Int"}, {"val", "1"}})) << c.name;
        EXPECT_EQ(AttrsOf(Node(cfg, {"H", "S"})), (Attrs{{"type", "String"}, {"val", "kept"}})) << c.name;
    }
}

namespace {

// The start of a configuration whose G/K is 2, and its end, for the tests
// that put content of their own between the two.
const std::string kHoldsTwo = kDecl + "<KVT-configuration>\n <G>\n  <K type=\"Int\" val=\"2\"/>\n </G>\n";
// Appended after kHoldsTwo, with test content placed between the two.
const std::string kClose = "</KVT-configuration>\n";

// Loads `bytes` into a store whose G/K is 1: a load takes the file's 2 and
// logs nothing, a refusal logs why and keeps the 1.
void ExpectLoadOrRefusal(const wxString& file, const char* name, const std::vector<unsigned char>& bytes,
                         bool compressed, bool loads)
{
    WriteBytes(file, bytes);
    KvtConfig cfg;
    cfg.SetCompressed(compressed);
    cfg.SetInt("G", "K", 1);
    LogCapture log;
    // Each expectation is tagged with the case name, because one test calls this for many cases.
    EXPECT_EQ(cfg.Load(file), loads) << name;
    EXPECT_EQ(log.errors.empty(), loads) << name;
    int v = 0;
    EXPECT_EQ(cfg.GetInt("G", "K", v, false), loads ? 2 : 1) << name;
}

} // namespace

// A few kilobytes that inflate to more than the bound, as valid XML: without
// the bound the load would succeed after filling memory with text.
TEST(KvtConfig, XmlBeyondTheBoundIsRefusedPlainOrCompressed)
{
    const std::string& head = kHoldsTwo;
    const std::string& tail = kClose;
    // Pads with spaces between head and tail to exactly `size` bytes, so `size` must exceed their
    // combined length. Spaces compress very well, which keeps even the 64-times case a small file.
    auto bloated = [&](size_t size) { return head + std::string(size - head.size() - tail.size(), ' ') + tail; };
    const std::string over = bloated(KvtConfig::MAX_XML_BYTES + 1);
    // A file of exactly MAX_XML_BYTES loads and one byte more is refused, so the bound is
    // inclusive.
    const std::string atBound = bloated(KvtConfig::MAX_XML_BYTES);

    const struct
    {
        const char* name;
        bool compressed;
        std::vector<unsigned char> bytes;
        bool loads;
    } cases[] = {
        {"zlib over", true, Zip(over, wxZLIB_ZLIB), false},
        {"gzip over", true, Zip(over, wxZLIB_GZIP), false},
        {"zlib bomb", true, Zip(bloated(64 * KvtConfig::MAX_XML_BYTES), wxZLIB_ZLIB), false},
        {"plain over", false, Bytes(over), false},
        {"zlib at the bound", true, Zip(atBound, wxZLIB_ZLIB), true},
        {"plain at the bound", false, Bytes(atBound), true},
    };
    TempDir tmp;
    for (const auto& c : cases)
        ExpectLoadOrRefusal(tmp.File("cfg.kvtc"), c.name, c.bytes, c.compressed, c.loads);
}

// Shapes within the size bound that the toolkit's own XML loader took minutes
// on, or that would recurse off the stack when the tree is freed or saved.
TEST(KvtConfig, CraftedShapesWithinTheBoundLoadOrAreRefused)
{
    const std::string& open = kHoldsTwo;
    const std::string& close = kClose;
    // One text node of 120001 characters spread over 60000 lines.
    std::string longText = "x";
    for (int i = 0; i < 60000; ++i)
        longText += "n\n";
    std::string siblings;
    for (int i = 0; i < 60000; ++i)
        siblings += "<S/>";
    std::string manyAttrs = "<A";
    for (int i = 0; i < 30000; ++i)
        manyAttrs += " a" + std::to_string(i) + "=\"\"";
    manyAttrs += "/>";
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += "<N>";
        for (int i = 0; i < depth; ++i)
            s += "</N>";
        return s;
    };

    // Entity a is 1000 characters and b references a 1000 times, so a few kilobytes of
    // declarations would expand to about a million characters in one attribute.
    std::string expanding = "<!DOCTYPE KVT-configuration [<!ENTITY a \"" + std::string(1000, 'x') + "\"><!ENTITY b \"";
    for (int i = 0; i < 1000; ++i)
        expanding += "&a;";
    expanding += "\">]>\n";
    // Cutting kDecl off the front of `open` lets the document type sit between the declaration and
    // the root.
    const std::string entities = kDecl + expanding + open.substr(kDecl.size()) + "<E v=\"&b;\"/>" + close;

    const struct
    {
        const char* name;
        std::string xml;
        bool loads;
    } cases[] = {
        {"a long text run", open + longText + close, true},
        {"sixty thousand siblings", open + siblings + close, true},
        {"thirty thousand attributes", open + manyAttrs + close, true},
        {"nesting a config never needs", open + nested(100000) + close, false},
        // The root is the first of the 256 levels.
        {"nesting at the bound", open + nested(255) + close, true},
        {"nesting one past the bound", open + nested(256) + close, false},
        {"entities that would expand a thousandfold", entities, false},
        {"a document type without declarations",
         kDecl + "<!DOCTYPE KVT-configuration>\n" + open.substr(kDecl.size()) + close, true},
        {"an encoding no converter knows",
         "<?xml version=\"1.0\" encoding=\"no-such-charset\"?>\n" + open.substr(kDecl.size()) + close, false},
    };
    TempDir tmp;
    for (const auto& c : cases)
    {
        // Every case fits the size bound, so any refusal comes from the document's shape or
        // encoding, not its size.
        ASSERT_LE(c.xml.size(), KvtConfig::MAX_XML_BYTES) << c.name;
        ExpectLoadOrRefusal(tmp.File("cfg.kvtc"), c.name, Bytes(c.xml), false, c.loads);
    }
}

// A file that declares a single-byte encoding is decoded into the stored strings and saved as
// UTF-8. A comment and mixed text inside a group survive the round trip.
TEST(KvtConfig, DeclaredSingleByteEncodingsAreDecodedAndSavedAsUtf8)
{
    const struct
    {
        const char* encoding;
        std::string value; // in that encoding
        const char* utf8;
    } cases[] = {
        {"ISO-8859-1", "\xe4\xdf", "\xc3\xa4\xc3\x9f"},
        {"windows-1252", "\x80", "\xe2\x82\xac"},
        {"ISO-8859-15", "\xa4", "\xe2\x82\xac"},
    };
    TempDir tmp;
    for (const auto& c : cases)
    {
        WriteBytes(tmp.File("in.xml"),
                   Bytes(std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding +
                         "\"?>\n<R><!-- kept --><G>text<K type=\"String\" val=\"" + c.value + "\"/></G></R>\n"));
        KvtConfig cfg;
        ASSERT_TRUE(cfg.Load(tmp.File("in.xml"))) << c.encoding;
        wxString s;
        EXPECT_EQ(S(cfg.GetString("G", "K", s, false)), c.utf8) << c.encoding;
        ASSERT_TRUE(cfg.Save(tmp.File("out.xml")));
        const std::string saved = ReadText(tmp.File("out.xml"));
        // Only the val text is searched, so the test does not depend on how the rest of the saved
        // file is laid out.
        EXPECT_NE(saved.find(std::string("val=\"") + c.utf8 + "\""), std::string::npos) << saved;
        EXPECT_NE(saved.find("<!-- kept -->"), std::string::npos) << saved;
    }
}

// The default file lives in a folder named after the program, under XDG_CONFIG_HOME when that is
// an absolute path, and otherwise under $HOME/.config. With no app path the name is "config", and
// ".exe" is dropped from "Viewer.exe".
TEST(KvtConfig, DefaultFileFollowsXdgConfigHomeAndTheProgramName)
{
    const struct
    {
        const char* appPath; // nullptr: never set
        const char* xdg;
        bool xdgInTemp; // xdg names a directory in the temporary one
        const char* expected;
    } cases[] = {
        {nullptr, "xdg", true, "xdg/config/config.kvtc"},
        {"/usr/bin/ldfviewer", "xdg", true, "xdg/ldfviewer/ldfviewer.kvtc"},
        {"/opt/x/Viewer.exe", "xdg", true, "xdg/Viewer/Viewer.kvtc"},
        {"/usr/bin/ldfviewer", "", false, "home/.config/ldfviewer/ldfviewer.kvtc"},
        {"/usr/bin/ldfviewer", "relative/dir", false, "home/.config/ldfviewer/ldfviewer.kvtc"},
    };
    for (const auto& c : cases)
    {
        TempDir tmp;
        ScopedEnv home("HOME", tmp.File("home"));
        // The empty and relative values are set literally, not inside the temporary directory, and
        // both fall back to HOME.
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdgInTemp ? tmp.File(c.xdg) : wxString(c.xdg));
        KvtConfig cfg;
        if (c.appPath)
            cfg.SetAppPath(c.appPath);
        const wxString expected = tmp.File(c.expected);
        EXPECT_EQ(S(cfg.DefaultFileName()), S(expected)) << c.expected;
        // By the time DefaultFileName returns, the directory that will hold the file already
        // exists.
        EXPECT_TRUE(wxFileName::DirExists(wxFileName(expected).GetPath())) << c.expected;

        cfg.SetInt("G", "K", 3);
        ASSERT_TRUE(cfg.Save()) << c.expected;
        KvtConfig in;
        if (c.appPath)
            in.SetAppPath(c.appPath);
        ASSERT_TRUE(in.Load(expected)) << c.expected;
    }
}

// Saving onto an existing directory, or into a folder that does not exist, fails with a logged
// error. It leaves the directory's contents and the surrounding folder exactly as they were.
TEST(KvtConfig, SaveOverADirectoryOrIntoAMissingOneFailsCleanly)
{
    TempDir tmp;
    const wxString target = tmp.File("target");
    ASSERT_TRUE(wxFileName::Mkdir(target));
    WriteBytes(target + "/inside", Bytes("old"));

    KvtConfig cfg;
    cfg.SetInt("G", "K", 1);
    {
        LogCapture log;
        EXPECT_FALSE(cfg.Save(target));
        EXPECT_FALSE(log.errors.empty());
    }
    // Only the original directory remains, so no partly written file survives the failed save.
    EXPECT_EQ(Entries(tmp.Path()), std::vector<std::string>{"target"}) << "no temporary file may be left behind";
    EXPECT_EQ(ReadText(target + "/inside"), "old");

    LogCapture log;
    // Unlike the default path, an explicit path's missing parent folder is not created.
    EXPECT_FALSE(cfg.Save(tmp.File("missing/cfg.xml")));
    EXPECT_FALSE(log.errors.empty());
    EXPECT_EQ(Entries(tmp.Path()), std::vector<std::string>{"target"});
}

TEST(KvtConfig, SaveThatFailsWhileWritingKeepsTheOldFile)
{
    TempDir tmp;
    const wxString file = tmp.File("cfg.xml");
    KvtConfig cfg;
    cfg.SetInt("G", "K", 1);
    ASSERT_TRUE(cfg.Save(file));
    const std::string old = ReadText(file);

    // Fifty long values make the new text far larger than the old file plus the 64-byte margin
    // allowed below.
    for (int i = 0; i < 50; ++i)
        cfg.SetString("G", wxString::Format("Key%d", i), "a value long enough to pass the file size limit");

    // Even root cannot write past RLIMIT_FSIZE, so the write fails part way.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
    // process.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = old.size() + 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    LogCapture log;
    const bool saved_ok = cfg.Save(file);
    // The limit and signal handling are restored right after Save, before any expectation, so a
    // failing check cannot leave them in force.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldSignal);

    EXPECT_FALSE(saved_ok);
    EXPECT_FALSE(log.errors.empty());
    // The old file keeps its old content and nothing else is left in the folder, although the save
    // ran out of room part way.
    EXPECT_EQ(ReadText(file), old);
    EXPECT_EQ(Entries(tmp.Path()), std::vector<std::string>{"cfg.xml"});

    ASSERT_TRUE(cfg.Save(file)) << "without the limit the same save succeeds";
    EXPECT_NE(ReadText(file), old);
}

TEST(KvtConfig, SaveGivesOrdinaryPermissionsAndKeepsThoseOfAReplacedFile)
{
    TempDir tmp;
    const wxString file = tmp.File("cfg.xml");
    KvtConfig cfg;
    cfg.SetInt("G", "K", 1);

    // With umask 022 a newly created file gets 0666 & ~022 = 0644.
    const mode_t mask = ::umask(022);
    const bool created = cfg.Save(file);
    ::umask(mask);
    ASSERT_TRUE(created);
    EXPECT_EQ(std::filesystem::status(S(file)).permissions(), std::filesystem::perms(0644));

    // After the file is narrowed to 0640, a replacing save must keep 0640 rather than fall back to
    // 0644.
    std::filesystem::permissions(S(file), std::filesystem::perms(0640));
    ASSERT_TRUE(cfg.Save(file));
    EXPECT_EQ(std::filesystem::status(S(file)).permissions(), std::filesystem::perms(0640));
}

// A missing file is a first run; a file that is there but cannot be read is
// not, and the store must not write defaults over it.
TEST(KvtConfig, AFileThatCannotBeReadIsToldApartAndNeverWrittenOver)
{
    TempDir tmp;
    const wxString good = tmp.File("good.kvtc");
    {
        KvtConfig cfg;
        cfg.SetCompressed(true);
        cfg.SetString("Internal", "SecretHash", "$argon2id$stored");
        ASSERT_TRUE(cfg.Save(good));
    }
    std::vector<unsigned char> cut = ReadBytes(good);
    // Dropping one byte cuts into the zlib checksum trailer, so the stream cannot be verified.
    cut.pop_back();

    const struct
    {
        const char* name;
        std::vector<unsigned char> bytes; // empty with `directory`: a directory at the path
        bool directory;
    } cases[] = {
        {"one byte cut off", cut, false},
        {"empty", {}, false},
        {"not compressed", Bytes(kSmallXml), false},
        {"a directory", {}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const wxString file = dir.File("cfg.kvtc");
        if (c.directory)
            ASSERT_TRUE(wxFileName::Mkdir(file));
        else
            WriteBytes(file, c.bytes);

        KvtConfig cfg;
        cfg.SetCompressed(true);
        {
            LogCapture log;
            EXPECT_FALSE(cfg.Load(file));
        }
        // Each case, including plain text given to a compressed store and a directory at the path,
        // counts as Unreadable rather than Missing, and the error text names the path.
        EXPECT_EQ(cfg.GetLoadResult(), KvtConfig::Unreadable);
        EXPECT_NE(cfg.GetLoadError().Find(file), wxNOT_FOUND) << S(cfg.GetLoadError());

        cfg.SetInt("Internal", "Port", 50001);
        {
            LogCapture log;
            // Saving over the path that failed to load is refused with exactly one logged error
            // that names the file.
            EXPECT_FALSE(cfg.Save(file));
            ASSERT_EQ(log.errors.size(), 1u);
            EXPECT_NE(log.errors[0].find(S(file)), std::string::npos) << log.errors[0];
        }
        if (!c.directory)
        {
            EXPECT_EQ(ReadBytes(file), c.bytes) << "the file is left as it was";
        }
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"cfg.kvtc"}) << "nothing left beside it";
        // Elsewhere the same tree may be written.
        EXPECT_TRUE(cfg.Save(dir.File("fresh.kvtc")));
    }

    // Mended, the file loads and may be written again; moved aside, a fresh
    // one may be written in its place.
    TempDir dir;
    const wxString file = dir.File("cfg.kvtc");
    WriteBytes(file, cut);
    KvtConfig cfg;
    cfg.SetCompressed(true);
    {
        LogCapture log;
        EXPECT_FALSE(cfg.Load(file));
    }
    WriteBytes(file, ReadBytes(good));
    // A successful load of the repaired file resets the state to Loaded and clears the error, so
    // the same path may be saved again.
    ASSERT_TRUE(cfg.Load(file));
    EXPECT_EQ(cfg.GetLoadResult(), KvtConfig::Loaded);
    EXPECT_TRUE(cfg.GetLoadError().empty());
    EXPECT_TRUE(cfg.Save(file));

    WriteBytes(file, cut);
    {
        LogCapture log;
        EXPECT_FALSE(cfg.Load(file));
    }
    ASSERT_TRUE(wxRenameFile(file, dir.File("cfg.kvtc.damaged")));
    // After the damaged file is moved away, the next load finds nothing and records Missing, which
    // allows a fresh file to be written at that path.
    EXPECT_FALSE(cfg.Load(file));
    EXPECT_EQ(cfg.GetLoadResult(), KvtConfig::Missing);
    EXPECT_TRUE(cfg.Save(file));
}

namespace {

// Every entry under `dir` with where it links to, if it is a link: what a
// refused save must leave as it found it.
std::vector<std::pair<std::string, std::string>> Tree(const wxString& dir)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(S(dir)))
        out.emplace_back(e.path().string(), e.is_symlink() ? std::filesystem::read_symlink(e.path()).string() : "");
    std::sort(out.begin(), out.end());
    return out;
}

struct Link
{
    const char* at;     // below the temporary folder
    std::string target; // as written into the link; "@" stands for the temporary folder
};

// A leading "@" becomes the temporary folder to make an absolute target; other targets are written
// as given and resolve relative to the link's own folder. Targets need not exist, which the
// dangling-link test relies on.
void MakeLinks(const TempDir& tmp, const std::vector<Link>& links)
{
    for (const Link& l : links)
    {
        std::string target = l.target;
        if (!target.empty() && target[0] == '@')
            target = S(tmp.Path()) + target.substr(1);
        std::filesystem::create_symlink(target, S(tmp.File(l.at)));
    }
}

} // namespace

// The configuration may be a link to a file kept elsewhere: a save replaces
// the file the links lead to, never the links, and keeps its permissions.
TEST(KvtConfig, ALinkIsFollowedToTheFileItLeadsTo)
{
    const struct
    {
        const char* name;
        std::vector<Link> links; // the first is the configuration's name
    } cases[] = {
        {"absolute", {{"home/cfg.kvtc", "@/real/cfg.kvtc"}}},
        {"relative to its folder", {{"home/cfg.kvtc", "../real/cfg.kvtc"}}},
        {"a chain", {{"home/cfg.kvtc", "../mid/link.kvtc"}, {"mid/link.kvtc", "@/real/cfg.kvtc"}}},
        {"a chain within one folder", {{"home/cfg.kvtc", "other.kvtc"}, {"home/other.kvtc", "../real/cfg.kvtc"}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        for (const char* dir : {"home", "mid", "real"})
            ASSERT_TRUE(wxFileName::Mkdir(tmp.File(dir)));
        const wxString real = tmp.File("real/cfg.kvtc");
        {
            KvtConfig first;
            first.SetCompressed(true);
            first.SetInt("Internal", "Port", 50001);
            ASSERT_TRUE(first.Save(real));
        }
        // The real file is narrowed to 0600 so the save through the links can be checked to keep
        // it.
        std::filesystem::permissions(S(real), std::filesystem::perms(0600));
        MakeLinks(tmp, c.links);
        const wxString file = tmp.File(c.links[0].at);
        // Snapshot of every entry and link target taken before the save, compared after it.
        const auto before = Tree(tmp.Path());

        KvtConfig cfg;
        cfg.SetCompressed(true);
        ASSERT_TRUE(cfg.Load(file));
        int port = 0;
        EXPECT_EQ(cfg.GetInt("Internal", "Port", port, false), 50001);
        cfg.SetInt("Internal", "Port", 50010);
        // The save goes through the first link's name, but the expectations below require the real
        // file to change while every link stays a link.
        ASSERT_TRUE(cfg.Save(file));

        EXPECT_EQ(Tree(tmp.Path()), before) << "the links stay, nothing is left beside them";
        KvtConfig target;
        target.SetCompressed(true);
        ASSERT_TRUE(target.Load(real));
        EXPECT_EQ(target.GetInt("Internal", "Port", port, false), 50010);
        EXPECT_EQ(std::filesystem::status(S(real)).permissions(), std::filesystem::perms(0600));
    }
}

// A link that leads nowhere (a folder elsewhere that is not there now) is a
// file that cannot be read, not a first run: defaults written through it
// would start a file beside the real one, and replacing the link loses it.
TEST(KvtConfig, ALinkThatLeadsNowhereCannotBeReadAndIsNeverWrittenThrough)
{
    const struct
    {
        const char* name;
        std::vector<Link> links;
        const char* file;    // the configuration's name
        // The text expected in the error is the path with `", which does not exist"` appended.
        const char* missing; // named by the load's error; null: not checked
    } cases[] = {
        {"absolute", {{"home/cfg.kvtc", "@/real/cfg.kvtc"}}, "home/cfg.kvtc", "real/cfg.kvtc"},
        {"relative", {{"home/cfg.kvtc", "../real/cfg.kvtc"}}, "home/cfg.kvtc", "real/cfg.kvtc"},
        {"a chain", {{"home/cfg.kvtc", "../mid/link.kvtc"}, {"mid/link.kvtc", "gone.kvtc"}}, "home/cfg.kvtc",
         "mid/gone.kvtc"},
        {"into a missing folder", {{"home/cfg.kvtc", "@/mount/cfg.kvtc"}}, "home/cfg.kvtc", "mount/cfg.kvtc"},
        {"the folder is such a link", {{"home/app", "@/mount"}}, "home/app/cfg.kvtc", "mount"},
        {"a loop", {{"home/cfg.kvtc", "again.kvtc"}, {"home/again.kvtc", "cfg.kvtc"}}, "home/cfg.kvtc", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        for (const char* dir : {"home", "mid", "real"})
            ASSERT_TRUE(wxFileName::Mkdir(tmp.File(dir)));
        MakeLinks(tmp, c.links);
        const wxString file = tmp.File(c.file);
        const auto before = Tree(tmp.Path());

        KvtConfig cfg;
        cfg.SetCompressed(true);
        {
            LogCapture log;
            EXPECT_FALSE(cfg.Load(file));
        }
        // A link whose target is absent counts as Unreadable, not as the Missing state of a first
        // run.
        EXPECT_EQ(cfg.GetLoadResult(), KvtConfig::Unreadable);
        const std::string error = S(cfg.GetLoadError());
        EXPECT_NE(error.find(S(file)), std::string::npos) << error;
        if (c.missing)
        {
            EXPECT_NE(error.find(S(tmp.File(c.missing)) + "\", which does not exist"), std::string::npos) << error;
        }

        cfg.SetInt("Internal", "Port", 50001);
        // A store that never loaded is refused too, so the refusal depends on the path itself and
        // not on a previous failed load.
        KvtConfig neverLoaded;
        neverLoaded.SetInt("Internal", "Port", 50001);
        for (KvtConfig* config : {&cfg, &neverLoaded})
        {
            LogCapture log;
            EXPECT_FALSE(config->Save(file));
            ASSERT_FALSE(log.errors.empty());
            EXPECT_NE(log.errors[0].find(S(file)), std::string::npos) << log.errors[0];
        }
        // Neither save may have created, replaced or removed anything in the temporary folder.
        EXPECT_EQ(Tree(tmp.Path()), before);
    }
}
