// TLS for the civetweb servers of a process: the one place that makes the installed civetweb able
// to serve TLS, shared by every library that runs a civetweb server.
#ifndef QEL_RODIDAVE_HTTP_CIVET_TLS_HPP
#define QEL_RODIDAVE_HTTP_CIVET_TLS_HPP

#include <string>

namespace qel::rodidave::http::tls {

// Prepares civetweb's TLS once per process and tells whether civetweb can serve TLS now. The
// installed civetweb loads "libssl.so" at run time and wants a function that OpenSSL 3 no longer
// exports; the compatibility library (libqelcivetssl.so, next to the library calling this) carries
// that name and adds the function. It must be loaded before civetweb starts TLS (before
// mg_init_library asks for TLS, or before the first server with a TLS port starts). Without the
// compatibility library, TLS is usable only when the system's libssl has what civetweb wants.
bool prepare_civetweb_tls();

// Whether a comma-separated civetweb port list holds a TLS port ("8443s") or a redirect port
// ("80r", which redirects to a TLS port).
bool has_tls_port(const std::string &ports);

} // namespace qel::rodidave::http::tls

#endif
