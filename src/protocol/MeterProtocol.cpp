/*
 * Parses and formats the meter protocol's text lines for both ends. These are a client's HELLO
 * introduction and its timestamped records, the server's OK or ERR answer, the LDF/2 challenge,
 * proof and ACK lines, and LDF/3 FAULT lines. ParseIntroduction has to succeed first, because
 * ParseRecord checks each record's field count and width against the Introduction it produced.
 * Parsers split on blanks or ';', test each field against fixed limits and return refusals as
 * short text the server can send back. Formatters build each line with its final newline.
 */
#include "protocol/MeterProtocol.h"

#include <wx/datetime.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace
{

// Upper bounds for introduction fields; each one also appears in the refusal text that states the
// field's rule.
constexpr int MAX_SAMPLE_RATE = 768000;
constexpr int MAX_LOG_MODE = 4;
constexpr int MAX_TYPE_CODE = 4;
constexpr std::size_t MAX_SECRET = 256;
// Far beyond any meter's outage buffer.
constexpr int MAX_RESEND = 100000000;
// What the five characters of a logged value hold.
constexpr double MAX_LOG_VALUE = 99.9;
constexpr std::string_view MAX_LOG_VALUE_TEXT = "99.9";
constexpr std::string_view MIN_LOG_VALUE_TEXT = "-99.9";

// Runs of blanks or tabs separate words, and leading, trailing or repeated separators give no
// empty words, so "  a\t b " yields two parts.
std::vector<std::string_view> SplitBlanks(std::string_view line)
{
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < line.size())
    {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            parts.push_back(line.substr(start, i - start));
    }
    return parts;
}

// Digits only, no sign, within [lo, hi].
bool ParseInt(std::string_view text, int lo, int hi, int& value)
{
    // Nine digits at most keep the value below 10^9, so from_chars cannot overflow an int and its
    // result needs no check. A sign or an empty text is refused.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    int v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    if (v < lo || v > hi)
        return false;
    value = v;
    return true;
}

bool ValidDate(std::string_view text)
{
    int y = 0, m = 0, d = 0;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
        !ParseInt(text.substr(0, 4), 1, 9999, y) || !ParseInt(text.substr(5, 2), 1, 12, m) ||
        !ParseInt(text.substr(8, 2), 1, 31, d))
        return false;
    // The last day would roll over at midnight into a five-digit year.
    if (y == 9999 && m == 12 && d == 31)
        return false;
    // wxDateTime months count from zero, and the day count follows the year's leap rule, so
    // 2023-02-29 is refused while 2024-02-29 passes.
    return d <= wxDateTime::GetNumberOfDays(wxDateTime::Month(m - 1), y);
}

// "-23.4", "0", "12.25": what "%.1f" and its relatives write.
bool IsDecimal(std::string_view text)
{
    // Accepts an optional sign, digits, then an optional '.' and digits, with at least one digit
    // on some side: ".5" and "5." pass, while "", ".", "-" and "1e3" fail.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    bool any = i > digits;
    if (i < text.size() && text[i] == '.')
    {
        const std::size_t fraction = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        any = any || i > fraction;
    }
    return any && i == text.size();
}

// A number IsDecimal took, beyond what a log file holds, as the nearest
// value it holds; empty when it is within.
std::string_view Clamped(std::string_view text)
{
    const bool plus = !text.empty() && text[0] == '+';
    double v = 0.0;
    // from_chars takes no leading '+', so the pointer starts past it; a '-' stays and is parsed.
    const auto r = std::from_chars(text.data() + plus, text.data() + text.size(), v);
    if (r.ec == std::errc::result_out_of_range)
    {
        // Too large, or too close to zero: only a whole part says which.
        const std::string_view whole = text.substr(0, text.find('.'));
        // "0.000…01" with hundreds of zeros has no nonzero whole digit and keeps its own text. A
        // whole part of hundreds of nines becomes infinity with its sign and is clamped below.
        if (whole.find_first_of("123456789") == std::string_view::npos)
            return {};
        v = text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    else if (r.ec != std::errc())
        return {};
    // "123.4" gives "99.9" and "-100" gives "-99.9". "99.95" also gives "99.9", since as a double
    // it is above 99.9.
    if (v > MAX_LOG_VALUE)
        return MAX_LOG_VALUE_TEXT;
    if (v < -MAX_LOG_VALUE)
        return MIN_LOG_VALUE_TEXT;
    return {};
}

std::string Quoted(std::string_view text)
{
    // Reasons go back to the client and into the log: keep them short.
    constexpr std::size_t SHOWN = 24;
    std::string q = "'";
    q += text.substr(0, SHOWN);
    // A 30-character word comes back as its first 24 characters and "...", all inside single
    // quotes.
    if (text.size() > SHOWN)
        q += "...";
    return q + "'";
}

} // namespace

