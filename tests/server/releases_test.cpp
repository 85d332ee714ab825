// The releases file: what it accepts and refuses, which entry answers whom, the rotation of
// weighted mirrors, the answer's JSON as the stub reads it, and reading the file again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "protocol/config.h"
#include "releases/answer.h"
#include "releases/watch.h"

namespace fs = std::filesystem;

namespace {

// A well-formed digest of 32 lower-case hex digits. The table refuses "abc" and the same digits in
// upper case, so rows about other members use this one to keep md5 from being what fails.
const char kMd5[] = "0123456789abcdef0123456789abcdef";

// Builds only the member "default": {...}, without the outer braces, so a case can add members
// after a comma or repeat the member. `mirrors` is pasted in as raw JSON, which lets a case pass
// an empty array or a faulty entry.
std::string Default(const std::string& mirrors = R"([{"url": "https://a.example.com/s.exe", "c": 1}])") {
    return std::string(R"("default": {"md5": ")") + kMd5 + R"(", "mirrors": )" + mirrors + "}";
}

TEST(ParseReleases, Table) {
    struct Case {
        const char* name;
        std::string text;
        const char* errorHas;  // nullptr: accepted
    } cases[] = {
        {"default only", "{" + Default() + "}", nullptr},
        {"with targets", "{" + Default() + R"(, "targets": [{"os": ["xp"], "bitness": "32", "md5": ")" + kMd5 +
                             R"(", "mirrors": [{"url": "http://b.example.com/x.exe"}]}]})",
         nullptr},
        {"c as a boolean", "{" + Default(R"([{"url": "http://a.example.com/s", "c": true}])") + "}", nullptr},
        {"not JSON", "{", "not valid JSON"},
        {"trailing text", "{" + Default() + "} x", "not valid JSON"},
        {"duplicate member", "{" + Default() + "," + Default() + "}", "not valid JSON"},
        {"array root", "[]", "top level"},
        {"no default", R"({"targets": []})", "no \"default\""},
        {"unknown top member", "{" + Default() + R"(, "target": []})", "unknown member \"target\""},
        {"unknown mirror member", "{" + Default(R"([{"url": "http://a.example.com/s", "wieght": 2}])") + "}",
         "default.mirrors[0]: unknown member \"wieght\""},
        {"md5 too short", R"({"default": {"md5": "abc", "mirrors": [{"url": "http://a.example.com/s"}]}})", "default.md5"},
        {"md5 upper case", R"({"default": {"md5": "0123456789ABCDEF0123456789ABCDEF", "mirrors": [{"url": "http://a.example.com/s"}]}})", nullptr},
        {"md5 not hex", R"({"default": {"md5": "0123456789abcdef0123456789abcdeg", "mirrors": [{"url": "http://a.example.com/s"}]}})", "default.md5"},
        {"no mirrors", "{" + Default("[]") + "}", "default.mirrors"},
        {"ftp mirror", "{" + Default(R"([{"url": "ftp://a.example.com/s"}])") + "}", "default.mirrors[0].url"},
        {"mirror with a space", "{" + Default(R"([{"url": "http://a.example.com/s x"}])") + "}", "default.mirrors[0].url"},
        {"c out of range", "{" + Default(R"([{"url": "http://a.example.com/s", "c": 2}])") + "}", "default.mirrors[0].c"},
        {"c as text", "{" + Default(R"([{"url": "http://a.example.com/s", "c": "1"}])") + "}", "default.mirrors[0].c"},
        {"weight zero", "{" + Default(R"([{"url": "http://a.example.com/s", "weight": 0}])") + "}", "weight"},
        {"weight fraction", "{" + Default(R"([{"url": "http://a.example.com/s", "weight": 1.5}])") + "}", "weight"},
        {"os upper case", "{" + Default() + R"(, "targets": [{"os": "XP", "md5": ")" + kMd5 + R"(", "mirrors": [{"url": "http://b.example.com/x"}]}]})", "targets[0].os"},
        {"no os", "{" + Default() + R"(, "targets": [{"md5": ")" + kMd5 + R"(", "mirrors": [{"url": "http://b.example.com/x"}]}]})", "targets[0].os"},
        {"bad bitness", "{" + Default() + R"(, "targets": [{"os": "xp", "bitness": 32, "md5": ")" + kMd5 + R"(", "mirrors": [{"url": "http://b.example.com/x"}]}]})", "targets[0].bitness"},
        {"deep nesting", std::string(200, '[') + std::string(200, ']'), "not valid JSON"},
    };
    for (const Case& c : cases) {
        releases::Releases parsed;
        std::string error;
        const bool ok = releases::ParseReleases(c.text, parsed, error);
        if (c.errorHas == nullptr) {
            EXPECT_TRUE(ok) << c.name << ": " << error;
        } else {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_NE(error.find(c.errorHas), std::string::npos) << c.name << ": " << error;
        }
    }
}

TEST(ParseReleases, DigestInEitherCaseIsKeptInLowerCase) {
    releases::Releases parsed;
    std::string error;
    ASSERT_TRUE(releases::ParseReleases(
        R"({"default": {"md5": "0123456789ABCDEFabcdef0123456789", "mirrors": [{"url": "http://a.example.com/s"}]}})",
        parsed, error))
        << error;
    EXPECT_EQ(parsed.fallback.md5, "0123456789abcdefabcdef0123456789");
    EXPECT_NE(releases::RenderAnswer(parsed.fallback, "s").find("\"0123456789abcdefabcdef0123456789\""),
              std::string::npos);
}

// For texts that must be accepted. An ASSERT would not compile here, because it returns without a
// value; after a refusal the test is marked as failed and goes on with whatever was parsed.
releases::Releases Parse(const std::string& text) {
    releases::Releases parsed;
    std::string error;
    EXPECT_TRUE(releases::ParseReleases(text, parsed, error)) << error;
    return parsed;
}

TEST(SelectTarget, FirstMatchingEntryElseTheDefault) {
    const std::string md5b = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", md5c = "cccccccccccccccccccccccccccccccc";
    // Both entries fit xp with 32 bits, so their order in the list decides. The second has no
    // "bitness" and fits either value.
    const releases::Releases r = Parse("{" + Default() + R"(, "targets": [
        {"name": "xp32", "os": "xp", "bitness": "32", "md5": ")" + md5b + R"(", "mirrors": [{"url": "http://b.example.com/x"}]},
        {"name": "old", "os": ["xp", "vista"], "md5": ")" + md5c + R"(", "mirrors": [{"url": "http://c.example.com/x"}]}]})");
    // xp/64 fails the first entry on bitness and falls to "old". win10 and win99 are in no entry's
    // os list and get the fallback, whose name is "default" although the text gives it none.
    struct Case {
        const char* os;
        const char* bitness;
        const char* name;
    } cases[] = {{"xp", "32", "xp32"}, {"xp", "64", "old"}, {"vista", "32", "old"}, {"win10", "64", "default"},
                 {"win99", "32", "default"}};
    for (const Case& c : cases) EXPECT_EQ(releases::SelectTarget(r, c.os, c.bitness).name, c.name) << c.os << c.bitness;
}

// Not free of effects on a weighted target, where each call moves the rotation on even through a
// const reference; here it is used for a list without weights. Index 0 relies on the parser
// refusing an empty mirror list.
std::string FirstMirror(const releases::Target& target) { return releases::MirrorsForAnswer(target)[0]->url; }

TEST(MirrorsForAnswer, ListedOrderWithoutWeightsRotationWithThem) {
    const releases::Releases fixed = Parse("{" + Default(R"([{"url": "http://a.example.com/1"}, {"url": "http://b.example.com/2"}])") + "}");
    // Five calls, because a single one could not tell a fixed order from a rotation that happens
    // to begin with the first mirror.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(FirstMirror(fixed.fallback), "http://a.example.com/1");

    const releases::Releases weighted = Parse("{" + Default(R"([{"url": "http://a.example.com/1", "weight": 3},
        {"url": "http://b.example.com/2", "weight": 1}, {"url": "http://c.example.com/3"}])") + "}");
    // Collects one letter per call. The weights add up to 3 + 1 + 1 = 5, so ten calls go through
    // the rotation twice: "abaca" has a three times, b and c once each, and then the same five
    // letters come again.
    std::string sequence;
    std::map<std::string, int> leads;
    for (int i = 0; i < 10; ++i) {
        // One call per round and no more: an extra call would shift the sequence checked at the
        // end.
        const auto order = releases::MirrorsForAnswer(weighted.fallback);
        ASSERT_EQ(order.size(), 3u);
        // The others follow the first in their listed order, each once.
        std::set<std::string> all;
        for (const auto* m : order) all.insert(m->url);
        EXPECT_EQ(all.size(), 3u);
        sequence += order[0]->url.substr(7, 1);
        if (order[0]->url == "http://a.example.com/1") {
            EXPECT_EQ(order[1]->url, "http://b.example.com/2");
        }
        if (order[0]->url == "http://c.example.com/3") {
            EXPECT_EQ(order[1]->url, "http://a.example.com/1");
        }
    }
    // Weights 3:1:1 (a mirror without a weight in a weighted list counts once), spread out.
    EXPECT_EQ(sequence, "abacaabaca");
}

TEST(RenderAnswer, TheStubReadsWhatTheServerWrites) {
    const releases::Releases r = Parse("{" + Default(R"([{"url": "https://a.example.com/s.exe?x=\"1\"&y=\\", "c": 1},
        {"url": "http://b.example.com/t.exe"}])") + "}");
    const std::string id = releases::NewSessionId();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(releases::NewSessionId(), id);
    const ConfigAnswer answer = ReadConfigAnswer(releases::RenderAnswer(r.fallback, id));
    ASSERT_EQ(answer.kind, ConfigAnswer::Kind::Parsed);
    EXPECT_EQ(answer.expectedMd5, kMd5);
    EXPECT_EQ(answer.sessionId, id);
    ASSERT_EQ(answer.entries.size(), 2u);
    EXPECT_EQ(answer.entries[0].url, "https://a.example.com/s.exe?x=\"1\"&y=\\");
    EXPECT_EQ(answer.entries[0].trustAnchorOnly, 1);
    EXPECT_EQ(answer.entries[1].url, "http://b.example.com/t.exe");
    EXPECT_EQ(answer.entries[1].trustAnchorOnly, 0);
}

// Gives each test a path in a folder named after the process. SetUp makes the folder but not the
// file, so a test decides whether the file exists before the first Load. TearDown removes the
// folder, so the next test starts empty under the same name.
class ReleasesFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / ("releases-test-" + std::to_string(getpid()));
        fs::create_directories(m_folder);
        m_path = (m_folder / "releases.json").string();
    }
    void TearDown() override { fs::remove_all(m_folder); }
    // The text goes to a neighbouring file that is then renamed over m_path, so a reader sees the
    // old text or the new one and not a part. The stream is a temporary, closed at the end of its
    // statement and therefore flushed before the rename.
    void Write(const std::string& text) {
        const std::string temporary = m_path + ".new";
        std::ofstream(temporary) << text;
        fs::rename(temporary, m_path);
    }
    std::string Md5Of(const releases::ReleasesFile& file) { return file.Current()->fallback.md5; }
    fs::path m_folder;
    std::string m_path;
};

TEST_F(ReleasesFileTest, ChangedFileIsTakenBrokenOrMissingOneKeepsTheLastGood) {
    Write("{" + Default() + "}");
    releases::ReleasesFile file(m_path);
    std::string error;
    ASSERT_TRUE(file.Load(error)) << error;
    // Starts as true so that the check below proves CheckForChange sets it to false when nothing
    // changed, and does not merely leave it alone.
    bool loaded = true;
    EXPECT_EQ(file.CheckForChange(loaded), "");
    EXPECT_FALSE(loaded);

    Write("{\"default\": ");
    std::string line = file.CheckForChange(loaded);
    EXPECT_FALSE(loaded);
    EXPECT_NE(line.find(m_path), std::string::npos) << line;
    EXPECT_NE(line.find("refused"), std::string::npos) << line;
    EXPECT_EQ(Md5Of(file), kMd5);
    // A caller that checks at intervals would otherwise log the same refusal at every look.
    EXPECT_EQ(file.CheckForChange(loaded), "") << "a broken file is reported once";

    fs::remove(m_path);
    line = file.CheckForChange(loaded);
    EXPECT_NE(line.find(m_path), std::string::npos) << line;
    EXPECT_NE(line.find("gone"), std::string::npos) << line;
    EXPECT_EQ(Md5Of(file), kMd5);

    // After a refusal and an absence, the next readable file is taken by CheckForChange itself; no
    // second Load is needed.
    const std::string other = "ffffffffffffffffffffffffffffffff";
    Write(R"({"default": {"md5": ")" + other + R"(", "mirrors": [{"url": "http://z.example.com/s"}]}})");
    line = file.CheckForChange(loaded);
    EXPECT_TRUE(loaded) << line;
    EXPECT_EQ(Md5Of(file), other);

    // A folder in the file's place is refused like a broken file.
    fs::remove(m_path);
    // The name had to be freed first, as a folder cannot be created over a file. What stays in
    // force is `other`, the latest good text and not the one from Load.
    fs::create_directory(m_path);
    line = file.CheckForChange(loaded);
    EXPECT_FALSE(loaded);
    EXPECT_NE(line.find("not a regular file"), std::string::npos) << line;
    EXPECT_EQ(Md5Of(file), other);
}

// A file renamed in while the process has no descriptor free is read at a later look, not
// refused for good.
TEST_F(ReleasesFileTest, ReadWithoutAFreeDescriptorIsTriedAgain) {
    Write("{" + Default() + "}");
    releases::ReleasesFile file(m_path);
    std::string error;
    ASSERT_TRUE(file.Load(error)) << error;
    const std::string other = "eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee";
    Write(R"({"default": {"md5": ")" + other + R"(", "mirrors": [{"url": "http://z.example.com/s"}]}})");

    std::vector<int> taken;
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        taken.push_back(fd);
        ASSERT_LT(taken.size(), 1u << 20) << "no descriptor limit to reach";
    }
    bool loaded = true;
    const std::string first = file.CheckForChange(loaded);
    const std::string second = file.CheckForChange(loaded);
    for (const int fd : taken) ::close(fd);
    EXPECT_FALSE(loaded);
    EXPECT_NE(first.find("tried again"), std::string::npos) << first;
    EXPECT_EQ(second, "") << "said once";
    EXPECT_EQ(Md5Of(file), kMd5);

    const std::string line = file.CheckForChange(loaded);
    EXPECT_TRUE(loaded) << line;
    EXPECT_EQ(Md5Of(file), other);
}

TEST_F(ReleasesFileTest, FirstLoadNamesTheFileAndTheFault) {
    releases::ReleasesFile missing(m_path);
    std::string error;
    EXPECT_FALSE(missing.Load(error));
    EXPECT_NE(error.find(m_path), std::string::npos) << error;
    // Both the md5 and the empty mirror list are faulty here; the error has to name the md5.
    Write(R"({"default": {"md5": "x", "mirrors": []}})");
    // A second object, so that the outcome does not depend on the load that failed before.
    releases::ReleasesFile broken(m_path);
    EXPECT_FALSE(broken.Load(error));
    EXPECT_NE(error.find("default.md5"), std::string::npos) << error;
}

}  // namespace

namespace {

// The example the documentation shows (and the README runs) is a releases file the server takes.
TEST(ParseReleases, TheDocumentedExample) {
    std::ifstream in(STUB_RELEASES_EXAMPLE);
    // The extra parentheses around the first iterator keep this line from being read as a function
    // declaration. A file that cannot be opened gives an empty text, which the next check reports
    // with the path.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(text.empty()) << STUB_RELEASES_EXAMPLE;
    releases::Releases parsed;
    std::string error;
    ASSERT_TRUE(releases::ParseReleases(text, parsed, error)) << error;
    EXPECT_EQ(releases::SelectTarget(parsed, "xp", "32").name, "6.1.9-xp");
    EXPECT_EQ(releases::SelectTarget(parsed, "win10", "64").name, "6.2.0");
    // The schedule has one place per unit of weight, so 3 + 1 + 1 = 5, the mirror without a weight
    // taking one place.
    EXPECT_EQ(parsed.fallback.schedule.size(), 5u) << "weights 3, 1 and one without";
}

}  // namespace
