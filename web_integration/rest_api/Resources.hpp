// What the resource handlers share: the success answer, the load of an element found in a
// request body, the XML lists and the wrapper's status lines.
#ifndef QEL_TAMSEL_REST_RESOURCES_HPP
#define QEL_TAMSEL_REST_RESOURCES_HPP

#include <cstddef>
#include <cstdint>
#include <string>

#include "rest_api/Rest.hpp"

namespace qel::tamsel::rest {

// An answer of content type "application/dds-web+xml" (no body when `body` is null).
void send_success(Connection &connection, std::uint16_t status, const char *reason, const char *body = nullptr,
                  std::size_t body_length = 0);

// "[Tamsel|DDSWrapper] <text>" at the local level (the text escaped for the log).
void log_wrapper_status(const std::string &text);

struct ElementLoad {
    const char *tag;          // searched anywhere in the body; the element starts there
    std::string parent;       // full name of the parent element ("" for the root)
    const char *failure;      // exception text of a missing tag or a refused load
    const char *missing_tag;  // detail logged when the tag is missing
    const char *function;
};

// Loads the element that starts at the tag (through the wrapper, which checks the deny list);
// INVALID_INPUT with the failure text when the tag is missing or the load is refused. Returns the
// loaded element's full name.
std::string load_element_from_body(const StringBuffer &body, const ElementLoad &load);

// Answers 200 with the XML list of a group of loaded elements.
void list_elements(Connection &connection, int kind, const char *group, const char *child, const char *parent,
                   const char *reason, const char *what);

} // namespace qel::tamsel::rest

#endif
