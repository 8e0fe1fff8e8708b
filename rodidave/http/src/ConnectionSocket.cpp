#include "ConnectionSocket.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <civetweb.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "HttpLog.hpp"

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

// ---- the socket in civetweb's record of the connection
//
// civetweb keeps what it knows of a connection in a record its header does not show: the request
// and response records (which the header does show, and whose address mg_get_request_info gives),
// then the context the connection belongs to, the domain, the TLS session and the connected
// socket: its descriptor, then its local and remote addresses. The descriptor is read from there.
// Nothing is taken on trust: the context pointer must be where it is expected (the record then has
// the layout read here), the address after a candidate descriptor must carry the connection's
// local port, and the socket the descriptor names must have that local address (getsockname) and
// the request's peer (getpeername); nothing else is done with a descriptor before. A connected TCP
// socket's two addresses are unique, and the connection's socket stays open while its thread
// serves it, so a descriptor that passes is the connection's own and stays so while the caller
// serves it. A record whose socket has lost its peer (reset by the client) gives no socket; when
// no record is found at all, the caller looks the socket up in the kernel's tables.

// The start of civetweb's socket record: the descriptor, then the local address.
struct SocketRecord {
    int descriptor;
    union {
        sockaddr any;
        sockaddr_in v4;
        sockaddr_in6 v6;
    } local;
};

// How far after the context pointer the socket record may start: the domain pointer, a word of
// statistics in some builds and the TLS session come between.
constexpr std::size_t RECORD_WINDOW = 8 * sizeof(void *);

// Where the socket record was found last, from the request record's address; -1: not yet.
std::atomic<std::ptrdiff_t> record_offset{-1};
std::atomic<std::uint64_t> found_in_record{0};
std::atomic<std::uint64_t> found_in_tables{0};
std::atomic<bool> record_warned{false};

// What a candidate socket record holds.
constexpr int NOT_A_RECORD = -1;  // not the socket record of this connection
constexpr int SOCKET_GONE = -2;   // the connection's socket record, but its peer has gone

// Whether two socket addresses are the same (family, port, address).
bool same_address(const sockaddr_storage &a, const sockaddr_storage &b)
{
    if (a.ss_family != b.ss_family) {
        return false;
    }
    if (a.ss_family == AF_INET) {
        const auto &x = reinterpret_cast<const sockaddr_in &>(a);
        const auto &y = reinterpret_cast<const sockaddr_in &>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto &x = reinterpret_cast<const sockaddr_in6 &>(a);
        const auto &y = reinterpret_cast<const sockaddr_in6 &>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof(x.sin6_addr)) == 0;
    }
    return false;
}

// The descriptor of the socket record at `at` when it is the connection's socket; NOT_A_RECORD or
// SOCKET_GONE otherwise.
int socket_at(const unsigned char *at, const mg_request_info *info)
{
    SocketRecord record;
    std::memcpy(&record, at, sizeof(record));
    sockaddr_storage recorded{};
    if (record.descriptor < 0) {
        return NOT_A_RECORD;
    }
    if (record.local.any.sa_family == AF_INET) {
        std::memcpy(&recorded, &record.local.v4, sizeof(record.local.v4));
    } else if (record.local.any.sa_family == AF_INET6) {
        std::memcpy(&recorded, &record.local.v6, sizeof(record.local.v6));
    } else {
        return NOT_A_RECORD;
    }
    int local_port = 0;
    std::string local_text, local_plain;
    if (!describe(recorded, local_port, local_text, local_plain) || local_port != info->server_port) {
        return NOT_A_RECORD;
    }
    // The socket named must have the recorded local address...
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof(local), peer_size = sizeof(peer);
    if (getsockname(record.descriptor, reinterpret_cast<sockaddr *>(&local), &local_size) != 0 ||
        !same_address(local, recorded)) {
        return NOT_A_RECORD;
    }
    // ...and the request's peer; a connection reset meanwhile has none left.
    int peer_port = 0;
    std::string peer_text, peer_plain;
    if (getpeername(record.descriptor, reinterpret_cast<sockaddr *>(&peer), &peer_size) != 0 ||
        !describe(peer, peer_port, peer_text, peer_plain)) {
        return SOCKET_GONE;
    }
    const std::string remote = info->remote_addr;
    if (peer_port != info->remote_port || (peer_text != remote && peer_plain != remote)) {
        return SOCKET_GONE;
    }
    return record.descriptor;
}

// The connection's socket from civetweb's record: its descriptor, SOCKET_GONE when the record was
// found but its peer has gone, NOT_A_RECORD when the record is not laid out as expected.
int socket_of_record(const mg_connection *connection, const mg_request_info *info)
{
    const mg_context *context = mg_get_context(connection);
    if (context == nullptr) {
        return NOT_A_RECORD;
    }
    const auto *base = reinterpret_cast<const unsigned char *>(info);
    constexpr std::size_t ALIGN = alignof(void *);
    const std::size_t context_at = (sizeof(mg_request_info) + sizeof(mg_response_info) + ALIGN - 1) / ALIGN * ALIGN;
    const void *stored = nullptr;
    std::memcpy(&stored, base + context_at, sizeof(stored));
    if (stored != context) {
        return NOT_A_RECORD;
    }
    const std::ptrdiff_t known = record_offset.load(std::memory_order_relaxed);
    if (known >= 0) {
        const int socket = socket_at(base + known, info);
        if (socket != NOT_A_RECORD) {
            return socket;
        }
    }
    for (std::size_t at = context_at + sizeof(void *); at <= context_at + RECORD_WINDOW; at += alignof(int)) {
        const int socket = socket_at(base + at, info);
        if (socket != NOT_A_RECORD) {
            record_offset.store(static_cast<std::ptrdiff_t>(at), std::memory_order_relaxed);
            return socket;
        }
    }
    return NOT_A_RECORD;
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
    const int found = socket_of_record(connection, info);
    if (found != NOT_A_RECORD) {
        found_in_record.fetch_add(1, std::memory_order_relaxed);
        return found >= 0 ? found : -1;
    }
    if (!record_warned.exchange(true)) {
        QEL_RODIDAVE_HTTP_LOG(QEL_LOG_BIT_WARN, "connection_socket", QEL_LOG_ANY_FAILURE_s,
                              "civetweb's connection record is not laid out as expected: the socket of a "
                              "connection is looked up in the kernel's socket tables, at a cost that grows with "
                              "the sockets of the host");
    }
    found_in_tables.fetch_add(1, std::memory_order_relaxed);
    return connection_socket_from_tables(connection);
}

int connection_socket_from_tables(const mg_connection *connection)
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

ConnectionSocketCounts connection_socket_counts()
{
    return {found_in_record.load(std::memory_order_relaxed), found_in_tables.load(std::memory_order_relaxed)};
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
