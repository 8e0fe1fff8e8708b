// A parsed JSON document (json-parser) and the searches for a member by name.
#ifndef QEL_TAMSEL_JSON_DOCUMENT_HPP
#define QEL_TAMSEL_JSON_DOCUMENT_HPP

#include <cstddef>

#include "utils/Export.hpp"

struct _json_value;
typedef struct _json_value json_value;

namespace qel::tamsel {

// Deepest nesting of objects and arrays a search walks through; deeper documents are refused
// with INVALID_INPUT rather than searched without end.
constexpr int JSON_SEARCH_MAX_DEPTH = 64;
// Most memory the parser may take for one document.
constexpr unsigned long JSON_PARSE_MAX_MEMORY = 64ul * 1024ul * 1024ul;

class TAMSEL_API json_document {
public:
    json_document() = default;
    ~json_document();
    json_document(const json_document &) = delete;
    json_document &operator=(const json_document &) = delete;

    // Parses `length` bytes of text; INVALID_INPUT "Error parsing JSON request" when it is not
    // JSON (or needs more than JSON_PARSE_MAX_MEMORY). Replaces any previous document.
    void parse(const char *text, std::size_t length);
    json_value *root() const { return root_; }

    // Depth-first search for the first member named exactly `name` (the members of a member come
    // before the next member); null when there is none.
    static json_value *find_node(json_value *value, const char *name = "body");

    // The memory of a parsed document: the parser's values are cut from a few blocks that go
    // with the document, instead of one allocation and one free per value.
    class Arena {
    public:
        Arena() = default;
        ~Arena();
        Arena(const Arena &) = delete;
        Arena &operator=(const Arena &) = delete;
        void *allocate(std::size_t size);
        void swap(Arena &other) noexcept;

    private:
        struct Block;
        Block *blocks_ = nullptr;
        char *next_ = nullptr;
        std::size_t left_ = 0;
        std::size_t block_count_ = 0;
    };

private:
    json_value *root_ = nullptr;
    Arena arena_;
};

namespace websocket {
// The same search, names compared without regard to case.
TAMSEL_API json_value *find_json_node(json_value *value, const char *name);
} // namespace websocket

} // namespace qel::tamsel

#endif
