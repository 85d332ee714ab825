// The server's readers of outside bytes: query decoding, the configuration request, the event
// reports (also as this program's stub writes them), text cleaning and redaction, Base64.
#include <gtest/gtest.h>

#include "http/query.h"
#include "readers/redact.h"
#include "readers/requests.h"
#include "protocol/base64.h"
#include "protocol/report.h"
#include "protocol/report_kinds.h"
#include "store/store.h"
#include "store/urls.h"

namespace {

// The report queries here are far below the cap: no endpoint's length makes them cut.
constexpr size_t kEndpointLength = 0;

TEST(PercentDecode, Table) {
    struct Case {
        const char* name;
        std::string in;
        bool ok;
        std::string out;
    } cases[] = {
        {"plain", "abc", true, "abc"},
        {"plus stays a plus", "a+b", true, "a+b"},
        {"encoded plus", "a%2Bb", true, "a+b"},
        {"lower-case hex", "%2f%3a", true, "/:"},
        {"byte above 127", "%E4%BD%A0", true, "\xE4\xBD\xA0"},
        {"encoded NUL is a byte", "a%00b", true, std::string("a\0b", 3)},
        {"percent at the end", "abc%", false, ""},
        {"one digit", "abc%4", false, ""},
        {"not hex", "%G1", false, ""},
        {"empty", "", true, ""},
    };
    for (const Case& c : cases) {
        std::string out = "untouched";
        EXPECT_EQ(http::PercentDecode(c.in, out), c.ok) << c.name;
        if (c.ok) EXPECT_EQ(out, c.out) << c.name;
        else EXPECT_EQ(out, "untouched") << c.name;
    }
}

TEST(ParseQuery, Table) {
    std::vector<http::QueryPair> pairs;
    ASSERT_TRUE(http::ParseQuery("a=1&&b=&c&d=x=y", pairs));
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0].key + "|" + pairs[0].value, "a|1");
    EXPECT_EQ(pairs[1].key + "|" + pairs[1].value, "b|");
    EXPECT_EQ(pairs[2].key + "|" + pairs[2].value, "c|");
    EXPECT_EQ(pairs[3].key + "|" + pairs[3].value, "d|x=y");
    EXPECT_FALSE(http::ParseQuery("a=1&a=2", pairs)) << "a key twice";
    EXPECT_FALSE(http::ParseQuery("a=1&%61=2", pairs)) << "a key twice, once encoded";
    EXPECT_FALSE(http::ParseQuery("a=%zz", pairs));
}

TEST(ReadConfigRequest, Table) {
    struct Case {
        const char* name;
        const char* query;
        bool ok;
        const char* os;
        const char* bitness;
    } cases[] = {
        {"as the stub sends it", "p=win7&x=32&d=7", true, "win7", "32"},
        {"unknown label is still a request", "p=win99&x=64&d=1", true, "win99", "64"},
        {"no process number", "p=xp&x=32", true, "xp", "32"},
        {"encoded letters", "p=w%69n10&x=64&d=1", true, "win10", "64"},
        {"no p", "x=64&d=1", false, "", ""},
        {"empty p", "p=&x=64&d=1", false, "", ""},
        {"no x", "p=win10&d=1", false, "", ""},
        {"label with capitals", "p=Win10&x=64", false, "", ""},
        {"label with a quote", "p=win%22&x=64", false, "", ""},
        {"x not digits", "p=win10&x=sixty", false, "", ""},
        {"d not digits", "p=win10&x=64&d=-1", false, "", ""},
        {"d too long", "p=win10&x=64&d=12345678901", false, "", ""},
        {"label too long", "p=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa&x=64", false, "", ""},
        {"bad encoding", "p=win10&x=64&d=%", false, "", ""},
        {"key twice", "p=win10&p=xp&x=64", false, "", ""},
    };
    for (const Case& c : cases) {
        readers::ConfigRequest request;
        std::string why;
        EXPECT_EQ(readers::ReadConfigRequest(c.query, request, why), c.ok) << c.name << ": " << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(request.osLabel, c.os) << c.name;
        EXPECT_EQ(request.bitness, c.bitness) << c.name;
    }
}

