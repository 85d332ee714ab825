// The configuration answers.
#include "releases/answer.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>

#include "protocol/answer_members.h"

namespace releases {

namespace {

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

const Target& SelectTarget(const Releases& releases, const std::string& osLabel, const std::string& bitness) {
    for (const Target& target : releases.targets) {
        if (!target.bitness.empty() && target.bitness != bitness) continue;
        for (const std::string& label : target.osLabels)
            if (label == osLabel) return target;
    }
    return releases.fallback;
}

unsigned RolloutPlace(const Target& target, const std::string& runKey) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    if (runKey.empty()) {
        if (RAND_bytes(digest, 8) != 1) return 0;
    } else {
        // Salted by the release names, so each rollout picks other runs first.
        const std::string text =
            target.name + "\n" + (target.rollout ? target.rollout->release.name : std::string()) + "\n" + runKey;
        SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    }
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | digest[i];
    return static_cast<unsigned>(value % 10000);
}

const Target& ChooseRelease(const Target& target, const std::string& runKey, bool halted, int& arm) {
    arm = 0;
    if (!target.rollout || halted || target.rollout->basisPoints == 0) return target;
    if (RolloutPlace(target, runKey) >= target.rollout->basisPoints) return target;
    arm = 1;
    return target.rollout->release;
}

std::vector<const Mirror*> MirrorsForAnswer(const Target& target) {
    std::vector<const Mirror*> order;
    const size_t count = target.mirrors.size();
    size_t first = 0;
    if (!target.schedule.empty()) {
        const uint64_t turn = target.turn->fetch_add(1, std::memory_order_relaxed);
        first = target.schedule[static_cast<size_t>(turn % target.schedule.size())];
    }
    for (size_t i = 0; i < count; ++i) order.push_back(&target.mirrors[(first + i) % count]);
    return order;
}

std::vector<const Mirror*> ArrangeMirrors(std::vector<const Mirror*> order, const std::set<std::string>& heldOut,
                                          const std::set<std::string>& demoted, size_t shift) {
    std::vector<const Mirror*> kept, front, back;
    for (const Mirror* m : order)
        if (heldOut.count(m->url) == 0) kept.push_back(m);
    if (kept.empty()) kept = order;  // never the last one: served, and the checks say so loudly
    for (const Mirror* m : kept) (demoted.count(m->url) ? back : front).push_back(m);
    if (front.empty()) front.swap(back);
    if (!front.empty()) std::rotate(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(shift % front.size()), front.end());
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

std::string RenderAnswer(const Target& target, const std::string& sessionId) {
    return RenderAnswer(target, MirrorsForAnswer(target), sessionId);
}

std::string RenderAnswer(const Target& target, const std::vector<const Mirror*>& order, const std::string& sessionId) {
    std::string out = "{\"";
    out += answer_member::kUrls;
    out += "\":[";
    bool firstEntry = true;
    for (const Mirror* mirror : order) {
        if (!firstEntry) out += ',';
        firstEntry = false;
        out += "{\"";
        out += answer_member::kUrl;
        out += "\":";
        AppendJsonString(out, mirror->url);
        out += ",\"";
        out += answer_member::kTrust;
        out += "\":";
        out += mirror->trustAnchorOnly != 0 ? '1' : '0';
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
}  // namespace releases