std::uint8_t Introduction::RecordSize() const
{
    // Hands this client's type codes and values per type to the log file writer's width rule.
    return DataLogFile::RecordSizeFor(int(types.size()), types.data(), valuesPerType);
}

bool IsSafeClientName(std::string_view name)
{
    if (name.empty() || name.size() > MAX_CLIENT_NAME)
        return false;
    const auto alnum = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    // A leading '-' would read as an option to every shell tool given the file.
    return alnum(name[0]) && std::all_of(name.begin(), name.end(), [&](char c) { return alnum(c) || c == '-'; });
}

bool IsPrintableAscii(std::string_view text)
{
    // Accepts bytes 0x20 to 0x7E and the tab; an empty text passes.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); });
}

bool ParseIntroduction(std::string_view line, Introduction& intro, std::string& error)
{
    const std::vector<std::string_view> parts = SplitBlanks(line);
    if (parts.empty() || parts[0] != "HELLO")
    {
        error = "introduce yourself first: HELLO " + std::string(PROTOCOL_V3) + " name=...";
        return false;
    }
    Introduction in;
    in.version = 0;
    // The version is the one whose name equals the second word. Any other second word, or none,
    // leaves 0 and leads to the refusal below.
    for (int v = 1; v <= NEWEST_PROTOCOL; ++v)
    {
        if (parts.size() >= 2 && parts[1] == ProtocolName(v))
            in.version = v;
    }
    if (in.version == 0)
    {
        // Meters fall back on "unsupported protocol version": keep its words.
        error = "unsupported protocol version; this server speaks " + std::string(PROTOCOL_V1) + ", " +
                PROTOCOL_V2 + " and " + PROTOCOL_V3;
        return false;
    }
    // Holds every key given, in order. It lets the loop refuse a duplicate and lets the end check
    // each required key.
    std::vector<std::string_view> seen;
    static const char* const required[] = {"name", "kind", "rate", "mode", "step", "types", "values"};
    // Values are never echoed: a blank inside one makes its rest a word of
    // its own, and after "secret=" that rest may be the secret.
    bool afterSecret = false;
    // Words from the third on are read in turn as key=value, and the first failing word ends
    // parsing with its reason.
    for (std::size_t i = 2; i < parts.size(); ++i)
    {
        const std::string word = "word " + std::to_string(i + 1);
        const std::size_t eq = parts[i].find('=');
        if (eq == std::string_view::npos)
        {
            error = word + " is not key=value (a value holds no blanks)";
            return false;
        }
        const std::string_view key = parts[i].substr(0, eq);
        const std::string_view value = parts[i].substr(eq + 1);
        // Before any secret= word, errors quote the key itself; after one, they name the word only
        // by its position.
        const std::string named = afterSecret ? "in " + word : Quoted(key);
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
        {
            error = "field " + named + " given twice";
            return false;
        }
        seen.push_back(key);

        bool ok = true;
        std::string rule;
        if (key == "name")
        {
            ok = IsSafeClientName(value);
            rule = "1 to " + std::to_string(MAX_CLIENT_NAME) + " letters, digits or '-', the first a letter or digit";
            if (ok)
                in.name = std::string(value);
        }
        else if (key == "kind")
        {
            ok = ParseInt(value, 0, 255, in.kind);
            rule = "a sender code from 0 to 255";
        }
        else if (key == "rate")
        {
            ok = ParseInt(value, 1, MAX_SAMPLE_RATE, in.rate);
            rule = "a sample rate from 1 to " + std::to_string(MAX_SAMPLE_RATE) + " Hz";
        }
        else if (key == "mode")
        {
            ok = ParseInt(value, 0, MAX_LOG_MODE, in.mode);
            rule = "a log mode from 0 to " + std::to_string(MAX_LOG_MODE);
        }
        else if (key == "step")
        {
            ok = ParseInt(value, 0, 255, in.step);
            rule = "a step code from 0 to 255";
        }
        else if (key == "types")
        {
            rule = "1 to 8 log type codes from 0 to " + std::to_string(MAX_TYPE_CODE) + ", separated by ','";
            in.types.clear();
            std::size_t start = 0;
            // Splits on ',' and parses each code; "0,3" yields 0, then the rest "3". An empty
            // code, as in "1,,2" or a trailing comma, fails ParseInt, and a code beyond
            // MAX_LOG_TYPES fails the size check.
            while (ok)
            {
                const std::size_t comma = value.find(',', start);
                const std::string_view code = value.substr(start, comma - start);
                int t = 0;
                ok = ParseInt(code, 0, MAX_TYPE_CODE, t) && in.types.size() < MAX_LOG_TYPES;
                if (ok)
                    in.types.push_back(std::uint8_t(t));
                if (comma == std::string_view::npos)
                    break;
                start = comma + 1;
            }
        }
        else if (key == "values")
        {
            ok = ParseInt(value, 1, 255, in.valuesPerType);
            rule = "a count of values per type from 1 to 255";
        }
        else if (key == "date")
        {
            ok = ValidDate(value);
            rule = "a date YYYY-MM-DD up to 9999-12-30";
            if (ok)
                in.date = std::string(value);
        }
        else if (key == "secret" && in.Acknowledged())
        {
            // Refused before its value is looked at: it may be the secret.
            error = "no secret in clear with " + std::string(ProtocolName(in.version)) +
                    ": the server asks for its proof";
            return false;
        }
        else if (key == "resend" && in.Acknowledged())
        {
            // resend and input count as known keys only for their versions. With LDF/1 they fall
            // through to "unknown field", and secret reaches the plain branch below.
            ok = ParseInt(value, 0, MAX_RESEND, in.resend);
            rule = "a count of records from 0 to " + std::to_string(MAX_RESEND);
        }
        else if (key == "input" && in.version >= 3)
        {
            ok = !value.empty() && value.size() <= MAX_INPUT_TEXT;
            rule = "1 to " + std::to_string(MAX_INPUT_TEXT) + " characters";
            if (ok)
                in.input = std::string(value);
        }
        else if (key == "secret")
        {
            // afterSecret is set even when the value is refused, but the refusal names only the
            // key and its rule.
            ok = !value.empty() && value.size() <= MAX_SECRET;
            afterSecret = true;
            rule = "1 to " + std::to_string(MAX_SECRET) + " characters";
            if (ok)
                in.secret = std::string(value);
        }
        else
        {
            error = "unknown field " + named;
            return false;
        }
        if (!ok)
        {
            error = std::string(key) + " must be " + rule;
            return false;
        }
    }
    // Fields may come in any order, and each required key is checked only after all words are
    // read, so the first missing key in this list is the one reported. date, resend, input and
    // secret may be left out.
    for (const char* key : required)
    {
        if (std::find(seen.begin(), seen.end(), std::string_view(key)) == seen.end())
        {
            error = std::string("missing field '") + key + "'";
            return false;
        }
    }
    // The record size field is one byte: a wider record would wrap it.
    int width = 0;
    // Each value takes 5 characters, or 4 for type code 3, and one ';' goes between values. Types
    // 0,3 with values=10 give 50 + 40 = 90 bytes before the separators.
    for (std::uint8_t t : in.types)
        width += in.valuesPerType * (t == 3 ? 4 : 5);
    width += in.ValueCount() - 1;
    if (width > 255)
    {
        error = "records of " + std::to_string(in.ValueCount()) + " values take " +
                std::to_string(width) + " bytes; at most 255 fit";
        return false;
    }
    // intro is written only on success, so a refused line leaves the caller's Introduction as it
    // was.
    intro = std::move(in);
    return true;
}

