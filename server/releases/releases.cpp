// Reading the releases file and making the configuration answers.
#include "releases/releases.h"

#include <sys/stat.h>

#include <openssl/rand.h>

#include <cctype>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>

#include <json/reader.h>
#include <json/value.h>

#include "protocol/answer_members.h"

namespace releases {

namespace {

// Reads the JSON releases file, keeps the last good version in memory and makes the answers from
// it. Load and CheckForChange send the file through ReadWhole and ParseReleases, and only a fully
// checked result replaces m_current, under the mutex that also guards m_stamp. Current hands out a
// shared_ptr, so a version in use lives on after a newer one has taken its place. From such a
// version SelectTarget picks the target for a client, and RenderAnswer writes it out with the
// mirrors in the order MirrorsForAnswer gives.
constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;
constexpr unsigned kMaxWeight = 1000;
constexpr size_t kMaxMirrors = 100;  // the stub takes no more from one answer

// The same alphabet and length as ReadConfigRequest accepts for the OS label. A label outside them
// could never match a request, so it is refused when the file is read.
bool IsLabel(const std::string& text) {
    if (text.empty() || text.size() > 32) return false;
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

bool IsHexDigest(const std::string& text) {
    if (text.size() != 32) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool IsInstallerUrl(const std::string& url) {
    const bool scheme = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    if (!scheme || url.size() > 2048) return false;
    const size_t host = url.find("://") + 3;
    if (host >= url.size() || url[host] == '/') return false;
    // The cast matters where char is signed: without it bytes from 0x80 up would be negative and
    // be refused as control characters.
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    return true;
}

// Refusing unknown members brings a misspelt name such as "wieght" to light, which would otherwise
// be ignored in silence. The callers make sure first that the value is an object.
bool CheckMembers(const Json::Value& object, const std::vector<std::string>& allowed, const std::string& where,
                  std::string& error) {
    for (const std::string& name : object.getMemberNames()) {
        bool known = false;
        for (const std::string& a : allowed) known = known || a == name;
        if (!known) {
            error = where + ": unknown member \"" + name + "\"";
            return false;
        }
    }
    return true;
}

// Smooth weighted round robin over one cycle of the total weight.
std::vector<uint32_t> MakeSchedule(const std::vector<Mirror>& mirrors) {
    // Each step adds every mirror's weight to its counter, picks the highest counter and takes the
    // total off it. Weights 2 and 1: counters 2,1 pick mirror 0 and leave -1,1; then 1,2 pick
    // mirror 1 and leave 1,-1; then 3,0 pick mirror 0 and leave 0,0. The schedule is 0,1,0, and
    // since the counters end at zero it can be repeated without a seam.
    std::vector<int64_t> current(mirrors.size(), 0);
    int64_t total = 0;
    for (const Mirror& m : mirrors) total += m.weight;
    std::vector<uint32_t> schedule;
    for (int64_t step = 0; step < total; ++step) {
        size_t best = 0;
        for (size_t i = 0; i < mirrors.size(); ++i) {
            current[i] += mirrors[i].weight;
            // The strict comparison gives a tie to the mirror listed first.
            if (current[i] > current[best]) best = i;
        }
        current[best] -= total;
        schedule.push_back(static_cast<uint32_t>(best));
    }
    return schedule;
}

// Serves the default release and the targets alike; the default may not name an OS or bitness, as
// it is the answer when no target matches. `target` may be half filled on false, so callers must
// drop it then.
bool ReadTarget(const Json::Value& value, const std::string& where, bool isDefault, Target& target,
                std::string& error) {
    if (!value.isObject()) {
        error = where + ": not an object";
        return false;
    }
    std::vector<std::string> allowed = {"name", "md5", "mirrors"};
    if (!isDefault) {
        allowed.push_back("os");
        allowed.push_back("bitness");
    }
    if (!CheckMembers(value, allowed, where, error)) return false;
    // Without a name of its own a target is called by its place in the file, such as "targets[3]".
    target.name = isDefault ? "default" : where;
    if (value.isMember("name")) {
        if (!value["name"].isString() || value["name"].asString().empty() || value["name"].asString().size() > 64) {
            error = where + ".name: not a short text";
            return false;
        }
        target.name = value["name"].asString();
    }
    if (!isDefault) {
        // Indexing a const Json::Value by an absent name gives a null value, so a missing "os"
        // reaches the error in the last branch.
        const Json::Value& os = value["os"];
        if (os.isString()) {
            target.osLabels.push_back(os.asString());
        } else if (os.isArray() && !os.empty()) {
            for (const Json::Value& label : os) {
                if (!label.isString()) {
                    error = where + ".os: labels are texts";
                    return false;
                }
                target.osLabels.push_back(label.asString());
            }
        } else {
            error = where + ".os: an OS label or a list of them is needed";
            return false;
        }
        for (const std::string& label : target.osLabels) {
            if (!IsLabel(label)) {
                error = where + ".os: \"" + label + "\" is not an OS label (lower-case letters and digits)";
                return false;
            }
        }
        // Left out, bitness stays empty, which SelectTarget takes as fitting either one.
        if (value.isMember("bitness")) {
            const Json::Value& bitness = value["bitness"];
            if (!bitness.isString() || (bitness.asString() != "32" && bitness.asString() != "64")) {
                error = where + ".bitness: \"32\" or \"64\"";
                return false;
            }
            target.bitness = bitness.asString();
        }
    }
    if (!value["md5"].isString() || !IsHexDigest(value["md5"].asString())) {
        error = where + ".md5: 32 lower-case hexadecimal digits are needed";
        return false;
    }
    target.md5 = value["md5"].asString();
    const Json::Value& mirrors = value["mirrors"];
    if (!mirrors.isArray() || mirrors.empty() || mirrors.size() > kMaxMirrors) {
        error = where + ".mirrors: a list of 1 to " + std::to_string(kMaxMirrors) + " mirrors is needed";
        return false;
    }
    bool anyWeight = false;
    for (Json::ArrayIndex i = 0; i < mirrors.size(); ++i) {
        const std::string at = where + ".mirrors[" + std::to_string(i) + "]";
        const Json::Value& m = mirrors[i];
        if (!m.isObject()) {
            error = at + ": not an object";
            return false;
        }
        if (!CheckMembers(m, {"url", "c", "weight"}, at, error)) return false;
        Mirror mirror;
        if (!m["url"].isString() || !IsInstallerUrl(m["url"].asString())) {
            error = at + ".url: an http:// or https:// URL is needed";
            return false;
        }
        mirror.url = m["url"].asString();
        if (m.isMember("c")) {
            const Json::Value& c = m["c"];
            // The stored type is compared because isInt() also accepts a real number with a whole
            // value, such as 1.0; that one is refused here.
            if (c.isBool()) {
                mirror.trust = c.asBool() ? 1 : 0;
            } else if (c.type() == Json::intValue || c.type() == Json::uintValue) {
                // isInt() comes first since asInt() throws on a number outside the range of int.
                if (!c.isInt() || (c.asInt() != 0 && c.asInt() != 1)) {
                    error = at + ".c: 0 or 1";
                    return false;
                }
                mirror.trust = c.asInt();
            } else {
                error = at + ".c: 0 or 1";
                return false;
            }
        }
        if (m.isMember("weight")) {
            const Json::Value& w = m["weight"];
            // Zero is refused, which leaves a weight of 0 free to mean "not given" in the pass
            // after the loop.
            if (!(w.type() == Json::intValue || w.type() == Json::uintValue) || !w.isUInt() || w.asUInt() < 1 ||
                w.asUInt() > kMaxWeight) {
                error = at + ".weight: a whole number from 1 to " + std::to_string(kMaxWeight);
                return false;
            }
            mirror.weight = w.asUInt();
            anyWeight = true;
        }
        target.mirrors.push_back(mirror);
    }
    // With no weight in the list the schedule stays empty and the answers keep the order of the
    // file. At most 100 mirrors of weight 1000 bound a schedule to 100000 entries.
    if (anyWeight) {
        // A mirror without a weight in a weighted list counts once.
        for (Mirror& m : target.mirrors)
            if (m.weight == 0) m.weight = 1;
        target.schedule = MakeSchedule(target.mirrors);
    }
    return true;
}

void AppendJsonString(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    out += '"';
}

}  // namespace

// `out` is assigned only once the whole file has passed, so a refused file leaves it as it was.
bool ParseReleases(const std::string& text, Releases& out, std::string& error) {
    Json::Value root;
    try {
        Json::CharReaderBuilder builder;
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        // This must follow strictMode, which sets a stackLimit of its own. Deeper nesting makes
        // the reader throw, and the catch below turns that into an ordinary error.
        builder.settings_["stackLimit"] = 64;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
            // Keeps the text up to the second line break, which is the place and the message of
            // the first error. With fewer breaks the inner find gives npos and substr takes the
            // whole text.
            error = "not valid JSON: " + errors.substr(0, errors.find('\n', errors.find('\n') + 1));
            while (!error.empty() && (error.back() == '\n' || error.back() == ' ')) error.pop_back();
            return false;
        }
        if (!root.isObject()) {
            error = "the top level is not an object";
            return false;
        }
        if (!CheckMembers(root, {"default", "targets"}, "the top level", error)) return false;
        if (!root.isMember("default")) {
            error = "no \"default\" release";
            return false;
        }
        Releases read;
        if (!ReadTarget(root["default"], "default", true, read.fallback, error)) return false;
        if (root.isMember("targets")) {
            const Json::Value& targets = root["targets"];
            if (!targets.isArray()) {
                error = "targets: not a list";
                return false;
            }
            for (Json::ArrayIndex i = 0; i < targets.size(); ++i) {
                Target target;
                if (!ReadTarget(targets[i], "targets[" + std::to_string(i) + "]", false, target, error)) return false;
                read.targets.push_back(std::move(target));
            }
        }
        out = std::move(read);
        return true;
    } catch (const std::exception& e) {  // Json::Exception, std::bad_alloc
        error = std::string("not valid JSON: ") + e.what();
        return false;
    }
}

// The first match in file order wins, so a target without bitness hides a later one for the same
// label with "64". The result refers into `releases`, which the caller must keep alive while using
// it.
const Target& SelectTarget(const Releases& releases, const std::string& osLabel, const std::string& bitness) {
    for (const Target& target : releases.targets) {
        if (!target.bitness.empty() && target.bitness != bitness) continue;
        for (const std::string& label : target.osLabels)
            if (label == osLabel) return target;
    }
    return releases.fallback;
}

// The pointers lead into `target` and are valid only as long as it is.
std::vector<const Mirror*> MirrorsForAnswer(const Target& target) {
    std::vector<const Mirror*> order;
    const size_t count = target.mirrors.size();
    size_t first = 0;
    if (!target.schedule.empty()) {
        // The counter is shared by concurrent requests. The atomic add gives each its own turn,
        // and relaxed order is enough because no other data depends on it. With the schedule 0,1,0
        // the turns 0 to 3 start at mirrors 0,1,0,0.
        const uint64_t turn = target.turn->fetch_add(1, std::memory_order_relaxed);
        first = target.schedule[static_cast<size_t>(turn % target.schedule.size())];
    }
    // The list is rotated, not cut: with three mirrors and `first` 2 the order is 2,0,1.
    for (size_t i = 0; i < count; ++i) order.push_back(&target.mirrors[(first + i) % count]);
    return order;
}

// Each call takes a turn of a weighted target, so rendering twice moves the rotation on by two.
// The member names are written unescaped and must need no escaping.
std::string RenderAnswer(const Target& target, const std::string& sessionId) {
    std::string out = "{\"";
    out += answer_member::kUrls;
    out += "\":[";
    bool firstEntry = true;
    for (const Mirror* mirror : MirrorsForAnswer(target)) {
        if (!firstEntry) out += ',';
        firstEntry = false;
        out += "{\"";
        out += answer_member::kUrl;
        out += "\":";
        AppendJsonString(out, mirror->url);
        out += ",\"";
        out += answer_member::kTrust;
        out += "\":";
        out += mirror->trust != 0 ? '1' : '0';
        out += '}';
    }
    out += "],\"";
    out += answer_member::kMd5;
    out += "\":";
    AppendJsonString(out, target.md5);
    out += ",\"";
    out += answer_member::kSessionId;
    out += "\":";
    AppendJsonString(out, sessionId);
    out += "}";
    return out;
}

// Sixteen random bytes become 32 hex digits. An empty result means that the random source failed,
// and callers have to test for it.
std::string NewSessionId() {
    unsigned char bits[16];
    if (RAND_bytes(bits, sizeof bits) != 1) return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char b : bits) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

// Size and modification time alone would miss a file replaced by another with the same values;
// device, inode and change time tell those apart.
bool ReleasesFile::Stamp::operator==(const Stamp& o) const {
    return present == o.present && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
}

ReleasesFile::ReleasesFile(std::string path) : m_path(std::move(path)) {}

ReleasesFile::Stamp ReleasesFile::Look() const {
    Stamp stamp;
    struct stat info {};
    if (::stat(m_path.c_str(), &info) != 0) return stamp;
    stamp.present = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = info.st_mtim;
    stamp.changed = info.st_ctim;
    return stamp;
}

namespace {
bool ReadWhole(const std::string& path, std::string& text, std::string& error) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error = "cannot be opened";
        return false;
    }
    // Tested before opening, since opening a named pipe could block until someone writes to it.
    if (!S_ISREG(info.st_mode)) {
        error = "is not a regular file";
        return false;
    }
    if (static_cast<uint64_t>(info.st_size) > kMaxFileBytes) {
        error = "is larger than 4 MiB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot be opened";
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    // The file may have grown since stat, so the bytes actually read are measured again.
    if (text.size() > kMaxFileBytes) {
        error = "is larger than 4 MiB";
        return false;
    }
    return true;
}
}  // namespace

bool ReleasesFile::Load(std::string& error) {
    // The stamp is taken before reading. If the file changes meanwhile, the stored stamp is the
    // older one and the next CheckForChange reads it again; taken afterwards, it would hide that
    // change.
    const Stamp stamp = Look();
    std::string text;
    Releases parsed;
    if (!ReadWhole(m_path, text, error) || !ParseReleases(text, parsed, error)) {
        error = "releases file " + m_path + ": " + error;
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_current = std::make_shared<const Releases>(std::move(parsed));
    m_stamp = stamp;
    return true;
}

// Returns the line to log, empty when the stamp is unchanged; `loaded` is true only when new
// releases are in force.
std::string ReleasesFile::CheckForChange(bool& loaded) {
    loaded = false;
    const Stamp stamp = Look();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (stamp == m_stamp) return std::string();
        // Looked at once per change, so a broken file is reported once, not on every look.
        m_stamp = stamp;
    }
    // The absence is now the stored stamp, so the file's return counts as a change and it is read
    // again.
    if (!stamp.present)
        return "releases file " + m_path + " is gone; the releases read before stay in force";
    std::string text, error;
    Releases parsed;
    if (!ReadWhole(m_path, text, error) || !ParseReleases(text, parsed, error))
        return "releases file " + m_path + " refused (" + error + "); the releases read before stay in force";
    // Reading and parsing were done without the lock, so Current waits only for the pointer to be
    // exchanged.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_current = std::make_shared<const Releases>(std::move(parsed));
    loaded = true;
    return "releases file " + m_path + " read again";
}

// The pointer is copied under the lock. A caller should take it once per request and work from
// that copy, as a second call may return a newer version.
std::shared_ptr<const Releases> ReleasesFile::Current() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current;
}

}  // namespace releases
