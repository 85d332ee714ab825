// Reading and checking the releases file's JSON.
#include "releases/format.h"

#include <openssl/sha.h>

#include <exception>
#include <memory>

#include <json/reader.h>
#include <json/writer.h>
#include <json/value.h>

#include "protocol/answer_members.h"

namespace releases {

namespace {

constexpr unsigned kMaxWeight = 1000;
// The stub takes no more from one answer.
constexpr size_t kMaxMirrors = answer_member::kMaxUrls;

bool IsLabel(const std::string& text) {
    if (text.empty() || text.size() > 32) return false;
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Either case, as common tools print it; kept in lower case, the form the stub's own digest takes.
bool ReadDigest(const std::string& text, std::string& lower) {
    if (text.size() != 32) return false;
    lower.clear();
    for (const char c : text) {
        if (c >= 'A' && c <= 'F') lower += static_cast<char>(c - 'A' + 'a');
        else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) lower += c;
        else return false;
    }
    return true;
}

bool IsInstallerUrl(const std::string& url) {
    const bool scheme = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    if (!scheme || url.size() > 2048) return false;
    const size_t host = url.find("://") + 3;
    if (host >= url.size() || url[host] == '/') return false;
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    return true;
}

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
    std::vector<int64_t> current(mirrors.size(), 0);
    int64_t total = 0;
    for (const Mirror& m : mirrors) total += m.weight;
    std::vector<uint32_t> schedule;
    for (int64_t step = 0; step < total; ++step) {
        size_t best = 0;
        for (size_t i = 0; i < mirrors.size(); ++i) {
            current[i] += mirrors[i].weight;
            if (current[i] > current[best]) best = i;
        }
        current[best] -= total;
        schedule.push_back(static_cast<uint32_t>(best));
    }
    return schedule;
}

bool ReadTarget(const Json::Value& value, const std::string& where, bool isDefault, Target& target,
                std::string& error);

std::string Digest16(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

bool ReadRollout(const Json::Value& value, const std::string& where, const Target& inForce, Rollout& rollout,
                 std::string& error) {
    if (!value.isObject()) {
        error = where + ": not an object";
        return false;
    }
    if (!CheckMembers(value, {"name", "md5", "mirrors", "percent"}, where, error)) return false;
    if (!value["name"].isString()) {
        error = where + ".name: the new release needs a name";
        return false;
    }
    const Json::Value& percent = value["percent"];
    if (!percent.isNumeric() || percent.isBool() || !(percent.asDouble() >= 0 && percent.asDouble() <= 100)) {
        error = where + ".percent: a number from 0 to 100";
        return false;
    }
    rollout.basisPoints = static_cast<unsigned>(percent.asDouble() * 100 + 0.5);
    Json::Value release = value;
    release.removeMember("percent");
    if (!ReadTarget(release, where, true, rollout.release, error)) return false;
    if (rollout.release.name == inForce.name) {
        error = where + ".name: the new release needs a name of its own";
        return false;
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    rollout.key = inForce.name + ">" + rollout.release.name + "#" +
                  Digest16(Json::writeString(writer, value) + "\n" + inForce.md5 + "\n" + inForce.name);
    return true;
}

bool ReadTarget(const Json::Value& value, const std::string& where, bool isDefault, Target& target,
                std::string& error) {
    if (!value.isObject()) {
        error = where + ": not an object";
        return false;
    }
    std::vector<std::string> allowed = {"name", "md5", "mirrors", "rollout"};
    if (!isDefault) {
        allowed.push_back("os");
        allowed.push_back("bitness");
    }
    if (!CheckMembers(value, allowed, where, error)) return false;
    target.name = isDefault ? "default" : where;
    if (value.isMember("name")) {
        if (!value["name"].isString() || value["name"].asString().empty() || value["name"].asString().size() > 64) {
            error = where + ".name: not a short text";
            return false;
        }
        target.name = value["name"].asString();
    }
    if (!isDefault) {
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
        if (value.isMember("bitness")) {
            const Json::Value& bitness = value["bitness"];
            if (!bitness.isString() || (bitness.asString() != "32" && bitness.asString() != "64")) {
                error = where + ".bitness: \"32\" or \"64\"";
                return false;
            }
            target.bitness = bitness.asString();
        }
    }
    if (!value["md5"].isString() || !ReadDigest(value["md5"].asString(), target.md5)) {
        error = where + ".md5: 32 hexadecimal digits are needed";
        return false;
    }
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
            if (c.isBool()) {
                mirror.trustAnchorOnly = c.asBool() ? 1 : 0;
            } else if (c.type() == Json::intValue || c.type() == Json::uintValue) {
                if (!c.isInt() || (c.asInt() != 0 && c.asInt() != 1)) {
                    error = at + ".c: 0 or 1";
                    return false;
                }
                mirror.trustAnchorOnly = c.asInt();
            } else {
                error = at + ".c: 0 or 1";
                return false;
            }
        }
        if (m.isMember("weight")) {
            const Json::Value& w = m["weight"];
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
    if (anyWeight) {
        // A mirror without a weight in a weighted list counts once.
        for (Mirror& m : target.mirrors)
            if (m.weight == 0) m.weight = 1;
        target.schedule = MakeSchedule(target.mirrors);
    }
    if (value.isMember("rollout")) {
        if (where.find(".rollout") != std::string::npos) {
            error = where + ".rollout: a new release has no rollout of its own";
            return false;
        }
        auto rollout = std::make_shared<Rollout>();
        if (!ReadRollout(value["rollout"], where + ".rollout", target, *rollout, error)) return false;
        target.rollout = std::move(rollout);
    }
    return true;
}

}  // namespace

bool ParseReleases(const std::string& text, Releases& out, std::string& error) {
    Json::Value root;
    try {
        Json::CharReaderBuilder builder;
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        builder.settings_["stackLimit"] = 64;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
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

}  // namespace releases
