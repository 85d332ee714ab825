// The proxy and bypass lists of the system's settings applied to request URLs, case by case.
#include "platform/proxy_rules.h"

#include <gtest/gtest.h>

namespace {

using proxy_rules::Target;

struct TargetCase {
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    int port;
};

TEST(ProxyRules, ParseTarget) {
    const TargetCase cases[] = {
        {"http://127.0.0.1:47432/files/setup.exe", true, "http", "127.0.0.1", 47432},
        {"https://Example.COM/client.php?p=1", true, "https", "example.com", 443},
        {"HTTP://host", true, "http", "host", 80},
        {"http://user:pw@host:81/a@b", true, "http", "host", 81},
        {"https://[::1]:8443/x", true, "https", "::1", 8443},
        {"http://host?x", true, "http", "host", 80},
        {"ftp://host/file", false, "", "", 0},
        {"http://", false, "", "", 0},
        {"http://host:80x/", false, "", "", 0},
        {"http://bad host/", false, "", "", 0},
        {"no url at all", false, "", "", 0},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.url);
        Target target;
        ASSERT_EQ(proxy_rules::ParseTarget(c.url, target), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(target.scheme, c.scheme);
        EXPECT_EQ(target.host, c.host);
        EXPECT_EQ(target.port, c.port);
    }
}

struct ListCase {
    const char* list;
    const char* url;
    const char* proxy;
};

TEST(ProxyRules, ProxyFromList) {
    const ListCase cases[] = {
        {"proxy:3128", "https://a/", "http://proxy:3128"},
        {"proxy:3128", "http://a/", "http://proxy:3128"},
        {"http://proxy:3128/", "http://a/", "http://proxy:3128"},
        {"proxy", "http://a/", "http://proxy:80"},
        {"http=h:1;https=s:2", "http://a/", "http://h:1"},
        {"http=h:1;https=s:2", "https://a/", "http://s:2"},
        {"HTTPS=s:2 ftp=f:3", "https://a/", "http://s:2"},
        // Entries for other schemes only: this scheme goes direct.
        {"http=h:1;ftp=f:3", "https://a/", ""},
        // An entry for the scheme wins over one for every scheme, wherever it stands.
        {"all:9;https=s:2", "https://a/", "http://s:2"},
        // The first of several counts (a script's answer lists them in order).
        {"first:1;second:2", "http://a/", "http://first:1"},
        {"DIRECT", "http://a/", ""},
        {"[::1]:3128", "http://a/", "http://[::1]:3128"},
        {"", "http://a/", ""},
        {"socks://s:1080", "http://a/", ""},
        {"host:99999", "http://a/", ""},
        {"bad/host:1", "http://a/", ""},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " for " + c.url);
        Target target;
        ASSERT_TRUE(proxy_rules::ParseTarget(c.url, target));
        EXPECT_EQ(proxy_rules::ProxyFromList(c.list, target), c.proxy);
    }
}

struct BypassCase {
    const char* bypass;
    const char* url;
    bool bypassed;
};

TEST(ProxyRules, Bypassed) {
    const BypassCase cases[] = {
        {"<local>", "http://intranet/x", true},
        {"<local>", "http://localhost:47432/x", true},
        {"<local>", "http://127.0.0.1/x", false},
        {"<local>", "http://www.example.com/", false},
        {"<local>", "http://[::1]/", false},
        {"*.example.com", "http://www.example.com/", true},
        {"*.example.com", "http://example.com/", false},
        {"*.EXAMPLE.com", "https://A.Example.Com/", true},
        {"127.0.0.*", "http://127.0.0.1:8080/", true},
        {"127.0.0.1", "http://127.0.0.10/", false},
        {"*intranet*", "http://my-intranet-host/", true},
        {"127.0.0.1:47431", "https://127.0.0.1:47431/", true},
        {"127.0.0.1:47431", "http://127.0.0.1:47432/", false},
        {"https://127.0.0.1", "https://127.0.0.1:47431/", true},
        {"https://127.0.0.1", "http://127.0.0.1:47432/", false},
        {"a.test; b.test,c.test d.test", "http://c.test/", true},
        {"a.test; b.test,c.test d.test", "http://e.test/", false},
        {"[::1]", "http://[::1]:80/", true},
        {"", "http://a/", false},
        {"*", "http://anything/", true},
    };
    for (const BypassCase& c : cases) {
        SCOPED_TRACE(std::string(c.bypass) + " for " + c.url);
        Target target;
        ASSERT_TRUE(proxy_rules::ParseTarget(c.url, target));
        EXPECT_EQ(proxy_rules::Bypassed(c.bypass, target), c.bypassed);
    }
}

}  // namespace
