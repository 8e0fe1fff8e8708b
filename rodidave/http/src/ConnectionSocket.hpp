// The socket under a civetweb connection, for a handler that takes the connection over (a
// websocket session read and written by this layer rather than by civetweb).
#ifndef QEL_RODIDAVE_HTTP_CONNECTION_SOCKET_HPP
#define QEL_RODIDAVE_HTTP_CONNECTION_SOCKET_HPP

struct mg_connection;

namespace qel::rodidave::http::server {

// The descriptor of the connection's socket: the socket whose local port and peer address and
// port are the connection's, found in the kernel's socket tables, and the descriptor that links to
// it in /proc/self/fd. No other descriptor is touched, so that other threads may open and close
// theirs meanwhile. -1 when none is found.
int connection_socket(const mg_connection *connection);

// The TLS session (an OpenSSL SSL*) over that socket, remembered when its handshake began on a
// server whose TLS context this layer prepared; null when none is known.
void *connection_tls_session(int socket);

// Prepares a TLS context civetweb made so that its sessions are remembered (civetweb's init_ssl
// callback; returns 0: civetweb goes on with its own set-up).
int remember_tls_sessions(void *ssl_context, void *user_data);

}  // namespace qel::rodidave::http::server

#endif
