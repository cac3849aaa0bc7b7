// Reading a value text in one pass must give every field exactly as GetField
// and ParseValue give it, the fields past the end included.

#include "core/ValueFields.h"
#include "logfile/StrHlp.h"
#include "logfile/ValueText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

TEST(ReadFieldValues, SameNumbersAsGetFieldAndParseValue)
{
    const char* const texts[] = {
        "1.0;2.0;3.0", "-12.3;-23.4  ", "a;;c",     "abc",         "",
        ";",           ";;",            "-1.0",     " -5.5; +7;x", "-23.4;-23.5;-23.6     ",
        "1e2;inf;1,5", "-;.5;-.5;5.",   ";-9.0;",   "+-3;--2;0x10", "   ;\t-4.5\n;1e999;-1e-999",
        "nan;-inf;1e39;-1e39;nan(1);3e38;-5",
        // The plain decimals read without from_chars, and their borders.
        "-23.4;0.1;-0.0;0;-0.05;12.34567;999999999999999", "1234567890123456;123456789012.3456;5.;-.5;1.5e3;1.5E-3;2.5.1",
        "-0.7;-96.9;-69.95;-70.05;0.30000000000000004;9007199254740993;-1e-5",
    };
    StrHlp split;
    constexpr int COUNT = 7;
    for (const char* text : texts)
    {
        float values[COUNT];
        const int present = ReadFieldValues(text, values, COUNT);
        const int fields = int(std::count(text, text + std::strlen(text), ';')) + 1;
        EXPECT_EQ(present, std::min(fields, COUNT)) << "text \"" << text << '"';
        const wxString wide = wxString::FromUTF8(text);
        for (int index = 0; index < COUNT; ++index)
        {
            const std::string field = split.GetField(index, wide, ';').utf8_string();
            EXPECT_EQ(values[index], float(ParseValue(field)))
                << "text \"" << text << "\" field " << index << " \"" << field << "\"";
        }
    }
}
