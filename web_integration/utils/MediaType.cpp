/*
 * Maps a content type to a body format by trimming a copy of the value and comparing it, case
 * ignored, with a fixed table. For example, " Text/XML ; charset=utf-8" is reduced to "Text/XML"
 * and gives XML.
 */
#include "utils/MediaType.hpp"

#include <strings.h>

#include <algorithm>
#include <string>

namespace qel::tamsel {

namespace {

constexpr struct {
    const char *type;
    MediaFormat format;
} MEDIA_TYPES[] = {
    {"application/dds-web+xml", MediaFormat::XML},   {"application/tamsel+xml", MediaFormat::XML},
    {"application/xml", MediaFormat::XML},           {"text/xml", MediaFormat::XML},
    {"application/dds-web+json", MediaFormat::JSON}, {"application/tamsel+json", MediaFormat::JSON},
    {"application/json", MediaFormat::JSON},
};

bool blank(char c) { return c == ' ' || c == '\t'; }

} // namespace

MediaFormat media_format(const char *content_type)
{
    if (content_type == nullptr) {
        return MediaFormat::OTHER;
    }
    std::string type = content_type;
    // Without a ';' find returns npos, which erase would reject with an exception; the minimum
    // makes it the end of the string, where nothing is erased.
    type.erase(std::min(type.find(';'), type.size()));
    while (!type.empty() && blank(type.back())) {
        type.pop_back();
    }
    std::size_t start = 0;
    while (start < type.size() && blank(type[start])) {
        ++start;
    }
    for (const auto &known : MEDIA_TYPES) {
        if (strcasecmp(type.c_str() + start, known.type) == 0) {
            return known.format;
        }
    }
    return MediaFormat::OTHER;
}

} // namespace qel::tamsel
