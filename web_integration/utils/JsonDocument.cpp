#include "utils/JsonDocument.hpp"

#include <json-parser/json.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "utils/Exception.hpp"

namespace qel::tamsel {

namespace {

template <typename Match>
json_value *search(json_value *value, const Match &match, int depth)
{
    if (value == nullptr || (value->type != json_object && value->type != json_array)) {
        return nullptr;
    }
    if (depth >= JSON_SEARCH_MAX_DEPTH) {
        throw Exception(INVALID_INPUT, "JSON document nested too deeply",
                        "The JSON document holds more than " + std::to_string(JSON_SEARCH_MAX_DEPTH) +
                            " nested levels",
                        "find_node");
    }
    if (value->type == json_array) {
        for (unsigned int i = 0; i < value->u.array.length; ++i) {
            if (json_value *found = search(value->u.array.values[i], match, depth + 1)) {
                return found;
            }
        }
        return nullptr;
    }
    for (unsigned int i = 0; i < value->u.object.length; ++i) {
        const json_object_entry &entry = value->u.object.values[i];
        if (match(entry.name)) {
            return entry.value;
        }
        if (json_value *found = search(entry.value, match, depth + 1)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

json_document::~json_document()
{
    if (root_ != nullptr) {
        json_value_free(root_);
    }
}

void json_document::parse(const char *text, std::size_t length)
{
    json_settings settings;
    std::memset(&settings, 0, sizeof settings);
    settings.max_memory = JSON_PARSE_MAX_MEMORY;
    char error[json_error_max] = {0};
    json_value *parsed = text != nullptr ? json_parse_ex(&settings, text, length, error) : nullptr;
    if (parsed == nullptr) {
        throw Exception(INVALID_INPUT, "Error parsing JSON request", " Invalid JSON object: ", error, "parse");
    }
    if (root_ != nullptr) {
        json_value_free(root_);
    }
    root_ = parsed;
}

json_value *json_document::find_node(json_value *value, const char *name)
{
    return search(value, [name](const char *member) { return std::strcmp(member, name) == 0; }, 0);
}

namespace websocket {

json_value *find_json_node(json_value *value, const char *name)
{
    return search(value, [name](const char *member) { return strcasecmp(member, name) == 0; }, 0);
}

} // namespace websocket

} // namespace qel::tamsel
