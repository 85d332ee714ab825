// What the loopback servers of the tests (the fixture server and the forward proxy) do alike with
// their sockets: a listener on 127.0.0.1, an accept loop that a wake pipe ends, and the open
// connections, one thread each, joined as they finish and all shut down and joined at the stop.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <memory>
#include <thread>

namespace fixture {

// Listens on 127.0.0.1:port (0: an ephemeral port), never on another address. The listening
// descriptor with `bound` set to its port, or -1.
int ListenOnLoopback(int port, int& bound);

// Waits for the next connection on `listener`; false when `wake` turned readable first or
// polling failed.
bool WaitToAccept(int listener, int wake, int& fd);

// Accepts connections on `listener` until `wake` turns readable or polling fails; each accepted
// descriptor goes to `accepted(fd)`, which takes it over and returns false to end the loop.
template <typename Accepted>
void AcceptUntilWoken(int listener, int wake, Accepted accepted) {
    int fd = -1;
    while (WaitToAccept(listener, wake, fd)) {
        if (!accepted(fd)) return;
    }
}

// One connection and the thread that serves it; the thread sets `done` as its last step.
struct ServedConnection {
    std::thread thread;
    std::atomic<bool> done{false};
    int fd = -1;
};

// The open connections of a server. Start and ShutDownAll are called under the server's lock.
template <typename Connection>
class Connections {
public:
    // Joins and closes the connections that have finished, so threads do not pile up, then
    // serves `connection` on a thread of its own.
    template <typename Serve>
    void Start(const std::shared_ptr<Connection>& connection, Serve serve) {
        for (auto it = m_open.begin(); it != m_open.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                close((*it)->fd);
                it = m_open.erase(it);
            } else {
                ++it;
            }
        }
        connection->thread = std::thread(serve);
        m_open.push_back(connection);
    }
    // Takes every open connection, each shut down so that its thread ends soon.
    std::list<std::shared_ptr<Connection>> ShutDownAll() {
        std::list<std::shared_ptr<Connection>> taken;
        taken.swap(m_open);
        for (auto& connection : taken) shutdown(connection->fd, SHUT_RDWR);
        return taken;
    }
    // Joins and closes what ShutDownAll took; outside the server's lock.
    static void JoinAndClose(std::list<std::shared_ptr<Connection>>& taken) {
        for (auto& connection : taken) {
            if (connection->thread.joinable()) connection->thread.join();
            close(connection->fd);
        }
    }

private:
    std::list<std::shared_ptr<Connection>> m_open;
};

}  // namespace fixture
