/*
 * Checks that TBRemoteHost::description shows the object's address and name but prints the secret
 * only as (null) or <set>, while secret() still returns the stored value; addressOf formats the
 * pointer with %p, as the expected text needs.
 */
#include "Connectivity/API/Internal/TBRemoteHost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string addressOf(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

TEST(RemoteHost, DescriptionNeverShowsTheSecret) {
    TBRemoteHost host;
    EXPECT_EQ(host.description(), "<TBRemoteHost:" + addressOf(&host) + " name:(null) secret:(null) >");

    host.setName("Studio Desktop");
    host.setSecret("123-456-789-012");
    EXPECT_EQ(host.secret(), "123-456-789-012");
    std::string text = host.description();
    EXPECT_EQ(text, "<TBRemoteHost:" + addressOf(&host) + " name:Studio Desktop secret:<set> >");
    EXPECT_EQ(text.find("123"), std::string::npos);
}

}  // namespace
