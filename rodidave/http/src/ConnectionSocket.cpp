#include "ConnectionSocket.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <civetweb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#ifdef QEL_HTTP_WITH_OPENSSL
#include <openssl/ssl.h>
#endif

namespace qel::rodidave::http::server {

namespace {

// The port of an address, and its text as civetweb writes a peer's (an IPv4 address carried in
// an IPv6 socket also as plain IPv4).
bool describe(const sockaddr_storage &address, int &port, std::string &text, std::string &plain)
{
    char buffer[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto &a = reinterpret_cast<const sockaddr_in &>(address);
        port = ntohs(a.sin_port);
        inet_ntop(AF_INET, &a.sin_addr, buffer, sizeof(buffer));
        text = plain = buffer;
        return true;
    }
    if (address.ss_family == AF_INET6) {
        const auto &a = reinterpret_cast<const sockaddr_in6 &>(address);
        port = ntohs(a.sin6_port);
        inet_ntop(AF_INET6, &a.sin6_addr, buffer, sizeof(buffer));
        text = plain = buffer;
        if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
            inet_ntop(AF_INET, reinterpret_cast<const unsigned char *>(&a.sin6_addr) + 12, buffer, sizeof(buffer));
            plain = buffer;
        }
        return true;
    }
    return false;
}

// An address of the kernel's socket tables ("0100007F:1F90": the address's bytes as the host
// reads them in 32-bit words, then the port) as a socket address.
bool table_address(const char *text, sockaddr_storage &address)
{
    const char *colon = std::strchr(text, ':');
    if (colon == nullptr) {
        return false;
    }
    const std::size_t digits = static_cast<std::size_t>(colon - text);
    const unsigned long port = std::strtoul(colon + 1, nullptr, 16);
    unsigned char bytes[16] = {};
    if ((digits != 8 && digits != 32) || port > 0xFFFF) {
        return false;
    }
    for (std::size_t word = 0; word < digits / 8; ++word) {
        const std::string hex(text + 8 * word, 8);
        const auto value = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
        std::memcpy(bytes + 4 * word, &value, sizeof(value));
    }
    address = {};
    if (digits == 8) {
        auto &a = reinterpret_cast<sockaddr_in &>(address);
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        std::memcpy(&a.sin_addr, bytes, 4);
    } else {
        auto &a = reinterpret_cast<sockaddr_in6 &>(address);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        std::memcpy(&a.sin6_addr, bytes, 16);
    }
    return true;
}

// The inodes of the TCP sockets of this network namespace whose local port is `local_port` and
// whose peer is `peer_port` at `peer_address` (as civetweb writes it). Those of other processes
// (a server of the same port on another address, for instance) are among them: the caller keeps
// the one that is a descriptor of this process.
std::vector<unsigned long> socket_inodes(int local_port, int peer_port, const char *peer_address)
{
    const std::string peer_wanted = peer_address != nullptr ? peer_address : "";
    std::vector<unsigned long> inodes;
    for (const char *table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        FILE *file = std::fopen(table, "re");
        if (file == nullptr) {
            continue;
        }
        char line[512];
        // The first line names the columns.
        bool header = true;
        while (std::fgets(line, sizeof(line), file) != nullptr) {
            if (header) {
                header = false;
                continue;
            }
            char local_text[64] = {}, peer_text[64] = {};
            unsigned long inode = 0;
            if (std::sscanf(line, "%*s %63s %63s %*s %*s %*s %*s %*s %*s %lu", local_text, peer_text, &inode) != 3 ||
                inode == 0) {
                continue;
            }
            sockaddr_storage local{}, peer{};
            int local_port_found = 0, peer_port_found = 0;
            std::string local_name, local_plain, peer_name, peer_plain;
            if (!table_address(local_text, local) || !table_address(peer_text, peer) ||
                !describe(local, local_port_found, local_name, local_plain) ||
                !describe(peer, peer_port_found, peer_name, peer_plain)) {
                continue;
            }
            if (local_port_found == local_port && peer_port_found == peer_port &&
                (peer_name == peer_wanted || peer_plain == peer_wanted)) {
                inodes.push_back(inode);
            }
        }
        std::fclose(file);
    }
    return inodes;
}

std::mutex tls_mutex;
std::unordered_map<int, void *> tls_sessions;

#ifdef QEL_HTTP_WITH_OPENSSL
// Runs once per handshake, on the thread making it, before the session carries any request.
int on_client_hello(SSL *ssl, int *, void *)
{
    const int socket = SSL_get_fd(ssl);
    if (socket >= 0) {
        std::lock_guard<std::mutex> lock(tls_mutex);
        tls_sessions[socket] = ssl;
    }
    return SSL_CLIENT_HELLO_SUCCESS;
}
#endif

}  // namespace

int connection_socket(const mg_connection *connection)
{
    const mg_request_info *info = connection != nullptr ? mg_get_request_info(connection) : nullptr;
    if (info == nullptr) {
        return -1;
    }
    // The socket is named by the kernel's socket tables, and its descriptor by the links of
    // /proc/self/fd: no descriptor of another thread is touched (they open and close theirs
    // meanwhile, and a number read here could name another file by the time it is used).
    const std::vector<unsigned long> inodes = socket_inodes(info->server_port, info->remote_port, info->remote_addr);
    if (inodes.empty()) {
        return -1;
    }
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int found = -1;
    while (const dirent *entry = readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') {
            continue;
        }
        char link[64] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        unsigned long inode = 0;
        char bracket = '\0';
        if (readlink(path.c_str(), link, sizeof(link) - 1) > 0 &&
            std::sscanf(link, "socket:[%lu%c", &inode, &bracket) == 2 && bracket == ']' &&
            std::find(inodes.begin(), inodes.end(), inode) != inodes.end()) {
            found = static_cast<int>(fd);
            break;
        }
    }
    closedir(dir);
    return found;
}

void *connection_tls_session(int socket)
{
    std::lock_guard<std::mutex> lock(tls_mutex);
    auto found = tls_sessions.find(socket);
    return found != tls_sessions.end() ? found->second : nullptr;
}

int remember_tls_sessions(void *ssl_context, void *)
{
#ifdef QEL_HTTP_WITH_OPENSSL
    if (ssl_context != nullptr) {
        SSL_CTX_set_client_hello_cb(static_cast<SSL_CTX *>(ssl_context), &on_client_hello, nullptr);
    }
#else
    (void)ssl_context;
#endif
    return 0;
}

}  // namespace qel::rodidave::http::server
