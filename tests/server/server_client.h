// Loopback client helpers shared by the tests that run a stub-server process: one request on a
// new connection, a /metrics series, and the port a server wrote to its log.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace server_client {

struct Reply {
    int status = 0;  // 0: no answer at all
    std::string body;
};

// Sends `bytes` on a new connection and reads one answer (its whole body, or until the server
// closes the connection).
inline Reply Exchange(int port, const std::string& bytes) {
    Reply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return reply;
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may refuse before it read everything
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        answer.append(chunk, static_cast<size_t>(n));
        const size_t head = answer.find("\r\n\r\n");
        const size_t length = answer.find("Content-Length: ");
        if (head != std::string::npos && length != std::string::npos && length < head &&
            answer.size() >= head + 4 + std::stoul(answer.substr(length + 16)))
            break;
    }
    ::close(fd);
    if (answer.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::atoi(answer.c_str() + 9);
    const size_t body = answer.find("\r\n\r\n");
    if (body != std::string::npos) reply.body = answer.substr(body + 4);
    return reply;
}

inline Reply Get(int port, const std::string& target) {
    return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// The value of one /metrics series on `port`, -1 when it is not there.
inline long long MetricValue(int port, const std::string& series) {
    const std::string body = Get(port, "/metrics").body;
    const size_t at = body.find("\n" + series + " ");
    if (at == std::string::npos) return -1;
    return std::atoll(body.c_str() + at + series.size() + 2);
}

// The port of the first "listening on 127.0.0.1:" line in a server's log, 0 before there is one.
inline int ListeningPort(const std::string& log) {
    const std::string line = "listening on 127.0.0.1:";
    const size_t at = log.find(line);
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + line.size());
}

}  // namespace server_client
