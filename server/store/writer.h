// The batching writer: rows handed in from many request threads are written by one thread, many
// to a transaction; a report's submitter learns that its row is stored only after the commit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "store/store.h"

namespace store {

class Writer {
public:
    // `maxBatch`: rows per transaction at most; `maxQueued`: reports waiting at most, and as many
    // sessions again (then Submit refuses). Reports and sessions queue apart and a batch takes the
    // reports first, so a flood of answers never keeps a report from its commit.
    // `log` gets a line for each failed transaction (on the writer's thread).
    explicit Writer(Store& store, std::function<void(const std::string&)> log = {}, size_t maxBatch = 5000,
                    size_t maxQueued = 100000);
    ~Writer();  // Stop()
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // The future turns true once the row is committed, false when it could not be stored.
    // An invalid future: the queue is full or the writer stopped.
    std::future<bool> Submit(ReportRow row);
    // Sessions are not waited for; false when not queued.
    bool Submit(SessionRow row);

    // Writes everything queued, then ends the thread. A batch that fails while stopping is not
    // tried again and what is still queued is given up (counted in Lost): each wait on the
    // database is bounded, so Stop returns within a few of those bounds.
    void Stop();

    struct Counts {
        uint64_t reports = 0, sessions = 0;
    };
    // Rows handed in (or refused) that were not stored.
    Counts Lost() const;
    // Rows waiting for their commit.
    Counts Queued();
    // Called on the writer's thread with the rows of each batch given up.
    void OnLost(std::function<void(const Counts&)> onLost) { m_onLost = std::move(onLost); }

private:
    struct Item {
        ReportRow report;
        std::promise<bool> stored;
    };
    void Run();
    // Sets the promises of committed (or failed) batches, so the writer's thread starts its next
    // transaction without first waking every waiting handler one by one.
    void Answer();
    void Hand(std::vector<Item>& items, bool stored);

    Store& m_store;
    std::function<void(const std::string&)> m_log;
    size_t m_maxBatch, m_maxQueued;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_reports;
    std::deque<SessionRow> m_sessions;
    bool m_stopping = false;
    std::function<void(const Counts&)> m_onLost;
    std::atomic<uint64_t> m_lostReports{0}, m_lostSessions{0};
    std::mutex m_answerMutex;
    std::condition_variable m_answerWake;
    std::deque<std::pair<std::vector<Item>, bool>> m_answers;
    bool m_written = false;  // the writer's thread has ended: nothing more comes to answer
    std::thread m_answerer, m_thread;
};

}  // namespace store