bool ParseRecord(std::string_view line, const Introduction& intro, MeterRecord& record,
                 std::string& error)
{
    // HH:MM:SS.mmm, one blank, the value text.
    int h = 0, m = 0, s = 0, ms = 0;
    // The fixed layout takes 13 characters, so at least 14 leaves one or more characters of value
    // text after the blank.
    if (line.size() < 14 || line[2] != ':' || line[5] != ':' || line[8] != '.' || line[12] != ' ' ||
        !ParseInt(line.substr(0, 2), 0, 23, h) || !ParseInt(line.substr(3, 2), 0, 59, m) ||
        !ParseInt(line.substr(6, 2), 0, 59, s) || !ParseInt(line.substr(9, 3), 0, 999, ms))
    {
        // A second introduction may hold the secret.
        error = "a record is HH:MM:SS.mmm and the value text, got " +
                (line.substr(0, 5) == "HELLO" ? std::string("a second HELLO") : Quoted(line));
        return false;
    }
    const std::string_view values = line.substr(13);
    std::vector<std::string_view> fields;
    // Splits on ';' and keeps empty fields, so "1;;2" gives three fields and the middle one fails
    // IsDecimal.
    for (std::size_t start = 0;;)
    {
        const std::size_t semi = values.find(';', start);
        fields.push_back(values.substr(start, semi - start));
        if (semi == std::string_view::npos)
            break;
        start = semi + 1;
    }
    if (int(fields.size()) != intro.ValueCount())
    {
        error = std::to_string(fields.size()) + " values in the record, expected " +
                std::to_string(intro.ValueCount());
        return false;
    }
    // A silent or hot meter is recorded at the ends of the range, not refused
    // for the width of its numbers.
    std::string text;
    text.reserve(values.size());
    // Each field is checked, then replaced by its clamped text where it has one, so "150;-0.5" is
    // stored as "99.9;-0.5".
    for (std::size_t i = 0; i < fields.size(); ++i)
    {
        if (!IsDecimal(fields[i]))
        {
            error = "value " + std::to_string(i + 1) + " is not a number: " + Quoted(fields[i]);
            return false;
        }
        if (i)
            text += ';';
        const std::string_view clamped = Clamped(fields[i]);
        text += clamped.empty() ? fields[i] : clamped;
    }
    // The length check comes after clamping, so an over-range value written with many digits is
    // measured as its five-character end.
    const std::size_t size = intro.RecordSize();
    if (text.size() > size)
    {
        error = "value text of " + std::to_string(text.size()) + " bytes is longer than the record size of " +
                std::to_string(size);
        return false;
    }
    // The record is filled only once every check has passed.
    record.time.hour = std::uint8_t(h);
    record.time.minute = std::uint8_t(m);
    record.time.second = std::uint8_t(s);
    record.time.millisecond = ms;
    record.values = std::move(text);
    return true;
}