// Every query the stub's builders write is read back as the kind it was built as, with its values.
TEST(ReadReport, ReadsEveryKindAsTheStubBuildsIt) {
    const Base64Encoder encoder;
    const std::string detail = "1048576|0123|C:\\Users\\bob\\Downloads\\Setup.exe";
    struct Case {
        ReportKind kind;
        std::string query;
        bool hasErrorId;
        int64_t errorId;
        std::string url;
        std::string detail;
    } cases[] = {
        {ReportKind::UrlError, UrlErrorQuery(-6, "s1", "https://dl.example.com/a b&c", "Could not resolve host: a+b/c=d", encoder, kEndpointLength), true, -6,
         "https://dl.example.com/a b&c", "Could not resolve host: a+b/c=d"},
        {ReportKind::JsonError, JsonErrorQuery("", "", kEndpointLength), false, 0, "", ""},
        {ReportKind::DownloadError, DownloadErrorQuery("s1", "", kEndpointLength), false, 0, "", ""},
        {ReportKind::Md5Error, Md5ErrorQuery(2147483647, detail, "s1", "http://h/x", kEndpointLength), true, 2147483647, "http://h/x",
         "1048576|0123|C:\\Users\\<user>\\Downloads\\Setup.exe"},
        {ReportKind::InstallError, InstallErrorQuery("s1", "http://h/x", kEndpointLength), false, 0, "http://h/x", ""},
        {ReportKind::Success, SuccessQuery("s1", "http://h/x", kEndpointLength), false, 0, "http://h/x", ""},
        {ReportKind::SuccessLocal, SuccessLocalQuery("s1", "", kEndpointLength), false, 0, "", ""},
    };
    for (const Case& c : cases) {
        const std::string url = BuildReportUrl("http://e/client.php", c.query);
        const std::string query = url.substr(url.find('?') + 1);
        ASSERT_TRUE(readers::IsReportQuery(query)) << query;
        readers::Report report;
        std::string why;
        ASSERT_TRUE(readers::ReadReport(query, report, why)) << query << ": " << why;
        EXPECT_EQ(report.kind->kind, c.kind) << query;
        EXPECT_EQ(report.hasErrorId, c.hasErrorId) << query;
        EXPECT_EQ(report.errorId, c.errorId) << query;
        EXPECT_EQ(report.url, c.url) << query;
        EXPECT_EQ(report.detail, c.detail) << query;
        EXPECT_EQ(report.sessionId, c.kind == ReportKind::JsonError ? "" : "s1") << query;
    }
}

