#pragma once
// Which peers may connect: comma-separated addresses and networks
// ("127.0.0.0/8,::1,192.168.1.0/24"), for the meters' port and the web
// view alike. An IPv4 peer mapped into IPv6 is taken as IPv4.

#include <asio/ip/address.hpp>

#include <string>
#include <vector>

class AllowList
{
public:
    // Replaces the entries; false and the reason when one is bad (and the
    // list is then empty: it allows nobody).
    bool Parse(const std::string& list, std::string& error);
    bool Allows(const asio::ip::address& peer) const;
    // A numeric IPv4 or IPv6 address; false when it is not one.
    bool Allows(const std::string& peer) const;

private:
    struct Net
    {
        asio::ip::address address;
        int prefix = 0;
    };
    static bool Contains(const Net& net, const asio::ip::address& peer);

    std::vector<Net> m_nets;
};