std::string FormatIntroduction(const Introduction& intro)
{
    std::string line = "HELLO " + std::string(ProtocolName(intro.version)) + " name=" + intro.name +
                       " kind=" + std::to_string(intro.kind) + " rate=" + std::to_string(intro.rate) +
                       " mode=" + std::to_string(intro.mode) + " step=" + std::to_string(intro.step) +
                       " types=";
    for (std::size_t i = 0; i < intro.types.size(); ++i)
    {
        if (i)
            line += ',';
        line += std::to_string(intro.types[i]);
    }
    line += " values=" + std::to_string(intro.valuesPerType);
    // Optional fields follow the rules ParseIntroduction applies: date when set, resend only for
    // LDF/2 and later and above 0, input only for LDF/3, and the secret in clear only for LDF/1.
    if (!intro.date.empty())
        line += " date=" + intro.date;
    if (intro.Acknowledged() && intro.resend > 0)
        line += " resend=" + std::to_string(intro.resend);
    if (intro.version >= 3 && !intro.input.empty())
        line += " input=" + intro.input;
    if (intro.version == 1 && !intro.secret.empty())
        line += " secret=" + intro.secret;
    return line + "\n";
}

std::string FormatRecord(const RecordTime& time, std::string_view values)
{
    char stamp[16];
    // Fields are reduced modulo 100 or 1000 before printing, so hour 12, minute 5, second 9 and 7
    // ms print as "12:05:09.007 ".
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d ", int(time.hour) % 100,
                  int(time.minute) % 100, int(time.second) % 100, int(time.millisecond % 1000));
    std::string line = stamp;
    line += values;
    return line + "\n";
}

std::string AcceptLine(int version)
{
    return "OK " + std::string(ProtocolName(version)) + "\n";
}

