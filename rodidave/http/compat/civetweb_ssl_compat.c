/* The TLS library as the installed civetweb looks it up. civetweb loads "libssl.so" at run time
 * and wants SSL_get_peer_certificate, which OpenSSL 3 only has as a macro for
 * SSL_get1_peer_certificate: without it civetweb's TLS set-up fails half way and the first
 * handshake calls a null function. This library carries the name civetweb asks for (its soname
 * is "libssl.so"), depends on the real libssl, and adds the missing function; loaded before
 * civetweb starts TLS, it is what civetweb finds, and every other symbol resolves to libssl. */
#include <openssl/ssl.h>

#undef SSL_get_peer_certificate

X509 *SSL_get_peer_certificate(const SSL *ssl);

/* Like the old function, the certificate comes with a reference the caller frees. */
__attribute__((visibility("default"))) X509 *SSL_get_peer_certificate(const SSL *ssl)
{
    return SSL_get1_peer_certificate(ssl);
}
