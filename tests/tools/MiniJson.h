/*
 * Reads one JSON text into a tree of Value nodes, so tests can check ldftool's JSON output member
 * by member. Parse hands the text to a Parser, whose Document reads a single value by recursive
 * descent and then demands that only whitespace remains. The Parser holds a reference to the text
 * and one position that every reader advances; each error throws std::runtime_error naming that
 * position. Value keeps object members in the order they were read, and looking up a missing key
 * or item throws as well.
 */
#pragma once
// A strict little JSON reader for the tests of ldftool's JSON outputs: it
// fails on anything that is not well-formed JSON, so a missing comma or a
// bad escape fails the test instead of slipping past a regex.

#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace minijson
{

struct Value
{
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<Value> items;
    // A vector rather than a map, so the output order stays visible and duplicate keys are kept;
    // lookups find the first match.
    std::vector<std::pair<std::string, Value>> members; // in order

    bool Has(const std::string& key) const
    {
        for (const auto& m : members)
            if (m.first == key)
                return true;
        return false;
    }
    // Throws on a missing key instead of returning an empty Value, so a test that reads an absent
    // member fails; Has checks for absence without throwing.
    const Value& operator[](const std::string& key) const
    {
        for (const auto& m : members)
            if (m.first == key)
                return m.second;
        throw std::runtime_error("no member " + key);
    }
    const Value& operator[](std::size_t i) const { return items.at(i); }
};

class Parser
{
public:
    // Keeps a reference, so the text must outlive the Parser; Parse below uses it within one full
    // expression.
    explicit Parser(const std::string& text) : m_text(text) {}

    Value Document()
    {
        Value v = Parse();
        Space();
        if (m_pos != m_text.size())
            Fail("text after the value");
        return v;
    }

private:
    [[noreturn]] void Fail(const std::string& what)
    {
        throw std::runtime_error("JSON: " + what + " at " + std::to_string(m_pos));
    }
    void Space()
    {
        while (m_pos < m_text.size() && std::string_view(" \t\r\n").find(m_text[m_pos]) != std::string_view::npos)
            ++m_pos;
    }
    // Skips whitespace before looking; when c is not next, the position still moves past that
    // whitespace.
    bool Take(char c)
    {
        Space();
        if (m_pos < m_text.size() && m_text[m_pos] == c)
        {
            ++m_pos;
            return true;
        }
        return false;
    }
    void Expect(char c)
    {
        if (!Take(c))
            Fail(std::string("expected ") + c);
    }
    // Matches at the current position without skipping space, which Parse has already done, and
    // without checking what follows the word.
    bool Word(const char* w)
    {
        const std::string word(w);
        if (m_text.compare(m_pos, word.size(), word) != 0)
            return false;
        m_pos += word.size();
        return true;
    }
    std::string Text()
    {
        Expect('"');
        std::string s;
        while (m_pos < m_text.size() && m_text[m_pos] != '"')
        {
            const char c = m_text[m_pos++];
            // JSON requires bytes below 0x20 to be escaped; bytes from 0x80 up pass unchanged, so
            // UTF-8 text is kept byte for byte.
            if (static_cast<unsigned char>(c) < 0x20)
                Fail("raw control character in a string");
            if (c != '\\')
            {
                s += c;
                continue;
            }
            if (m_pos >= m_text.size())
                Fail("cut escape");
            const char e = m_text[m_pos++];
            switch (e)
            {
            case '"': s += '"'; break;
            case '\\': s += '\\'; break;
            case '/': s += '/'; break;
            case 'n': s += '\n'; break;
            case 'r': s += '\r'; break;
            case 't': s += '\t'; break;
            case 'b': s += '\b'; break;
            case 'f': s += '\f'; break;
            case 'u':
            {
                if (m_pos + 4 > m_text.size())
                    Fail("cut \\u escape");
                const unsigned code = std::stoul(m_text.substr(m_pos, 4), nullptr, 16);
                m_pos += 4;
                // Each code is appended as a single byte, so only codes below 0x80 can be kept as
                // they are.
                if (code >= 0x80)
                    Fail("only ASCII \\u escapes expected");
                s += char(code);
                break;
            }
            default: Fail("bad escape");
            }
        }
        // Reached when the loop ran out of text without a closing quote.
        if (!Take('"'))
            Fail("unterminated string");
        return s;
    }
    Value Parse()
    {
        Space();
        Value v;
        if (m_pos >= m_text.size())
            Fail("missing value");
        const char c = m_text[m_pos];
        if (c == '{')
        {
            ++m_pos;
            v.kind = Value::Object;
            // An empty object is taken first; otherwise a trailing comma fails, since Text then
            // expects a quote and finds the brace.
            if (Take('}'))
                return v;
            do
            {
                Space();
                std::string key = Text();
                Expect(':');
                v.members.emplace_back(std::move(key), Parse());
            } while (Take(','));
            Expect('}');
        }
        else if (c == '[')
        {
            ++m_pos;
            v.kind = Value::Array;
            if (Take(']'))
                return v;
            do
                v.items.push_back(Parse());
            while (Take(','));
            Expect(']');
        }
        else if (c == '"')
        {
            v.kind = Value::String;
            v.text = Text();
        }
        else if (Word("null"))
            v.kind = Value::Null;
        else if (Word("true") || Word("false"))
        {
            v.kind = Value::Bool;
            // Word has consumed the whole word, so its last two characters are ue for true and se
            // for false.
            v.boolean = m_text[m_pos - 1] == 'e' && m_text[m_pos - 2] == 'u';
        }
        else
        {
            const char* start = m_text.c_str() + m_pos;
            char* end = nullptr;
            v.kind = Value::Number;
            v.number = std::strtod(start, &end);
            // strtod also reads hex such as 0x1A, as well as nan and inf, which JSON does not
            // allow, so any x, n or i in the consumed text is refused.
            if (end == start || std::string_view(start, std::size_t(end - start)).find_first_of("xXnNiI") !=
                                    std::string_view::npos)
                Fail("bad number");
            m_pos += std::size_t(end - start);
        }
        return v;
    }

    const std::string& m_text;
    std::size_t m_pos = 0;
};

inline Value Parse(const std::string& text)
{
    return Parser(text).Document();
}

} // namespace minijson
