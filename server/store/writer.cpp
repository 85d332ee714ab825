// The batching writer's thread.
#include "store/writer.h"

#include <chrono>
#include <vector>

namespace store {

Writer::Writer(Store& store, size_t maxBatch, size_t maxQueued)
    : m_store(store), m_maxBatch(maxBatch), m_maxQueued(maxQueued), m_thread([this] { Run(); }) {}

Writer::~Writer() { Stop(); }

std::future<bool> Writer::Submit(ReportRow row) {
    Item item;
    item.isReport = true;
    item.report = std::move(row);
    std::future<bool> stored = item.stored.get_future();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping || m_queue.size() >= m_maxQueued) return std::future<bool>();
        m_queue.push_back(std::move(item));
    }
    m_wake.notify_one();
    return stored;
}

bool Writer::Submit(SessionRow row) {
    Item item;
    item.session = std::move(row);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping || m_queue.size() >= m_maxQueued) return false;
        m_queue.push_back(std::move(item));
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
}

void Writer::Run() {
    for (;;) {
        std::vector<Item> batch;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty()) return;  // stopping, and everything is written
            while (!m_queue.empty() && batch.size() < m_maxBatch) {
                batch.push_back(std::move(m_queue.front()));
                m_queue.pop_front();
            }
        }
        // While this batch commits, the next one gathers: the batch size follows the load.
        std::vector<SessionRow> sessions;
        std::vector<ReportRow> reports;
        for (Item& item : batch) {
            if (item.isReport)
                reports.push_back(item.report);
            else
                sessions.push_back(item.session);
        }
        std::string error;
        bool ok = m_store.Write(sessions, reports, error);
        for (int attempt = 0; !ok && attempt < 2; ++attempt) {
            if (m_log) m_log("store: a write failed (" + error + "); trying again");
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ok = m_store.Write(sessions, reports, error);
        }
        if (!ok && m_log) m_log("store: " + std::to_string(reports.size()) + " reports and " +
                                std::to_string(sessions.size()) + " sessions not stored: " + error);
        for (Item& item : batch)
            if (item.isReport) item.stored.set_value(ok);
    }
}

}  // namespace store
