#include "ConnectionSocket.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <civetweb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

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
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int found = -1;
    while (const dirent *entry = readdir(dir)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) {
            continue;
        }
        struct stat st {};
        if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            continue;
        }
        sockaddr_storage local{}, peer{};
        socklen_t local_size = sizeof(local), peer_size = sizeof(peer);
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&local), &local_size) != 0 ||
            getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&peer), &peer_size) != 0) {
            continue;
        }
        int local_port = 0, peer_port = 0;
        std::string local_text, local_plain, peer_text, peer_plain;
        if (!describe(local, local_port, local_text, local_plain) || !describe(peer, peer_port, peer_text, peer_plain)) {
            continue;
        }
        if (local_port == info->server_port && peer_port == info->remote_port &&
            (peer_text == info->remote_addr || peer_plain == info->remote_addr)) {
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
