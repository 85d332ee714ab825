// Event reports: the seven queries byte for byte, the encoding of their values, and the cut
// that keeps every report URL within what servers accept.
#include "protocol/report.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>

#include "protocol/base64.h"

namespace {

const Base64Encoder g_encoder;

// The endpoint the short reports below go to; none of them comes near the limit behind it.
const size_t kEndpointLength = std::strlen("http://h/client.php");

// Each query is built when its case runs.
struct QueryCase {
    const char* name;
    std::function<std::string()> query;
    const char* expected;
};

const QueryCase kQueries[] = {
    {"UrlError", [] { return UrlErrorQuery(6, "s1", "u1", "abc", g_encoder, kEndpointLength); },
     "?action=downloadapp&res=failed&reason=urlerror&errid=6&sessionid=s1&url=u1&errmsg=YWJj"},
    {"UrlErrorNegativeCode", [] { return UrlErrorQuery(-1, "", "", "", g_encoder, kEndpointLength); },
     "?action=downloadapp&res=failed&reason=urlerror&errid=-1&sessionid=&url=&errmsg="},
    {"UrlErrorSmallestCode", [] { return UrlErrorQuery(INT32_MIN, "s", "u", "\xC7", g_encoder, kEndpointLength); },
     "?action=downloadapp&res=failed&reason=urlerror&errid=-2147483648&sessionid=s&url=u&errmsg=xw%3D%3D"},
    {"UrlErrorBase64Signs", [] { return UrlErrorQuery(35, "s", "u", "\xFB\xFF", g_encoder, kEndpointLength); },
     "?action=downloadapp&res=failed&reason=urlerror&errid=35&sessionid=s&url=u&errmsg=%2B%2F8%3D"},
    {"JsonError", [] { return JsonErrorQuery("s1", "", kEndpointLength); }, "?action=downloadapp&res=failed&reason=jsonerror&sessionid=s1&url="},
    {"DownloadError", [] { return DownloadErrorQuery("", "", kEndpointLength); }, "?action=downloadapp&res=failed&reason=downloaderror&sessionid=&url="},
    {"Md5Error",
     [] { return Md5ErrorQuery(0, "1048576|d41d8cd98f00b204e9800998ecf8427e|C:\\Users\\x\\Downloads\\my setup.exe", "s1",
                   "http://h/x.exe", kEndpointLength); },
     "?action=downloadapp&res=failed&reason=md5error&errid=0"
     "&errmsg=1048576%7Cd41d8cd98f00b204e9800998ecf8427e%7CC%3A%5CUsers%5Cx%5CDownloads%5Cmy%20setup.exe"
     "&sessionid=s1&url=http%3A%2F%2Fh%2Fx.exe"},
    {"InstallError", [] { return InstallErrorQuery("s1", "u1", kEndpointLength); }, "?action=downloadapp&res=failed&reason=installerror&sessionid=s1&url=u1"},
    {"Success", [] { return SuccessQuery("s1", "https://cdn.example/a-b_c.d~e.exe", kEndpointLength); },
     "?action=downloadapp&res=success&sessionid=s1&url=https%3A%2F%2Fcdn.example%2Fa-b_c.d~e.exe"},
    {"SuccessLocal", [] { return SuccessLocalQuery("s1", "", kEndpointLength); }, "?action=downloadapp&res=successlocal&sessionid=s1&url="},
    // A value cannot add or replace parameters.
    {"ValueWithSeparators", [] { return SuccessQuery("a&url=evil&v=9", "b#c?d", kEndpointLength); },
     "?action=downloadapp&res=success&sessionid=a%26url%3Devil%26v%3D9&url=b%23c%3Fd"},
    {"BytesAbove127", [] { return InstallErrorQuery("\xE4\xBD\xA0", "\x7F", kEndpointLength); },
     "?action=downloadapp&res=failed&reason=installerror&sessionid=%E4%BD%A0&url=%7F"},
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of QueryCase; without it a failure would dump the struct's raw bytes.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class QueryTable : public testing::TestWithParam<QueryCase> {};

TEST_P(QueryTable, ByteForByte) { EXPECT_EQ(GetParam().query(), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Reports, QueryTable, testing::ValuesIn(kQueries),
                         [](const testing::TestParamInfo<QueryCase>& c) { return std::string(c.param.name); });

// Feeds all 256 byte values through the encoder in one string and rebuilds the expected text by a
// separate rule. Byte 47, the slash, gives 47 >> 4 = 2 and 47 & 15 = 15, thus %2F.
TEST(PercentEncode, OnlyUnreservedCharactersStay) {
    std::string all;
    // Starts at zero, so an embedded NUL has to come out as %00. Where char is signed, values from
    // 128 up arrive as negative numbers, which the encoder must still turn into %80 to %FF.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    const std::string encoded = PercentEncode(all);
    std::string expected;
    const char* hex = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
        const bool unreserved = (i >= 'A' && i <= 'Z') || (i >= 'a' && i <= 'z') || (i >= '0' && i <= '9') ||
                                i == '-' || i == '.' || i == '_' || i == '~';
        if (unreserved) {
            expected += static_cast<char>(i);
        } else {
            expected += '%';
            expected += hex[i >> 4];
            expected += hex[i & 15];
        }
    }
    EXPECT_EQ(encoded, expected);
    EXPECT_EQ(PercentEncode(""), "");
}

TEST(ReportUrl, UrlErrorOfTheEncodedErrorText) {
    const Base64Encoder encoder;
    const std::string query = UrlErrorQuery(6, "s1", "u1", "abc", encoder, kEndpointLength);
    EXPECT_EQ(query, "?action=downloadapp&res=failed&reason=urlerror&errid=6&sessionid=s1&url=u1&errmsg=YWJj");
    EXPECT_EQ(BuildReportUrl("http://h/client.php", query), "http://h/client.php" + query + "&v=1.6");
}

TEST(ReportUrl, SuccessLocalEndsWithEmptyUrlThenVersion) {
    const std::string url = BuildReportUrl("http://h/client.php", SuccessLocalQuery("s", "", kEndpointLength));
    EXPECT_EQ(url, "http://h/client.php?action=downloadapp&res=successlocal&sessionid=s&url=&v=1.6");
}

// ---- The longest report ----------------------------------------------------------------------

std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two more characters after the sign: in "%2F" at i = 0, 0 + 2 < 3 holds.
        // A url or sessionid cut inside an escape therefore keeps its stray percent sign, which
        // makes the later comparison with the source fail.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Collects six bits per character and emits a byte whenever eight are ready, stopping at the first
// sign outside the alphabet, such as the = padding. "xw==" gives 49 and 48, so bits is 3184 with
// count 12; shifted right by 4 that is 199, the byte C7.
std::string Base64Decode(const std::string& text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const size_t v = kAlphabet.find(c);
        if (v == std::string::npos) break;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// The value of `key` in a query, decoded; empty when the key is missing.
std::string ValueOf(const std::string& query, const std::string& key) {
    // The leading & and the trailing = make the match cover a whole key. They also rule out the
    // first parameter, action, which follows a question mark. Encoded values hold no raw &, so
    // they cannot pass for a key.
    const size_t at = query.find("&" + key + "=");
    if (at == std::string::npos) return "";
    const size_t start = at + key.size() + 2;
    const size_t end = query.find('&', start);
    return PercentDecode(query.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

// Appends whole pieces until the length is reached, then trims, so the end may fall inside a piece
// or a multi-byte character: "s&=" at 4 bytes gives "s&=s". An empty piece would loop forever for
// a length above zero.
std::string Repeated(const std::string& piece, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    return out.substr(0, bytes);
}

class LongestReport : public testing::Test {
protected:
    // A longer endpoint than the built-in ones leaves the queries less room.
    static constexpr const char* kLongEndpoint = "https://config-endpoint.example.net:8443/some/longer/path/client.php";
    const size_t kLongest = std::strlen(kLongEndpoint);
};

// Whatever the values, the URL on the longest endpoint stays within the limit; what is cut is
// cut at its end, the free text before url and url before sessionid, each only as far as needed.
TEST_F(LongestReport, EveryKindFitsAndKeepsTheStartOfWhatItCuts) {
    // Signs that percent-encoding triples, bytes above 127, and plain text.
    const std::string text = Repeated("Issue another request to this URL: 'https://a.example/r?x=1&y=\xE4\xBD\xA0'\n", 40000);
    const std::string url = "http://cdn.example/" + Repeated("a/b?c=d&", 30000);
    const std::string session = Repeated("s&=", 30000);
    const std::string path = "4096|0123456789abcdef0123456789abcdef|" + Repeated("C:\\Users\\x\\Downloads\\", 30000);
    struct Case {
        const char* name;
        std::function<std::string()> query;
        const char* freeText;  // key of the value cut first, or null
        std::string text, url, session;
    } cases[] = {
        {"urlerror, long text", [&] { return UrlErrorQuery(47, "s1", "http://h/a.exe", text, g_encoder, kLongest); }, "errmsg",
         text, "http://h/a.exe", "s1"},
        {"urlerror, long text and url",
         [&] { return UrlErrorQuery(47, "s1", url, text, g_encoder, kLongest); }, "errmsg", text, url, "s1"},
        {"urlerror, everything long", [&] { return UrlErrorQuery(47, session, url, text, g_encoder, kLongest); }, "errmsg", text,
         url, session},
        {"md5error, long path", [&] { return Md5ErrorQuery(0, path, "s1", "http://h/a.exe", kLongest); }, "errmsg", path,
         "http://h/a.exe", "s1"},
        {"md5error, everything long", [&] { return Md5ErrorQuery(0, path, session, url, kLongest); }, "errmsg", path, url,
         session},
        {"jsonerror", [&] { return JsonErrorQuery(session, url, kLongest); }, nullptr, "", url, session},
        {"downloaderror", [&] { return DownloadErrorQuery(session, url, kLongest); }, nullptr, "", url, session},
        {"installerror", [&] { return InstallErrorQuery(session, url, kLongest); }, nullptr, "", url, session},
        {"success, long url", [&] { return SuccessQuery("s1", url, kLongest); }, nullptr, "", url, "s1"},
        {"success, everything long", [&] { return SuccessQuery(session, url, kLongest); }, nullptr, "", url, session},
        {"successlocal", [&] { return SuccessLocalQuery(session, "", kLongest); }, nullptr, "", "", session},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string query = c.query();
        const std::string longest = BuildReportUrl(kLongEndpoint, query);
        EXPECT_LE(longest.size(), kMaxReportTargetBytes);

        const std::string sentSession = ValueOf(query, "sessionid"), sentUrl = ValueOf(query, "url");
        EXPECT_EQ(c.session.compare(0, sentSession.size(), sentSession), 0) << "sessionid keeps its start";
        EXPECT_EQ(c.url.compare(0, sentUrl.size(), sentUrl), 0) << "url keeps its start";
        std::string sentText;
        if (c.freeText != nullptr) {
            sentText = ValueOf(query, c.freeText);
            if (std::string(c.name).rfind("urlerror", 0) == 0) {
                sentText = Base64Decode(sentText);  // the capped text, or less
                EXPECT_LE(sentText.size(), kMaxErrorTextBytes);
            }
            if (c.url.size() < 100) {
                EXPECT_FALSE(sentText.empty()) << "room is left for the text's start";
            }
            EXPECT_EQ(c.text.compare(0, sentText.size(), sentText), 0) << "the free text keeps its start";
        }
        const bool urlerror = std::string(c.name).rfind("urlerror", 0) == 0;
        const size_t wholeText = urlerror ? std::min(c.text.size(), kMaxErrorTextBytes) : c.text.size();
        if (sentText.size() < wholeText || sentUrl.size() < c.url.size() || sentSession.size() < c.session.size()) {
            // Nothing is cut further than needed: a few bytes of room at most (one escape, one
            // Base64 group) are left.
            EXPECT_GE(longest.size(), kMaxReportTargetBytes - 12);
        }
        // The order of the cut: a later value is shortened only once the earlier ones are gone.
        if (sentUrl.size() < c.url.size()) {
            EXPECT_TRUE(sentText.empty()) << "url cut before the text";
        }
        if (sentSession.size() < c.session.size()) {
            EXPECT_TRUE(sentUrl.empty()) << "sessionid cut before url";
        }
        if (c.freeText != nullptr && sentText.size() < c.text.size() && c.url.size() < 100) {
            EXPECT_EQ(sentUrl, c.url);
            EXPECT_EQ(sentSession, c.session);
        }
    }
}

// A text the cap does not reach goes whole; a longer one goes as its first kMaxErrorTextBytes,
// even where the report would have room for more.
TEST_F(LongestReport, ErrorTextIsCappedAtItsStart) {
    const std::string longText = Repeated("Maximum (50) redirects followed\n", 20000);
    const struct {
        const char* name;
        std::string text;
        std::string sent;
    } cases[] = {
        {"short", "Could not resolve host: a.example\n", "Could not resolve host: a.example\n"},
        {"at the cap", longText.substr(0, kMaxErrorTextBytes), longText.substr(0, kMaxErrorTextBytes)},
        {"one byte over", longText.substr(0, kMaxErrorTextBytes + 1), longText.substr(0, kMaxErrorTextBytes)},
        {"long", longText, longText.substr(0, kMaxErrorTextBytes)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string query = UrlErrorQuery(47, "s1", "http://h/a.exe", c.text, g_encoder, kLongest);
        EXPECT_EQ(query, "?action=downloadapp&res=failed&reason=urlerror&errid=47&sessionid=s1&url=http%3A%2F%2Fh%2Fa.exe"
                         "&errmsg=" + PercentEncode(g_encoder.Encode(c.sent)));
    }
}

}  // namespace
