// The socket under a civetweb connection, for a handler that takes the connection over (a
// websocket session read and written by this layer rather than by civetweb).
#ifndef QEL_RODIDAVE_HTTP_CONNECTION_SOCKET_HPP
#define QEL_RODIDAVE_HTTP_CONNECTION_SOCKET_HPP

#include <cstdint>

#include "qel/rodidave/export.hpp"

struct mg_connection;

namespace qel::rodidave::http::server {

// The descriptor of the connection's socket, read from civetweb's record of the connection and
// used only once the socket it names has the connection's local port and peer; when the record is
// not laid out as expected (another civetweb), looked up in the kernel's socket tables instead
// (logged once). Either way no descriptor is acted on that may be another thread's, and a
// descriptor returned stays the connection's while its thread serves it. -1 when none is found.
// Call it on the thread serving the connection.
QEL_RODIDAVE_API int connection_socket(const mg_connection *connection);

// The same socket looked up in the kernel's socket tables (its local port and peer) and the links
// of /proc/self/fd: correct whatever civetweb's layout, at a cost that grows with the TCP sockets
// of the network namespace and the descriptors of the process.
QEL_RODIDAVE_API int connection_socket_from_tables(const mg_connection *connection);

// How many look-ups connection_socket made in civetweb's record, and how many in the tables.
struct ConnectionSocketCounts {
    std::uint64_t from_record = 0;
    std::uint64_t from_tables = 0;
};
QEL_RODIDAVE_API ConnectionSocketCounts connection_socket_counts();

// The TLS session (an OpenSSL SSL*) over that socket, remembered when its handshake began on a
// server whose TLS context this layer prepared; null when none is known.
void *connection_tls_session(int socket);

// Prepares a TLS context civetweb made so that its sessions are remembered (civetweb's init_ssl
// callback; returns 0: civetweb goes on with its own set-up).
int remember_tls_sessions(void *ssl_context, void *user_data);

}  // namespace qel::rodidave::http::server

#endif
