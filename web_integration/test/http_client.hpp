// A minimal HTTP/1.1 client over loopback for the REST tests: raw requests (so that hostile
// ones can be sent as they are) and the parsed reply.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <string>

namespace tamsel_test {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string raw;
};

// Sends one raw request to 127.0.0.1:port and reads the reply until the server closes.
inline HttpReply exchange(int port, const std::string &request)
{
    HttpReply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return reply;
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    // Reads until the body that Content-Length announces is complete (the server may keep the
    // connection open for a while after answering), or until the server closes.
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) {
        reply.raw.append(buffer, static_cast<std::size_t>(n));
        const std::size_t head = reply.raw.find("\r\n\r\n");
        const std::size_t field = reply.raw.find("Content-Length: ");
        if (head != std::string::npos && field != std::string::npos && field < head &&
            reply.raw.size() >= head + 4 + std::stoul(reply.raw.substr(field + 16))) {
            break;
        }
    }
    ::close(fd);
    const std::size_t end = reply.raw.find("\r\n\r\n");
    if (end == std::string::npos || reply.raw.compare(0, 5, "HTTP/") != 0) {
        return reply;
    }
    reply.status = std::stoi(reply.raw.substr(9, 3));
    std::size_t line = reply.raw.find("\r\n") + 2;
    while (line < end) {
        const std::size_t next = reply.raw.find("\r\n", line);
        const std::string header = reply.raw.substr(line, next - line);
        const std::size_t colon = header.find(':');
        std::string name = header.substr(0, colon);
        for (char &c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        reply.headers[name] = header.substr(colon + 2);
        line = next + 2;
    }
    reply.body = reply.raw.substr(end + 4);
    return reply;
}

inline std::string request(const std::string &method, const std::string &path, const std::string &extra_headers = "",
                    const std::string *body = nullptr)
{
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra_headers;
    if (body != nullptr) {
        text += "Content-Length: " + std::to_string(body->size()) + "\r\n\r\n" + *body;
    } else {
        text += "\r\n";
    }
    return text;
}

} // namespace tamsel_test
