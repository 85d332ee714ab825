// The batching writer's thread.
#include "store/writer.h"

#include <chrono>
#include <vector>

namespace store {

Writer::Writer(Store& store, std::function<void(const std::string&)> log, size_t maxBatch, size_t maxQueued)
    : m_store(store), m_log(std::move(log)), m_maxBatch(maxBatch), m_maxQueued(maxQueued),
      m_answerer([this] { Answer(); }) {
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(m_answerMutex);
            m_written = true;
        }
        m_answerWake.notify_one();
        m_answerer.join();
        throw;
    }
}

Writer::~Writer() { Stop(); }

std::future<bool> Writer::Submit(ReportRow row) {
    Item item;
    item.report = std::move(row);
    std::future<bool> stored = item.stored.get_future();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping || m_reports.size() >= m_maxQueued) {
            m_lostReports.fetch_add(1, std::memory_order_relaxed);
            return std::future<bool>();
        }
        m_reports.push_back(std::move(item));
    }
    m_wake.notify_one();
    return stored;
}

bool Writer::Submit(SessionRow row) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping || m_sessions.size() >= m_maxQueued) {
            m_lostSessions.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        m_sessions.push_back(std::move(row));
    }
    m_wake.notify_one();
    return true;
}

void Writer::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
    {
        std::lock_guard<std::mutex> lock(m_answerMutex);
        m_written = true;
    }
    m_answerWake.notify_one();
    if (m_answerer.joinable()) m_answerer.join();
}

void Writer::Hand(std::vector<Item>& items, bool stored) {
    if (items.empty()) return;
    {
        std::lock_guard<std::mutex> lock(m_answerMutex);
        m_answers.emplace_back(std::move(items), stored);
    }
    m_answerWake.notify_one();
}

void Writer::Answer() {
    for (;;) {
        std::pair<std::vector<Item>, bool> next;
        {
            std::unique_lock<std::mutex> lock(m_answerMutex);
            m_answerWake.wait(lock, [this] { return m_written || !m_answers.empty(); });
            if (m_answers.empty()) return;
            next = std::move(m_answers.front());
            m_answers.pop_front();
        }
        for (Item& item : next.first) item.stored.set_value(next.second);
    }
}

Writer::Counts Writer::Lost() const {
    Counts counts;
    counts.reports = m_lostReports.load(std::memory_order_relaxed);
    counts.sessions = m_lostSessions.load(std::memory_order_relaxed);
    return counts;
}

Writer::Counts Writer::Queued() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Counts counts;
    counts.reports = m_reports.size();
    counts.sessions = m_sessions.size();
    return counts;
}

void Writer::Run() {
    for (;;) {
        std::vector<Item> batch;
        std::vector<SessionRow> sessions;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_reports.empty() || !m_sessions.empty(); });
            if (m_reports.empty() && m_sessions.empty()) return;  // stopping, and everything is written
            while (!m_reports.empty() && batch.size() < m_maxBatch) {
                batch.push_back(std::move(m_reports.front()));
                m_reports.pop_front();
            }
            // Sessions fill up a batch to a fifth of its size at most: a report waits for one
            // small commit, not for a backlog of answers.
            while (!m_sessions.empty() && batch.size() + sessions.size() < m_maxBatch &&
                   sessions.size() < m_maxBatch / 5 + 1) {
                sessions.push_back(std::move(m_sessions.front()));
                m_sessions.pop_front();
            }
        }
        // While this batch commits, the next one gathers: the batch size follows the load.
        std::vector<ReportRow> reports;
        for (Item& item : batch) reports.push_back(item.report);
        std::string error;
        bool ok = m_store.Write(sessions, reports, error);
        auto stopping = [this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_stopping;
        };
        for (int attempt = 0; !ok && attempt < 2 && !stopping(); ++attempt) {
            if (m_log) m_log("store: a write failed (" + error + "); trying again");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ok = m_store.Write(sessions, reports, error);
        }
        if (ok) {
            Hand(batch, true);
            continue;
        }
        Counts lost;
        lost.reports = reports.size();
        lost.sessions = sessions.size();
        if (m_log) m_log("store: " + std::to_string(reports.size()) + " reports and " +
                         std::to_string(sessions.size()) + " sessions not stored: " + error);
        Hand(batch, false);
        if (stopping()) {
            // The database failed after the stop: the rest would wait on it as long again.
            std::deque<Item> reportsLeft;
            std::deque<SessionRow> sessionsLeft;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                reportsLeft.swap(m_reports);
                sessionsLeft.swap(m_sessions);
            }
            std::vector<Item> left;
            for (Item& item : reportsLeft) left.push_back(std::move(item));
            Hand(left, false);
            if (m_log && (!reportsLeft.empty() || !sessionsLeft.empty()))
                m_log("store: stopping, " + std::to_string(reportsLeft.size()) + " reports and " +
                      std::to_string(sessionsLeft.size()) + " sessions still queued are given up");
            lost.reports += reportsLeft.size();
            lost.sessions += sessionsLeft.size();
        }
        m_lostReports.fetch_add(lost.reports, std::memory_order_relaxed);
        m_lostSessions.fetch_add(lost.sessions, std::memory_order_relaxed);
        if (m_onLost) m_onLost(lost);
    }
}

}  // namespace store
