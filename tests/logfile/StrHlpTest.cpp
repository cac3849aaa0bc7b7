/*
 * Checks StrHlp against tables of cases: GetField's choice of the field at an index, and
 * GetFileName and GetPath splitting a path at its last slash. It also checks that each result is
 * handed back as a reference to one string that later calls overwrite.
 */
#include "logfile/StrHlp.h"

#include <gtest/gtest.h>

namespace
{

TEST(StrHlp, GetField)
{
    struct Case
    {
        const char* text;
        char separator;
        int index;
        const char* field;
    };
    // An index below 0 or past the last field yields the first field. Empty fields and trailing
    // spaces are kept, and text without the separator counts as one field.
    const Case cases[] = {
        {"1.0;2.0;3.0", ';', 0, "1.0"},
        {"1.0;2.0;3.0", ';', 1, "2.0"},
        {"1.0;2.0;3.0", ';', 2, "3.0"},
        {"1.0;2.0;3.0", ';', 3, "1.0"}, // past the last field: the first again
        {"1.0;2.0;3.0", ';', 9, "1.0"},
        {"1.0;2.0;3.0", ';', -1, "1.0"},
        {"a_b_c", '_', 1, "b"},
        {"a_b_c", '_', 2, "c"},
        {"a_b_c", '_', 3, "a"},
        {"a;;c", ';', 1, ""},
        {"a;;c", ';', 2, "c"},
        {"a;b;", ';', 2, ""},
        {";b", ';', 0, ""},
        {"abc", ';', 1, "abc"},
        {"", ';', 0, ""},
        {"", ';', 2, ""},
        {"-12.3;-23.4   ", ';', 1, "-23.4   "},
        {"Studio1_2010-03-01_08-30-00.ldf", '_', 1, "2010-03-01"},
    };
    StrHlp h;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" index " << c.index);
        EXPECT_EQ(h.GetField(c.index, c.text, c.separator), c.field);
    }
}

TEST(StrHlp, PathParts)
{
    struct Case
    {
        const char* path;
        const char* name;
        const char* dir;
    };
    // A path with no slash has an empty directory, and a path ending in a slash has an empty name.
    const Case cases[] = {
        {"/logs/Studio1_2010-03-01_08-30-00.ldf", "Studio1_2010-03-01_08-30-00.ldf", "/logs/"},
        {"/a.ldf", "a.ldf", "/"},
        {"a.ldf", "a.ldf", ""},
        {"/logs/", "", "/logs/"},
        {"", "", ""},
        {"/x/y/z", "z", "/x/y/"},
    };
    StrHlp h;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(h.GetFileName(c.path), c.name);
        EXPECT_EQ(h.GetPath(c.path), c.dir);
    }
}

TEST(StrHlp, KeptReferenceShowsTheNewestResult)
{
    StrHlp h;
    const wxString& first = h.GetField(0, "a_b", '_');
    EXPECT_EQ(first, "a");
    const wxString& second = h.GetField(1, "a_b", '_');
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first, "b");
    h.GetPath("/logs/a.ldf");
    EXPECT_EQ(first, "/logs/");
}

} // namespace
