/*
 * Supplies the reason phrase for a status code, the current time as an HTTP date header value, and
 * base64 encoding of a byte string. The three are independent and keep no state between calls
 * other than the constant text table. Failures are mostly absorbed with a fallback value.
 */
#include "qel/rodidave/http/Http.hpp"

#include <ctime>
#include <unordered_map>

namespace qel::rodidave::http {

HttpException::~HttpException() = default;

// The reference points into a static object, so it stays valid after the call. A code outside the
// table gives an empty string, not an error.
const std::string &status_code_to_string(StatusCode code)
{
    static const std::unordered_map<StatusCode, std::string> TEXTS = {
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {204, "No Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Moved Temporarily"},
        {304, "Not Modified"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Not Allowed"},
        {408, "Request Timeout"},
        {413, "Payload Too Large"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
    };
    static const std::string EMPTY;
    const auto found = TEXTS.find(code);
    return found != TEXTS.end() ? found->second : EMPTY;
}

std::string HttpSettings::get_current_date()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills the caller's own buffer, so concurrent threads do not overwrite each other's
    // result.
    if (now == static_cast<std::time_t>(-1) || gmtime_r(&now, &utc) == nullptr) {
        return "Thu, 01 Jan 1970 00:00:00 GMT";
    }
    char text[64];
    const std::size_t n = std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &utc);
    if (n == 0) {
        throw ServiceException("get_current_date", QEL_LOG_ANY_s, "Error in std::strftime");
    }
    return std::string(text, n);
}

std::string base64_encode(const std::string &text)
{
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(text.size() * 2);
    std::size_t i = 0;
    // Writing the test as i + 2 keeps it right for texts shorter than three bytes, where size() -
    // 2 would wrap around.
    for (; i + 2 < text.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(text[i]) << 16) |
                           (static_cast<unsigned char>(text[i + 1]) << 8) | static_cast<unsigned char>(text[i + 2]);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    // One or two bytes are left over: "M" (77) gives indices 19 and 16, so "TQ", padded to "TQ==".
    const std::size_t rest = text.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(text[i]) << 16;
        if (rest == 2) {
            v |= static_cast<unsigned char>(text[i + 1]) << 8;
        }
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        if (rest == 2) {
            out += ALPHABET[(v >> 6) & 63];
        }
        while (out.size() % 4 != 0) {
            out += '=';
        }
    }
    out.shrink_to_fit();
    return out;
}


}  // namespace qel::rodidave::http
