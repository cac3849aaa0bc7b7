/*
 * Turns the text given to --input into an InputSpec, and reads an AES67 or ST 2110-30 SDP into an
 * RtpStream. ParseInputUri picks the kind from the text before the first colon and checks that
 * kind's own syntax. It relies on helpers that read a whole string as an integer in a range and
 * split host:port. The spec is built locally and copied out only on success, so a failure leaves
 * the caller's spec as it was. Describe gives a form of the URI fit for logs, and ParseSdp and
 * SdpSessionName read an SDP line by line.
 */
#include "meter/InputUri.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace
{

// Succeeds only when all of `text` is a decimal integer within lo..hi. Empty text, trailing
// characters ("5004x") and overflow all fail. `value` is written only on success, so a caller's
// default survives a bad field.
bool ToInt(std::string_view text, int lo, int hi, int& value)
{
    int v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < lo || v > hi)
        return false;
    value = v;
    return true;
}

bool StartsWith(const std::string& text, std::string_view prefix)
{
    // compare clamps to the text's length, so a text shorter than the prefix simply does not match
    // and nothing throws.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// "host:port" of an rtp:// or srt:// address, IPv6 in brackets.
bool HostPort(std::string_view text, std::string& host, int& port)
{
    std::size_t colon = std::string_view::npos;
    // For "[::1]:5004" the host is what lies between the brackets, and the port must follow right
    // after ']'.
    if (!text.empty() && text.front() == '[')
    {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        host = std::string(text.substr(1, close - 1));
        colon = close + 1;
    }
    else
    {
        colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return false;
        host = std::string(text.substr(0, colon));
    }
    // An empty host, as in ":5004" or "[]:5004", fails here, as does a port of 0 or above 65535.
    return !host.empty() && ToInt(text.substr(colon + 1), 1, 65535, port);
}

std::string Trimmed(std::string line)
{
    // Drops trailing CR and blanks, so SDP lines with CRLF endings compare equal to their keys and
    // values.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

} // namespace

bool LooksLikeInputUri(const std::string& text)
{
    // Only the prefix is checked, and the rest is left to ParseInputUri. Because the schemes with
    // // are matched with it, "rtp:x" is not taken as a URI.
    for (const char* scheme : {"alsa:", "jack:", "pulse:", "sdp:", "sap:", "rtp://", "http://", "https://", "srt://"})
    {
        if (StartsWith(text, scheme))
            return true;
    }
    return false;
}

bool ParseInputUri(const std::string& text, int rate, int channels, InputSpec& spec, std::string& error)
{
    InputSpec s;
    s.uri = text;
    // A zero or negative --rate or --channels keeps InputSpec's defaults of 48000 and 2.
    if (rate > 0)
        s.rate = rate;
    if (channels > 0)
        s.channels = channels;
    // Text without any colon gets an empty scheme and falls through to the unknown-input error.
    const std::size_t colon = text.find(':');
    const std::string scheme = colon == std::string::npos ? std::string() : text.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    if (scheme == "alsa")
    {
        s.kind = InputKind::ALSA;
        // alsa: alone means the "default" device.
        s.device = rest.empty() ? "default" : rest;
    }
    else if (scheme == "jack")
    {
        s.kind = InputKind::JACK;
        std::size_t start = 0;
        while (start < rest.size())
        {
            // Splits on commas and skips empty names, so "jack:a,,b," gives ports a and b. min()
            // turns a missing comma into the end of rest, and start then passes the end, which
            // stops the loop.
            const std::size_t comma = std::min(rest.find(',', start), rest.size());
            if (comma > start)
                s.ports.push_back(rest.substr(start, comma - start));
            start = comma + 1;
        }
        // Ports that are given fix the channel count at one per port, overriding --channels. jack:
        // with no ports keeps the --channels value.
        if (!s.ports.empty())
            s.channels = int(s.ports.size());
    }
    else if (scheme == "pulse")
    {
        s.kind = InputKind::PULSE;
        s.device = rest;
    }
    else if (scheme == "sdp" || scheme == "sap")
    {
        s.kind = scheme == "sdp" ? InputKind::SDP : InputKind::SAP;
        s.device = rest;
        if (rest.empty())
        {
            error = scheme == "sdp" ? "sdp: needs the SDP file: sdp:FILE" : "sap: needs the session name: sap:NAME";
            return false;
        }
    }
    else if (scheme == "rtp")
    {
        s.kind = InputKind::RTP;
        // The scheme's colon is already gone, so rest must begin with //. "rtp:host:port" is
        // refused.
        if (!StartsWith(rest, "//"))
        {
            error = "an RTP stream is rtp://ADDRESS:PORT?rate=48000&channels=2&format=L24";
            return false;
        }
        const std::string body = rest.substr(2);
        const std::size_t q = body.find('?');
        // Only the part before '?' is host:port. substr with npos keeps the whole body when there
        // is no query.
        if (!HostPort(std::string_view(body).substr(0, q), s.rtp.address, s.rtp.port))
        {
            error = "an RTP stream needs ADDRESS:PORT: rtp://239.69.1.1:5004";
            return false;
        }
        s.rtp.rate = s.rate;
        s.rtp.channels = s.channels;
        std::string query = q == std::string::npos ? std::string() : body.substr(q + 1);
        std::stringstream parts(query);
        std::string part;
        // Each '&'-separated part is key=value. A part without '=' gets an empty value, which
        // every key rejects, and unknown or empty keys fail as well. An empty query yields no
        // parts at all.
        while (std::getline(parts, part, '&'))
        {
            const std::size_t eq = part.find('=');
            const std::string key = part.substr(0, eq);
            const std::string value = eq == std::string::npos ? std::string() : part.substr(eq + 1);
            bool ok = true;
            if (key == "rate")
                ok = ToInt(value, 8000, 192000, s.rtp.rate);
            else if (key == "channels")
                ok = ToInt(value, 1, 64, s.rtp.channels);
            else if (key == "format")
            {
                ok = value == "L16" || value == "L24";
                // The encoding is stored even when refused, but the refusal returns before s
                // reaches spec.
                s.rtp.encoding = value;
            }
            else if (key == "payload")
                ok = ToInt(value, 0, 127, s.rtp.payload);
            else
                ok = false;
            if (!ok)
            {
                error = "rtp://: " + part + ": takes rate=HZ, channels=N, format=L16|L24, payload=PT";
                return false;
            }
        }
        // The top-level rate and channels take the stream's final values, so both places agree.
        s.rate = s.rtp.rate;
        s.channels = s.rtp.channels;
    }
    else if (scheme == "http" || scheme == "https")
    {
        s.kind = InputKind::HTTP;
        // The whole URI, scheme included, is kept as the address.
        s.device = text;
    }
    else if (scheme == "srt")
    {
        s.kind = InputKind::SRT;
        s.device = text;
        std::string host;
        int port = 0;
        // A missing // leaves body empty, which both checks below refuse.
        const std::string body = StartsWith(rest, "//") ? rest.substr(2) : std::string();
        if (!HostPort(std::string_view(body).substr(0, body.find('?')), host, port) &&
            !(StartsWith(body, ":") && ToInt(std::string_view(body).substr(1, body.find('?') - 1), 1, 65535, port)))
        {
            error = "an SRT stream is srt://HOST:PORT (caller) or srt://:PORT (listener)";
            return false;
        }
    }
    else
    {
        error = "unknown input " + text +
                "; give alsa:, jack:, pulse:, sdp:, sap:, rtp://, http://, https:// or srt://";
        return false;
    }
    // spec is written only here, so every failure above leaves it untouched.
    spec = std::move(s);
    return true;
}

std::string InputSpec::Describe() const
{
    std::string text = uri;
    if (kind == InputKind::HTTP || kind == InputKind::SRT || kind == InputKind::RTP)
    {
        // user:password@ and ?passphrase=... stay on this machine.
        const std::size_t q = text.find('?');
        if (q != std::string::npos)
            text.erase(q);
        const std::size_t hostStart = text.find("//");
        if (hostStart != std::string::npos)
        {
            // The last '@' before the path: a password may hold one too.
            const std::size_t slash = text.find('/', hostStart + 2);
            const std::size_t at = text.rfind('@', slash == std::string::npos ? std::string::npos : slash);
            // The '@' must lie past the "//" itself. rfind stops at the path's first slash, so an
            // '@' in the path is not taken.
            if (at != std::string::npos && at > hostStart + 1)
                text.erase(hostStart + 2, at - hostStart - 1);
        }
    }
    std::string out;
    for (char c : text)
        out += c > ' ' && c < 127 ? c : '_';
    if (out.size() > 200)
        out.resize(200);
    return out;
}

std::string SdpSessionName(const std::string& text)
{
    std::stringstream in(text);
    std::string line;
    // Returns the value of the first s= line, trimmed, or empty when there is none.
    while (std::getline(in, line))
    {
        line = Trimmed(line);
        if (StartsWith(line, "s="))
            return line.substr(2);
    }
    return {};
}

bool ParseSdp(const std::string& text, RtpStream& stream, std::string& error)
{
    // Built in a local RtpStream and copied out only once an audio stream and an address are both
    // found.
    RtpStream s;
    std::string sessionAddress;
    std::string mediaAddress;
    bool inMedia = false; // past the first m=
    bool inAudio = false;
    bool found = false;
    std::vector<int> payloads;
    std::stringstream in(text);
    std::string line;
    auto connection = [](const std::string& l) {
        // c=IN IP4 239.69.1.1/32
        std::stringstream words(l.substr(2));
        std::string net, type, address;
        words >> net >> type >> address;
        // The third word of a c= line, cut at its first '/', so a TTL or count suffix is dropped.
        // A line with fewer words gives an empty address.
        return address.substr(0, address.find('/'));
    };
    while (std::getline(in, line))
    {
        line = Trimmed(line);
        // Only the first s= line names the stream.
        if (StartsWith(line, "s=") && s.name.empty())
            s.name = line.substr(2);
        else if (StartsWith(line, "c="))
        {
            // The session's, or the audio section's own; another section's
            // is not ours.
            if (!inMedia)
                sessionAddress = connection(line);
            else if (inAudio)
                mediaAddress = connection(line);
        }
        else if (StartsWith(line, "m="))
        {
            // A new m= after a usable audio section ends the reading, so the first L16 or L24
            // audio stream wins and later sections cannot change it.
            if (found)
                break;
            inMedia = true;
            // The address is cleared at each section, so a previous audio section's c= cannot
            // stand for this one.
            mediaAddress.clear();
            // m=audio 5004 RTP/AVP 98
            std::stringstream words(line.substr(2));
            std::string media, port, proto;
            words >> media >> port >> proto;
            // The port may carry a "/count" suffix, which is cut off. A non-audio section, or a
            // bad port, stops rtpmap and ptime reading until the next m=.
            inAudio = media == "audio" && ToInt(port.substr(0, port.find('/')), 1, 65535, s.port);
            payloads.clear();
            int pt = 0;
            std::string p;
            // The remaining words are the payload types this section offers; only those are
            // accepted in a=rtpmap.
            while (words >> p)
            {
                if (ToInt(p, 0, 127, pt))
                    payloads.push_back(pt);
            }
        }
        else if (inAudio && StartsWith(line, "a=rtpmap:"))
        {
            // a=rtpmap:98 L24/48000/2
            const std::string body = line.substr(9);
            const std::size_t blank = body.find(' ');
            int pt = 0;
            // An rtpmap that is malformed, or whose type is not listed on the m= line, is skipped.
            if (blank == std::string::npos || !ToInt(body.substr(0, blank), 0, 127, pt) ||
                std::find(payloads.begin(), payloads.end(), pt) == payloads.end())
                continue;
            std::stringstream fields(body.substr(blank + 1));
            std::string encoding, rate, channels;
            // Fields split on '/': "L24/48000/2" gives L24, 48000 and 2. A missing channel field
            // means one channel.
            std::getline(fields, encoding, '/');
            std::getline(fields, rate, '/');
            std::getline(fields, channels, '/');
            if (encoding != "L16" && encoding != "L24")
                continue;
            s.payload = pt;
            s.encoding = encoding;
            if (!ToInt(rate, 8000, 192000, s.rate))
                continue;
            s.channels = 1;
            if (!channels.empty() && !ToInt(channels, 1, 64, s.channels))
                continue;
            // found is set only once the encoding, rate and channels have all passed.
            found = true;
        }
        else if (inAudio && StartsWith(line, "a=ptime:"))
        {
            // A ptime that stod cannot read leaves the value that was there before, which is the
            // default of 1 ms.
            try
            {
                s.ptimeMs = std::stod(line.substr(8));
            }
            catch (...)
            {
            }
        }
        else if (StartsWith(line, "a=ts-refclk:ptp"))
            s.ptp = true;
    }
    if (!found)
    {
        error = "no audio stream of L16 or L24 in the SDP";
        return false;
    }
    // The audio section's own c= wins over the session-level one.
    s.address = mediaAddress.empty() ? sessionAddress : mediaAddress;
    if (s.address.empty())
    {
        error = "the SDP has no connection address (c=)";
        return false;
    }
    stream = std::move(s);
    return true;
}
