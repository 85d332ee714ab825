// The platform layer's locks and events, on whichever backend this build has; the threads are the
// platform's own, joined through events.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/platform.h"

namespace {

constexpr int kHangGuardMs = 20000;  // only ends a broken test; nothing here should come near it

TEST(PlatformEvent, SignalLetsExactlyOneWaitThrough) {
    platform::Event event;
    EXPECT_FALSE(event.Wait(0));
    event.Signal();
    event.Signal();  // signals given while set do not add up
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
    EXPECT_FALSE(event.Wait(20));
}

struct Handshake {
    platform::Event go;
    platform::Event done;
    uintptr_t threadId = 0;
};

TEST(PlatformEvent, WakesAThreadWaitingWithoutLimit) {
    Handshake h;
    ASSERT_TRUE(platform::StartThread(
        [](void* raw) -> unsigned {
            Handshake* shared = static_cast<Handshake*>(raw);
            if (shared->go.Wait(-1)) shared->threadId = platform::CurrentThreadId();
            shared->done.Signal();
            return 0;
        },
        &h));
    h.go.Signal();
    ASSERT_TRUE(h.done.Wait(kHangGuardMs));
    EXPECT_NE(h.threadId, 0u);
    EXPECT_NE(h.threadId, platform::CurrentThreadId());
}

struct Contended {
    platform::Mutex lock;
    platform::Event done;
    int value = 0;
    int seenByThread = -1;
};

TEST(PlatformMutex, HolderMayLockAgainAndOthersWait) {
    Contended c;
    c.lock.Lock();
    c.lock.Lock();  // the holder takes it again without blocking itself
    c.value = 1;
    ASSERT_TRUE(platform::StartThread(
        [](void* raw) -> unsigned {
            Contended* shared = static_cast<Contended*>(raw);
            shared->lock.Lock();
            shared->seenByThread = shared->value;
            shared->lock.Unlock();
            shared->done.Signal();
            return 0;
        },
        &c));
    EXPECT_FALSE(c.done.Wait(100));  // the thread is held at the lock
    c.value = 2;
    c.lock.Unlock();
    EXPECT_FALSE(c.done.Wait(50));  // still held once
    c.lock.Unlock();
    ASSERT_TRUE(c.done.Wait(kHangGuardMs));
    EXPECT_EQ(c.seenByThread, 2);
}

struct Counter {
    platform::Mutex lock;
    platform::Event finished;
    long count = 0;
    int running = 0;
};

TEST(PlatformMutex, KeepsCountsFromManyThreadsExact) {
    constexpr int kThreads = 4;
    constexpr int kIncrements = 20000;
    Counter counter;
    counter.running = kThreads;
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(platform::StartThread(
            [](void* raw) -> unsigned {
                Counter* c = static_cast<Counter*>(raw);
                for (int n = 0; n < kIncrements; ++n) {
                    platform::LockGuard guard(c->lock);
                    ++c->count;
                }
                platform::LockGuard guard(c->lock);
                if (--c->running == 0) c->finished.Signal();
                return 0;
            },
            &counter));
    }
    ASSERT_TRUE(counter.finished.Wait(kHangGuardMs));
    platform::LockGuard guard(counter.lock);
    EXPECT_EQ(counter.count, static_cast<long>(kThreads) * kIncrements);
}

}  // namespace
