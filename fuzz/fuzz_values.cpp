// The value text on its own: the single-pass field reader must give exactly
// the numbers of ParseValue over GetField, for any text.

#include "FuzzSupport.h"

#include "core/ValueFields.h"
#include "logfile/StrHlp.h"
#include "logfile/ValueText.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace
{
// Twice the most values a record holds: fields past the end are read too.
constexpr int FIELDS = 2 * 8 * 5;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Record texts are at most 255 bytes; longer ones only slow the run.
    if (size > 1024)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    float values[FIELDS];
    const int count = int(size % FIELDS) + 1;
    const int held = ReadFieldValues(text, values, count);
    FUZZ_CHECK(held >= 0 && held <= count);

    // The reader takes stored bytes; a single-byte decoding keeps every byte
    // one character, as the log reader's own decoding does for such texts.
    const wxString wide(text.data(), wxConvISO8859_1, text.size());
    StrHlp split;
    for (int i = 0; i < count; ++i)
    {
        const std::string field = split.GetField(i, wide, ';').ToStdString(wxConvISO8859_1);
        const float expected = float(ParseValue(field));
        FUZZ_CHECK(std::isfinite(values[i]));
        FUZZ_CHECK(std::memcmp(&values[i], &expected, sizeof(float)) == 0 || values[i] == expected);
    }
    return 0;
}