TEST(ReadReport, Table) {
    struct Case {
        const char* name;
        const char* query;
        bool ok;
        const char* kind;
        const char* detail;
    } cases[] = {
        {"raw Base64 with + / = as the protocol allows", "action=downloadapp&res=failed&reason=urlerror&errid=6&sessionid=s1&url=u1&errmsg=+/8=&v=1.6", true, "urlerror", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"reason ignored on a success", "action=downloadapp&res=success&reason=x&sessionid=s&url=", true, "success", ""},
        {"unknown reason", "action=downloadapp&res=failed&reason=diskerror&sessionid=s&url=", false, "", ""},
        {"unknown result", "action=downloadapp&res=maybe&sessionid=s&url=", false, "", ""},
        {"no result", "action=downloadapp&sessionid=s&url=", false, "", ""},
        {"other action", "action=upload&res=success&sessionid=s&url=", false, "", ""},
        {"no sessionid", "action=downloadapp&res=success&url=", false, "", ""},
        {"no url", "action=downloadapp&res=success&sessionid=s", false, "", ""},
        {"errid missing", "action=downloadapp&res=failed&reason=urlerror&sessionid=s&url=&errmsg=", false, "", ""},
        {"errid not a number", "action=downloadapp&res=failed&reason=md5error&errid=1x&errmsg=&sessionid=s&url=", false, "", ""},
        {"errid past 32 bits", "action=downloadapp&res=failed&reason=md5error&errid=2147483648&errmsg=&sessionid=s&url=", false, "", ""},
        {"errid lowest", "action=downloadapp&res=failed&reason=md5error&errid=-2147483648&errmsg=&sessionid=s&url=", true, "md5error", ""},
        {"errmsg missing", "action=downloadapp&res=failed&reason=urlerror&errid=6&sessionid=s&url=", false, "", ""},
        {"bad Base64: length", "action=downloadapp&res=failed&reason=urlerror&errid=6&sessionid=s&url=&errmsg=YWJ", false, "", ""},
        {"bad Base64: character", "action=downloadapp&res=failed&reason=urlerror&errid=6&sessionid=s&url=&errmsg=YW*j", false, "", ""},
        {"bad percent-encoding", "action=downloadapp&res=success&sessionid=%4&url=", false, "", ""},
        {"key twice", "action=downloadapp&res=success&res=failed&sessionid=s&url=", false, "", ""},
        {"session id too long", "action=downloadapp&res=success&url=&sessionid=sssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssssss", false, "", ""},
        {"line break kept, NUL replaced", "action=downloadapp&res=failed&reason=md5error&errid=1&errmsg=a%0Ab%00c&sessionid=s&url=", true, "md5error", "a\nb\xEF\xBF\xBD" "c"},
        {"ANSI bytes cleaned", "action=downloadapp&res=failed&reason=md5error&errid=1&errmsg=%C4%E3%BA%C3&sessionid=s&url=", true, "md5error", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"UTF-8 kept", "action=downloadapp&res=failed&reason=md5error&errid=1&errmsg=%E4%BD%A0&sessionid=s&url=", true, "md5error", "\xE4\xBD\xA0"},
    };
    for (const Case& c : cases) {
        readers::Report report;
        std::string why;
        EXPECT_EQ(readers::ReadReport(c.query, report, why), c.ok) << c.name << ": " << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.name;
            continue;
        }
        EXPECT_STREQ(report.kind->name, c.kind) << c.name;
        EXPECT_EQ(report.detail, c.detail) << c.name;
    }
    EXPECT_FALSE(readers::IsReportQuery("p=win10&x=64&d=1"));
    EXPECT_TRUE(readers::IsReportQuery("x=1&action=downloadapp&res=%"));
}

