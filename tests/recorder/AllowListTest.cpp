// The allow-list the meters' port and the web view share: networks matched
// bit by bit at any prefix, IPv4 peers that arrive mapped into IPv6, and a
// list with a bad entry that lets nobody in.

#include "recorder/AllowList.h"

#include <gtest/gtest.h>

TEST(AllowList, MatchesNetworksToTheBit)
{
    AllowList list;
    std::string error;
    ASSERT_TRUE(list.Parse("192.168.4.0/22, 10.1.2.3, 2001:db8::/33, ::1", error)) << error;
    const struct
    {
        const char* peer;
        bool allowed;
    } cases[] = {
        {"192.168.4.0", true},      {"192.168.7.255", true}, {"192.168.8.0", false},
        {"192.168.3.255", false},   {"10.1.2.3", true},      {"10.1.2.4", false},
        {"::ffff:192.168.5.1", true}, {"::ffff:10.1.2.4", false},
        {"2001:db8:7fff::1", true}, {"2001:db8:8000::1", false},
        {"::1", true},              {"::2", false},
        // An IPv4 address is not its IPv6 look-alike, nor a name an address.
        {"::c0a8:401", false},      {"localhost", false},    {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list.Allows(std::string(c.peer)), c.allowed) << c.peer;
}

TEST(AllowList, ABadEntryAllowsNobody)
{
    AllowList list;
    std::string error;
    ASSERT_TRUE(list.Parse("127.0.0.0/8", error));
    EXPECT_FALSE(list.Parse("127.0.0.0/8, 10.0.0.0/33", error));
    EXPECT_NE(error.find("'10.0.0.0/33'"), std::string::npos) << error;
    EXPECT_FALSE(list.Allows(std::string("127.0.0.1")));
    // Empty entries are skipped; an empty list allows nobody.
    ASSERT_TRUE(list.Parse(" , ,", error));
    EXPECT_FALSE(list.Allows(std::string("127.0.0.1")));
}