std::string RefuseLine(std::string_view reason)
{
    return "ERR " + std::string(reason) + "\n";
}

bool ParseAnswer(std::string_view line, bool& accepted, std::string& reason)
{
    // Only the prefix decides. "OK " accepts whatever follows, "ERR " keeps the rest as the
    // reason, and any other line returns false, leaving accepted and reason untouched.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.substr(0, 3) == "OK ")
    {
        accepted = true;
        reason.clear();
        return true;
    }
    if (line.substr(0, 4) == "ERR ")
    {
        accepted = false;
        reason = std::string(line.substr(4));
        return true;
    }
    return false;
}

namespace
{

std::string_view WithoutEnd(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

// "WORD <one token>": the token, when the line is just that.
bool OneToken(std::string_view line, std::string_view word, std::string& token)
{
    const std::vector<std::string_view> parts = SplitBlanks(WithoutEnd(line));
    if (parts.size() != 2 || parts[0] != word)
        return false;
    token = std::string(parts[1]);
    return true;
}

} // namespace

std::string ChallengeLine(std::string_view keyParams, std::string_view challenge)
{
    return "AUTH " + std::string(keyParams) + " " + std::string(challenge) + "\n";
}

bool ParseChallenge(std::string_view line, std::string& keyParams, std::string& challenge)
{
    // Needs exactly three words; the two tokens are taken as they are, with no check of their
    // content.
    const std::vector<std::string_view> parts = SplitBlanks(WithoutEnd(line));
    if (parts.size() != 3 || parts[0] != "AUTH")
        return false;
    keyParams = std::string(parts[1]);
    challenge = std::string(parts[2]);
    return true;
}

std::string ProofLine(std::string_view proof)
{
    return "AUTH " + std::string(proof) + "\n";
}

bool ParseProof(std::string_view line, std::string& proof)
{
    // Shares the AUTH word with ParseChallenge and is told apart by word count: two words here,
    // three there.
    return OneToken(line, "AUTH", proof);
}

std::string AckLine(unsigned long long count)
{
    return "ACK " + std::to_string(count) + "\n";
}

bool ParseAck(std::string_view line, unsigned long long& count)
{
    std::string digits;
    // Eighteen digits at most keep the number below 10^18, so stoull cannot overflow or throw.
    if (!OneToken(line, "ACK", digits) || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    count = std::stoull(digits);
    return true;
}

const char* ProtocolName(int version)
{
    // Any version below 2, 0 or negative included, names LDF/1, and any above 3 names LDF/3.
    return version >= 3 ? PROTOCOL_V3 : version == 2 ? PROTOCOL_V2 : PROTOCOL_V1;
}

// lostMs is clamped into 0 to MAX_FAULT_MS before it is written, so -5 is sent as 0.
std::string FaultLine(const InputFault& fault)
{
    // A stream away for more than a day says a day.
    return "FAULT " + fault.kind + " " + std::to_string(std::clamp(fault.lostMs, 0LL, MAX_FAULT_MS)) + "\n";
}

bool ParseFault(std::string_view line, InputFault& fault, std::string& error)
{
    const std::vector<std::string_view> parts = SplitBlanks(WithoutEnd(line));
    if (parts.size() != 3 || parts[0] != "FAULT")
    {
        error = "a fault is FAULT <kind> <milliseconds>";
        return false;
    }
    const std::string_view kind = parts[1];
    if (kind.empty() || kind.size() > MAX_FAULT_KIND ||
        !std::all_of(kind.begin(), kind.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; }))
    {
        error = "a fault's kind must be 1 to " + std::to_string(MAX_FAULT_KIND) + " lowercase letters or '-'";
        return false;
    }
    const std::string_view ms = parts[2];
    // Eight digits at most keep stoll within range, and the bound check then refuses anything past
    // one day, such as 99999999.
    if (ms.empty() || ms.size() > 8 || !std::all_of(ms.begin(), ms.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoll(std::string(ms)) > MAX_FAULT_MS)
    {
        error = "a fault's lost audio must be 0 to " + std::to_string(MAX_FAULT_MS) + " milliseconds";
        return false;
    }
    // fault is written only after both words have passed.
    fault.kind = std::string(kind);
    fault.lostMs = std::stoll(std::string(ms));
    return true;
}
