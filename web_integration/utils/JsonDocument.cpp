/*
 * Parses JSON text into a tree of values and searches that tree for a member by name. The parser
 * takes its memory through callbacks from an arena, which hands out pieces of larger blocks and
 * frees them all together. The document owns both arena and root, so nodes found by a search are
 * valid only until the next successful parse or the document's end. Both searches share one
 * recursive walk and differ only in how they compare names.
 */
#include "utils/JsonDocument.hpp"

#include <json-parser/json.h>
#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "utils/Exception.hpp"

namespace qel::tamsel {

namespace {

template <typename Match>
json_value *search(json_value *value, const Match &match, int depth)
{
    // Scalars return before the depth check, so only containers count: those at depths 0 to 63 are
    // walked, one at depth 64 throws.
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
        // A member is tested before its contents, and those before its next sibling: in
        // {"a":{"body":1},"body":2} a search for "body" finds 1.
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

// ---- Arena ----

struct json_document::Arena::Block {
    Block *previous;
    // The block's bytes follow.
};

json_document::Arena::~Arena()
{
    while (blocks_ != nullptr) {
        Block *previous = blocks_->previous;
        std::free(blocks_);
        blocks_ = previous;
    }
}

void *json_document::Arena::allocate(std::size_t size)
{
    constexpr std::size_t ALIGN = alignof(std::max_align_t);
    // Rounding up keeps every returned pointer aligned: with an ALIGN of 16, a size of 20 becomes
    // 32.
    size = (size + ALIGN - 1) / ALIGN * ALIGN;
    if (size > left_) {
        // Blocks double from 4 KiB up to 1 MiB; a larger value gets a block of its own size.
        const std::size_t shift = block_count_ < 8 ? block_count_ : 8;
        // The first block has 4096 bytes and the fourth 4096 << 3 = 32768. What was left in the
        // old block is not used again.
        const std::size_t room = std::max(size, std::size_t{4096} << shift);
        const std::size_t header = (sizeof(Block) + ALIGN - 1) / ALIGN * ALIGN;
        auto *block = static_cast<Block *>(std::malloc(header + room));
        if (block == nullptr) {
            // The arena is still unchanged here; the parser gives up on null, and parse() reports
            // that as INVALID_INPUT.
            return nullptr;
        }
        block->previous = blocks_;
        blocks_ = block;
        ++block_count_;
        next_ = reinterpret_cast<char *>(block) + header;
        left_ = room;
    }
    void *p = next_;
    next_ += size;
    left_ -= size;
    return p;
}

void json_document::Arena::swap(Arena &other) noexcept
{
    // All four fields must move together, since next_ and left_ describe the newest block in
    // blocks_.
    std::swap(blocks_, other.blocks_);
    std::swap(next_, other.next_);
    std::swap(left_, other.left_);
    std::swap(block_count_, other.block_count_);
}

namespace {

void *arena_allocate(std::size_t size, int zero, void *user_data)
{
    void *p = static_cast<json_document::Arena *>(user_data)->allocate(size);
    if (p != nullptr && zero != 0) {
        // Memory from malloc is not cleared, so a request for zeroed memory is met here.
        std::memset(p, 0, size);
    }
    return p;
}

// The parser's values go with the arena.
void arena_free(void *, void *) {}

} // namespace

// ---- Document ----

json_document::~json_document() = default;

void json_document::parse(const char *text, std::size_t length)
{
    // A new arena: on failure the previous document stays as it was.
    Arena arena;
    json_settings settings;
    std::memset(&settings, 0, sizeof settings);
    settings.max_memory = JSON_PARSE_MAX_MEMORY;
    settings.mem_alloc = &arena_allocate;
    settings.mem_free = &arena_free;
    settings.user_data = &arena;
    char error[json_error_max] = {0};
    json_value *parsed = text != nullptr ? json_parse_ex(&settings, text, length, error) : nullptr;
    if (parsed == nullptr) {
        throw Exception(INVALID_INPUT, "Error parsing JSON request", " Invalid JSON object: ", error, "parse");
    }
    // The values stay at their addresses, as only block ownership changes hands. The local arena
    // now holds the previous document's blocks and frees them on return.
    arena_.swap(arena);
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
