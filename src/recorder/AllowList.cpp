/*
 * Turns a comma-separated list of addresses and prefixed networks into address and prefix pairs,
 * and tests peers against them. Parse fills m_nets, which both Allows overloads read, and Contains
 * compares the leading prefix bits of a peer with those of a network.
 */
#include "recorder/AllowList.h"

#include <algorithm>
#include <cstdlib>

bool AllowList::Parse(const std::string& list, std::string& error)
{
    m_nets.clear();
    std::size_t start = 0;
    // `<=` also visits the text after a trailing comma. Empty entries are skipped, so an empty
    // list parses to no entries and allows nobody.
    while (start <= list.size())
    {
        std::size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        std::string entry = list.substr(start, end - start);
        entry.erase(0, entry.find_first_not_of(" \t"));
        entry.erase(entry.find_last_not_of(" \t") + 1);
        start = end + 1;
        if (entry.empty())
            continue;

        Net net;
        const std::size_t slash = entry.find('/');
        asio::error_code ec;
        net.address = asio::ip::make_address(entry.substr(0, slash), ec);
        // Without a prefix, an entry is one host: /32 for IPv4 and /128 for IPv6.
        const int bits = net.address.is_v4() ? 32 : 128;
        net.prefix = bits;
        if (!ec && slash != std::string::npos)
        {
            const std::string prefix = entry.substr(slash + 1);
            char* rest = nullptr;
            const long p = std::strtol(prefix.c_str(), &rest, 10);
            if (prefix.empty() || *rest || p < 0 || p > bits)
                ec = asio::error::invalid_argument;
            net.prefix = int(p);
        }
        if (ec)
        {
            m_nets.clear();
            error = "not an address or network: '" + entry + "'";
            return false;
        }
        m_nets.push_back(net);
    }
    return true;
}

bool AllowList::Allows(const asio::ip::address& peer) const
{
    return std::any_of(m_nets.begin(), m_nets.end(), [&](const Net& n) { return Contains(n, peer); });
}

bool AllowList::Allows(const std::string& peer) const
{
    asio::error_code ec;
    const asio::ip::address a = asio::ip::make_address(peer, ec);
    return !ec && Allows(a);
}

bool AllowList::Contains(const Net& net, const asio::ip::address& peer)
{
    asio::ip::address a = peer;
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    if (a.is_v4() != net.address.is_v4())
        return false;
    std::vector<unsigned char> x, y;
    if (a.is_v4())
    {
        const auto bx = a.to_v4().to_bytes(), by = net.address.to_v4().to_bytes();
        x.assign(bx.begin(), bx.end());
        y.assign(by.begin(), by.end());
    }
    else
    {
        const auto bx = a.to_v6().to_bytes(), by = net.address.to_v6().to_bytes();
        x.assign(bx.begin(), bx.end());
        y.assign(by.begin(), by.end());
    }
    // Bit 10 lies in byte 1, under mask 0x80 >> 2 = 0x20. Prefix 24 compares the first three
    // bytes, and prefix 0 matches every address of the same family.
    for (int bit = 0; bit < net.prefix; ++bit)
    {
        const int mask = 0x80 >> (bit % 8);
        if ((x[std::size_t(bit / 8)] & mask) != (y[std::size_t(bit / 8)] & mask))
            return false;
    }
    return true;
}
