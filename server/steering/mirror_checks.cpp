// Fetching mirrors and judging what they serve.
#include "steering/mirror_checks.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <set>

#include "store/urls.h"

namespace steering {

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct Fetch {
    EVP_MD_CTX* md5 = nullptr;
    int64_t bytes = 0, maxBytes = 0;
    bool overBudget = false;
};

size_t Take(char* data, size_t size, size_t count, void* user) {
    auto* fetch = static_cast<Fetch*>(user);
    const size_t n = size * count;
    fetch->bytes += static_cast<int64_t>(n);
    if (fetch->bytes > fetch->maxBytes) {
        fetch->overBudget = true;
        return 0;  // ends the transfer
    }
    EVP_DigestUpdate(fetch->md5, data, n);
    return n;
}

}  // namespace

CheckResult CheckMirror(const std::string& url, const std::string& md5, const CheckOptions& options) {
    CheckResult result;
    result.checkedMs = NowMs();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        result.verdict = CheckResult::Verdict::Inconclusive;
        result.text = "no transfer could be started";
        return result;
    }
    Fetch fetch;
    fetch.md5 = EVP_MD_CTX_new();
    fetch.maxBytes = options.maxBytes;
    EVP_DigestInit_ex(fetch.md5, EVP_md5(), nullptr);
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(options.seconds));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "stub-server mirror check");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Take);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetch);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    const CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(fetch.md5, digest, &length);
    EVP_MD_CTX_free(fetch.md5);
    static const char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        result.md5 += kHex[digest[i] >> 4];
        result.md5 += kHex[digest[i] & 15];
    }
    result.bytes = fetch.bytes;
    if (fetch.overBudget) {
        result.verdict = CheckResult::Verdict::Wrong;
        result.text = "serves more than " + std::to_string(options.maxBytes) + " bytes: not the installer";
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        result.verdict = CheckResult::Verdict::Inconclusive;
        result.text = "not fetched within " + std::to_string(options.seconds) + " s";
    } else if (code != CURLE_OK) {
        result.verdict = CheckResult::Verdict::None;
        result.text = std::string("serves nothing: ") + (errorText[0] ? errorText : curl_easy_strerror(code));
    } else if (result.md5 != md5) {
        result.verdict = CheckResult::Verdict::Wrong;
        result.text = "serves another file: " + std::to_string(result.bytes) + " bytes, MD5 " + result.md5;
    } else {
        result.verdict = CheckResult::Verdict::Serves;
        result.text = "serves the release: " + std::to_string(result.bytes) + " bytes, MD5 " + result.md5;
    }
    return result;
}

MirrorChecker::MirrorChecker(releases::ReleasesFile& releases, CheckOptions options,
                             std::function<void(const std::string&)> log)
    : m_releases(releases), m_options(std::move(options)), m_log(std::move(log)) {}

MirrorChecker::~MirrorChecker() { Stop(); }

void MirrorChecker::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_thread.joinable()) return;
    m_stopping = false;
    m_thread = std::thread([this] { Run(); });
}

void MirrorChecker::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void MirrorChecker::Wake() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_woken = true;
    }
    m_wake.notify_all();
}

std::map<std::pair<std::string, std::string>, CheckResult> MirrorChecker::Results() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_results;
}

uint64_t MirrorChecker::Rounds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rounds;
}

void MirrorChecker::Run() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait_for(lock, std::chrono::seconds(m_options.periodSeconds), [this] { return m_stopping || m_woken; });
            if (m_stopping) return;
            m_woken = false;
        }
        Round();
    }
}

void MirrorChecker::Round() {
    const std::shared_ptr<const releases::Releases> current = m_releases.Current();
    // Every release in force: (url, md5, release name), grouped by host.
    std::vector<const releases::Target*> all = {&current->fallback};
    for (const releases::Target& t : current->targets) all.push_back(&t);
    for (size_t i = 0, n = all.size(); i < n; ++i)
        if (all[i]->rollout) all.push_back(&all[i]->rollout->release);
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> byHost;
    std::set<std::pair<std::string, std::string>> wanted;
    for (const releases::Target* t : all)
        for (const releases::Mirror& m : t->mirrors)
            if (wanted.insert({m.url, t->md5}).second) byHost[store::UrlHost(m.url)].push_back({m.url, t->md5});

    std::vector<std::vector<std::pair<std::string, std::string>>> queues;
    for (auto& host : byHost) queues.push_back(host.second);
    std::atomic<size_t> nextQueue{0};
    std::map<std::pair<std::string, std::string>, CheckResult> fresh;
    std::mutex freshMutex;
    auto worker = [&] {
        // One host at a time per worker, its mirrors one after the other.
        for (size_t q = nextQueue++; q < queues.size(); q = nextQueue++) {
            for (const auto& mirror : queues[q]) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (m_stopping) return;
                }
                CheckResult result = CheckMirror(mirror.first, mirror.second, m_options);
                std::lock_guard<std::mutex> lock(freshMutex);
                fresh[mirror] = std::move(result);
            }
        }
    };
    std::vector<std::thread> workers;
    const size_t count = std::min(queues.size(), static_cast<size_t>(std::max(1, m_options.hostsAtOnce)));
    for (size_t i = 0; i < count; ++i) workers.emplace_back(worker);
    for (std::thread& w : workers) w.join();

    std::map<std::pair<std::string, std::string>, CheckResult> previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        previous = m_results;
        // A result of a mirror no longer in force is dropped; one not checked this round (stopping) kept.
        std::map<std::pair<std::string, std::string>, CheckResult> kept;
        for (const auto& key : wanted) {
            const auto f = fresh.find(key);
            if (f != fresh.end()) kept[key] = f->second;
            else if (previous.count(key)) kept[key] = previous[key];
        }
        m_results = std::move(kept);
        ++m_rounds;
    }
    if (!m_log) return;
    for (const auto& r : fresh) {
        const auto before = previous.find(r.first);
        if (before == previous.end() || before->second.verdict != r.second.verdict)
            m_log("mirror check " + r.first.first + ": " + r.second.text +
                  (r.second.verdict == CheckResult::Verdict::Wrong || r.second.verdict == CheckResult::Verdict::None
                       ? "; held out of the answers"
                       : ""));
    }
    // A release whose every mirror fails is still served: loud, every round.
    for (const releases::Target* t : all) {
        bool anyGood = false;
        for (const releases::Mirror& m : t->mirrors) {
            const auto f = fresh.find({m.url, t->md5});
            anyGood = anyGood || f == fresh.end() ||
                      (f->second.verdict != CheckResult::Verdict::Wrong && f->second.verdict != CheckResult::Verdict::None);
        }
        if (!anyGood)
            m_log("ALARM: no mirror of release " + t->name + " serves the file its md5 names; all of them are "
                  "answered all the same");
    }
}

}  // namespace steering
