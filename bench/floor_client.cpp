// stub-floor: the least a download can do, as the benchmark's floor. One HTTP/1.1 GET over a plain
// socket, the body written to a file in 256 KiB pieces; no library, no progress, no resume.
//
//   stub-floor http://127.0.0.1:PORT/PATH OUTPUT     (exit 0 when the whole body of a 200 arrived)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kPiece = 256 * 1024;

bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Fills `buffer` from the socket until it is full or the peer closes; the bytes read.
size_t ReadPiece(int fd, char* buffer, size_t size) {
    size_t filled = 0;
    while (filled < size) {
        const ssize_t n = read(fd, buffer + filled, size - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    return filled;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string prefix = "http://127.0.0.1:";
    if (argc != 3 || std::strncmp(argv[1], prefix.c_str(), prefix.size()) != 0) {
        std::fprintf(stderr, "usage: stub-floor http://127.0.0.1:PORT/PATH OUTPUT\n");
        return 2;
    }
    const std::string rest = argv[1] + prefix.size();
    const size_t slash = rest.find('/');
    const int port = std::atoi(rest.substr(0, slash).c_str());
    const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);

    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock < 0 || connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 1;
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    if (!WriteAll(sock, request.data(), request.size())) return 1;

    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return 1;
    std::vector<char> buffer(kPiece);
    size_t filled = ReadPiece(sock, buffer.data(), buffer.size());
    const std::string head(buffer.data(), filled);
    const size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos || head.compare(0, 12, "HTTP/1.1 200") != 0) return 1;
    long long expected = -1;
    const size_t length = head.find("\r\nContent-Length:");
    if (length != std::string::npos && length < end) expected = std::atoll(head.c_str() + length + 17);

    long long received = static_cast<long long>(filled - (end + 4));
    if (!WriteAll(out, buffer.data() + end + 4, filled - (end + 4))) return 1;
    while ((filled = ReadPiece(sock, buffer.data(), buffer.size())) > 0) {
        if (!WriteAll(out, buffer.data(), filled)) return 1;
        received += static_cast<long long>(filled);
    }
    close(sock);
    if (close(out) != 0) return 1;
    return expected < 0 || received == expected ? 0 : 1;
}
