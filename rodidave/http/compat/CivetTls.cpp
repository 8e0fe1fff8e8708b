/*
 * Loads an OpenSSL library that civetweb can use and recognises port lists that need one. The load
 * is tried once, its result is kept for later calls, and the library handle is not closed, so its
 * symbols stay available.
 */
#include "qel/rodidave/http/CivetTls.hpp"

#include <dlfcn.h>

#include <mutex>

namespace qel::rodidave::http::tls {

bool prepare_civetweb_tls()
{
    static std::once_flag once;
    static bool usable = false;
    std::call_once(once, [] {
#ifdef QEL_CIVETWEB_SSL_COMPAT
        // The compatibility library sits next to the library this code is compiled into.
        Dl_info self{};
        if (dladdr(reinterpret_cast<void *>(&prepare_civetweb_tls), &self) != 0 && self.dli_fname != nullptr) {
            std::string path = self.dli_fname;
            const std::size_t slash = path.rfind('/');
            path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" +
                   QEL_CIVETWEB_SSL_COMPAT;
            if (dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) != nullptr) {
                usable = true;
                return;
            }
        }
#endif
        void *ssl = dlopen("libssl.so", RTLD_NOW | RTLD_GLOBAL);
        usable = ssl != nullptr && dlsym(ssl, "SSL_get_peer_certificate") != nullptr;
    });
    return usable;
}

// Checks the last character of each entry: "8080,,8443s" gives "8080" (no match), an empty entry
// that is skipped, then "8443s", which matches. An empty list gives false.
bool has_tls_port(const std::string &ports)
{
    std::size_t start = 0;
    while (start < ports.size()) {
        const std::size_t comma = ports.find(',', start);
        const std::size_t end = comma == std::string::npos ? ports.size() : comma;
        if (end > start && (ports[end - 1] == 's' || ports[end - 1] == 'r')) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

} // namespace qel::rodidave::http::tls
