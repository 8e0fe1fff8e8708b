// Client text into typed samples: fills a dynamic-data sample from a parsed JSON value or a
// parsed XML element, member by member. Nested structures, unions, sequences and arrays are
// bound and walked; leaf values are converted to the member's kind with checked conversions (a
// value that does not fit the member, or text that is not wholly a number for a numeric member,
// is refused rather than truncated).
#ifndef QEL_TAMSEL_DYNAMIC_DATA_TRANSFORMER_HPP
#define QEL_TAMSEL_DYNAMIC_DATA_TRANSFORMER_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "utils/Export.hpp"
#include "vesk/types/dynamicdata.h"

struct _json_value;
typedef struct _json_value json_value;

namespace rapidxml {
template <class Ch> class xml_node;
template <class Ch> class xml_document;
}

namespace qel::tamsel::wrapper {

// Deepest nesting of objects, arrays or elements accepted in a sample body.
constexpr int SAMPLE_MAX_DEPTH = 64;

class TAMSEL_API DynamicDataTransformer {
public:
    // Fills the sample (kind structure and no name: the sample itself), or its member named
    // `member_name` (or, without a name, the element `member_id`, 1-based), from the value;
    // `kind` is the kind of the value's target. JSON null leaves the target unchanged.
    static void parse_json_node(DDS_DynamicData &sample, const json_value *value, const char *member_name,
                                DDS_DynamicDataMemberId member_id, DDS_TCKind kind);
    // Fills the sample's members from the element's child elements ("item" children address
    // collection elements by position, except inside a union).
    static void parse_xml_node(DDS_DynamicData &sample, const rapidxml::xml_node<char> *node, DDS_TCKind kind);

    // Converts the text to the member's kind and sets it.
    static void set_dynamic_data_member(DDS_DynamicData &sample, DDS_TCKind kind, const char *member_name,
                                        DDS_DynamicDataMemberId member_id, const char *text);
    // Already converted values: the value must fit the member's kind.
    static void set_dynamic_data_member(DDS_DynamicData &sample, DDS_TCKind kind, const char *member_name,
                                        DDS_DynamicDataMemberId member_id, std::int64_t value);
    static void set_dynamic_data_member(DDS_DynamicData &sample, DDS_TCKind kind, const char *member_name,
                                        DDS_DynamicDataMemberId member_id, double value);
    static void set_wstring(DDS_DynamicData &sample, const char *member_name, DDS_DynamicDataMemberId member_id,
                            const char *utf8);

    // INVALID_INPUT "Invalid data sample" when JSON or XML text nests objects, arrays or
    // elements deeper than SAMPLE_MAX_DEPTH (checked before a recursive parser sees the text).
    static void check_json_depth(const char *text, std::size_t length);
    static void check_xml_depth(const char *text, std::size_t length);

    // Parses the XML text of a body or message into the document, in place in `storage` (a
    // terminated copy of the text, which the document's names and values point into): the
    // nesting check first, then the parser, which also refuses a closing tag that does not match
    // its opening tag. A malformed text throws rapidxml::parse_error with the parser's message.
    static void parse_xml(rapidxml::xml_document<char> &document, std::vector<char> &storage, const char *text);
};

} // namespace qel::tamsel::wrapper

#endif
