// The loopback servers' shared socket handling (see connections.h).
#include "fixture_server/connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace fixture {

// Opens the listening socket on loopback and waits for either a connection or the wake descriptor,
// so that an accept loop can block without a timeout and still be ended.
int ListenOnLoopback(int port, int& bound) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only, never another address
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    // getsockname has overwritten `address`, so port 0 yields the port the kernel chose.
    bound = ntohs(address.sin_port);
    return fd;
}

bool WaitToAccept(int listener, int wake, int& fd) {
    for (;;) {
        pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Checked before the listener, so a stop wins over a connection already queued; any event
        // on `wake`, a hangup included, ends the wait.
        if (fds[1].revents != 0) return false;
        if ((fds[0].revents & POLLIN) == 0) continue;
        fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return true;
    }
}

}  // namespace fixture