TEST(RedactUserFolders, Table) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    } cases[] = {
        {"Windows profile", "1|2|C:\\Users\\bob\\Downloads\\Setup.exe", "1|2|C:\\Users\\<user>\\Downloads\\Setup.exe"},
        {"letter case and spaces", "d:\\USERS\\Bob Smith.CORP\\Downloads\\x", "d:\\USERS\\<user>\\Downloads\\x"},
        {"Windows XP profile", "C:\\Documents and Settings\\alice\\My Documents\\Downloads\\x",
         "C:\\Documents and Settings\\<user>\\My Documents\\Downloads\\x"},
        {"forward slashes", "C:/Users/bob/Downloads/x", "C:/Users/<user>/Downloads/x"},
        {"Linux home", "/home/carol/Downloads/Setup.exe", "/home/<user>/Downloads/Setup.exe"},
        {"name at the end", "C:\\Users\\bob", "C:\\Users\\<user>"},
        {"name before a field separator", "C:\\Users\\bob|x", "C:\\Users\\<user>|x"},
        {"two paths", "C:\\Users\\a\\x|C:\\Users\\b\\y", "C:\\Users\\<user>\\x|C:\\Users\\<user>\\y"},
        {"UNC path", "\\\\srv\\c$\\Users\\dan\\x", "\\\\srv\\c$\\Users\\<user>\\x"},
        {"folder only", "C:\\Users\\", "C:\\Users\\"},
        {"not a profile", "C:\\Program Files\\Users.txt", "C:\\Program Files\\Users.txt"},
        {"non-ASCII name", "C:\\Users\\\xE5\xBC\xA0\xE4\xB8\x89\\Downloads", "C:\\Users\\<user>\\Downloads"},
        {"profile elsewhere", "D:\\Profiles\\bob\\Downloads\\Pelkyn_Setup.exe", "D:\\Profiles\\<user>\\Downloads\\Pelkyn_Setup.exe"},
        {"profile elsewhere, UTF-8 form", "utf-8:D:\\P\\\xE5\xBC\xA0\xE4\xB8\x89\\downloads|x", "utf-8:D:\\P\\<user>\\downloads|x"},
        {"profile on a share", "\\\\srv\\profiles\\eve\\Downloads\\x", "\\\\srv\\profiles\\<user>\\Downloads\\x"},
        {"Downloads at a drive's root", "D:\\Downloads\\x", "D:\\Downloads\\x"},
        {"a name already taken out above", "C:\\Users\\bob\\My Downloads\\Downloads\\x",
         "C:\\Users\\<user>\\My Downloads\\Downloads\\x"},
        {"a second path after a field separator", "C:\\Users\\a\\x|E:\\P\\b\\Downloads",
         "C:\\Users\\<user>\\x|E:\\P\\<user>\\Downloads"},
        {"a URL keeps its path", "http://h/files/Downloads/x", "http://h/files/Downloads/x"},
        {"a folder named like Downloads", "D:\\Data\\Downloads2\\x", "D:\\Data\\Downloads2\\x"},
    };
    for (const Case& c : cases) EXPECT_EQ(readers::RedactUserFolders(c.in), c.out) << c.name;
}

TEST(CleanText, InvalidSequencesBecomeReplacements) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"ASCII", "abc\tdef", "abc\tdef"},
        {"lone continuation", "a\x80" "b", "a\xEF\xBF\xBD" "b"},
        {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut off at the end", "ok\xE4\xBD", "ok\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"line breaks and tabs stay", "one\r\ntwo\tthree\n", "one\r\ntwo\tthree\n"},
        {"other control characters stay", "a\x1b[31mb\x7f", "a\x1b[31mb\x7f"},
        {"C1 control characters are UTF-8 too", "a\xC2\x85" "b", "a\xC2\x85" "b"},
        {"NUL, which no database column holds", std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
    };
    for (const Case& c : cases) EXPECT_EQ(readers::CleanText(c.in), c.out) << c.name;
}

TEST(DecodeBase64, InvertsTheEncoderAndRefusesWhatItNeverWrites) {
    const Base64Encoder encoder;
    for (const std::string& bytes : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                                     std::string("\xE4\xBD\xA0\xFF\x00", 5), std::string(1000, '\xFE')}) {
        std::string decoded = "x";
        ASSERT_TRUE(DecodeBase64(encoder.Encode(bytes), decoded));
        EXPECT_EQ(decoded, bytes);
    }
    for (const char* bad : {"Y", "YQ", "YQ=", "YQ===", "=QQQ", "Y=Q=", "YR==", "YWI=YWI=", "YW\nI", "YW-_"}) {
        std::string decoded = "untouched";
        EXPECT_FALSE(DecodeBase64(bad, decoded)) << bad;
        EXPECT_EQ(decoded, "untouched") << bad;
    }
}

TEST(UrlHost, Table) {
    EXPECT_EQ(store::UrlHost("https://DL1.Example.com:8443/a?b"), "dl1.example.com");
    EXPECT_EQ(store::UrlHost("http://user:secret@mirror.example.net/x"), "mirror.example.net");
    EXPECT_EQ(store::UrlHost("http://[::1]:80/x"), "[::1]");
    EXPECT_EQ(store::UrlHost("http://127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(store::UrlHost(""), "");
    EXPECT_EQ(store::UrlHost("no scheme/x"), "");
    EXPECT_EQ(store::UrlHost("C:\\x://y"), "");
}

}  // namespace
