/*
 * Turns an XML or JSON request body into DDS samples and writes them, or disposes or unregisters
 * the instance the body describes. A request first resolves the entity name to a writer and one
 * DynamicData object of the topic's type, then parses the body, and for each sample resets that
 * object, fills it and passes it to the writer. With the per-thread cache on, later requests of
 * the same thread for the same writer reuse the object, so a fill must not start without a reset.
 * Failures leave as Exception.
 */
#include "dds_wrapper/DataWriter.hpp"

#include <json-parser/json.h>
#include <rapidxml/rapidxml.hpp>
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "dds_wrapper/DynamicDataTransformer.hpp"
#include "dds_wrapper/Dumrak.hpp"
#include "rest_api/Resources.hpp"
#include "utils/JsonDocument.hpp"
#include "utils/MediaType.hpp"
#include "vesk/core/string_util.h"

namespace qel::tamsel::wrapper {

namespace {

constexpr const char *INVALID_SAMPLE = "Invalid data sample";
constexpr const char *INVALID_TIMESTAMP = "Invalid source timestamp";
constexpr const char *NO_ELEMENT = " The body holds no element";

// A null relative name becomes an empty string, so the log lines can be joined without a check.
std::string relative_name(const EntityName &name)
{
    const char *relative = name.to_entity_relative_full_name(ENTITY_LEVEL_0);
    return relative != nullptr ? relative : "";
}

// Used for log text only. JSON is the one value tested, so any other format is labelled as XML.
const char *media_type(const WriteProperties &properties)
{
    return properties.sample_format == DDS_JSON_PRINT_FORMAT ? "application/dds-web+json" : "application/dds-web+xml";
}

// Throws instead of returning null, so callers use the result unchecked. The pointer is borrowed
// from resources.
DDSDynamicDataWriter *narrow(const WriteResources &resources, const char *function)
{
    DDSDynamicDataWriter *writer = DDSDynamicDataWriter::narrow(resources.writer.get());
    if (writer == nullptr) {
        throw Exception(DDS_ERROR, "Could not narrow dynamic datawriter", function);
    }
    return writer;
}

// Every fill starts from the type's defaults, so that nothing of an earlier request (of this
// thread, through the cached sample) reaches the next one.
DDS_DynamicData &fresh_sample(WriteResources &resources)
{
    if (DDS_DynamicData_clear_all_members(resources.sample.get()) != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not reset dynamic data sample", "fresh_sample");
    }
    return *resources.sample;
}

// A null timestamp selects the plain write, where the middleware stamps the sample itself.
// DDS_HANDLE_NIL makes the writer find the instance from the key fields in the sample.
void write_sample(DDSDynamicDataWriter *writer, const DDS_DynamicData &sample, const DDS_Time_t *timestamp,
                  const char *function)
{
    const DDS_ReturnCode_t result = timestamp != nullptr
                                        ? writer->write_w_timestamp(sample, DDS_HANDLE_NIL, *timestamp)
                                        : writer->write(sample, DDS_HANDLE_NIL);
    if (result != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Error writing sample", function);
    }
}

// The caller owns both document and text, because rapidxml nodes point into the parsed characters
// instead of copying them. Both have to outlive the last use of a node.
void parse_xml(rapidxml::xml_document<char> &document, std::vector<char> &text, const StringBuffer &body,
               const char *function)
{
    try {
        DynamicDataTransformer::parse_xml(document, text, body.c_str());
    } catch (const rapidxml::parse_error &e) {
        throw Exception(INVALID_INPUT, "Error parsing XML request", " Invalid XML object: ", e.what(), function);
    }
}

// The depth check runs on the raw text, so a body nested too deeply is refused before a tree is
// built for it. The length ends at the first null character.
void parse_json(json_document &document, const StringBuffer &body)
{
    const std::size_t length = std::strlen(body.c_str());
    DynamicDataTransformer::check_json_depth(body.c_str(), length);
    document.parse(body.c_str(), length);
}

// Null passes through, so lookups can be chained: without a source_timestamp element, the searches
// for sec and nanosec give null too and one check at the end is enough.
const rapidxml::xml_node<char> *child(const rapidxml::xml_node<char> *node, const char *name)
{
    return node != nullptr ? node->first_node(name) : nullptr;
}

// The source timestamp of an XML "write_sample_info" element.
DDS_Time_t xml_timestamp(const rapidxml::xml_node<char> *info, const char *function)
{
    const rapidxml::xml_node<char> *stamp = child(info, "source_timestamp");
    const rapidxml::xml_node<char> *sec = child(stamp, "sec");
    const rapidxml::xml_node<char> *nanosec = child(stamp, "nanosec");
    DDS_LongLong s = 0;
    DDS_UnsignedLongLong ns = 0;
    // The tests run left to right, so the values are read only when both elements exist. Parsing
    // into 64 bits lets a number too large for the field be seen instead of cut: 4294967296
    // nanoseconds is above 0xFFFFFFFF and is refused. The search for a minus sign is needed
    // because C's strtoull accepts one and wraps the value, so that -18446744073709551615 would
    // come out as 1.
    if (sec == nullptr || nanosec == nullptr || !QELOsapiUtility_strtoll(sec->value(), &s) ||
        !QELOsapiUtility_strtoull(nanosec->value(), &ns) || s < std::numeric_limits<std::int32_t>::min() ||
        s > std::numeric_limits<std::int32_t>::max() || ns > 0xFFFFFFFFull ||
        std::strchr(nanosec->value(), '-') != nullptr) {
        throw Exception(INVALID_INPUT, INVALID_TIMESTAMP, function);
    }
    return DDS_Time_t{static_cast<DDS_Long>(s), static_cast<DDS_UnsignedLong>(ns)};
}

// The first member named `name` (case ignored) of an object, else the first found depth-first
// in each member or item in turn.
const json_value *find_member(const json_value *value, const char *name)
{
    if (value == nullptr) {
        return nullptr;
    }
    if (value->type == json_object) {
        // All direct members are compared before any is searched inside, so a direct match wins
        // over an earlier nested one: looking for "data" in {"a":{"data":1},"data":2} gives 2.
        for (unsigned int i = 0; i < value->u.object.length; ++i) {
            if (strcasecmp(value->u.object.values[i].name, name) == 0) {
                return value->u.object.values[i].value;
            }
        }
        for (unsigned int i = 0; i < value->u.object.length; ++i) {
            if (const json_value *found = websocket::find_json_node(value->u.object.values[i].value, name)) {
                return found;
            }
        }
    } else if (value->type == json_array) {
        for (unsigned int i = 0; i < value->u.array.length; ++i) {
            if (const json_value *found = websocket::find_json_node(value->u.array.values[i], name)) {
                return found;
            }
        }
    }
    return nullptr;
}

// Null counts as no aggregate, so the result of a failed lookup can be passed straight in.
bool is_aggregate(const json_value *value)
{
    return value != nullptr && (value->type == json_object || value->type == json_array);
}

// Needs a value for which is_aggregate is true: anything but an object is read through the array
// part of the union.
unsigned int aggregate_length(const json_value *value)
{
    return value->type == json_object ? value->u.object.length : value->u.array.length;
}

// The source timestamp inside a JSON sample element; false when it has none.
bool json_timestamp(const json_value *element, DDS_Time_t &time, const char *function)
{
    const json_value *stamp = find_member(element, "source_timestamp");
    if (stamp == nullptr) {
        // Having no timestamp is a valid case: time stays untouched and the caller writes without
        // one. A timestamp that is present but malformed throws below.
        return false;
    }
    if (!is_aggregate(stamp) || aggregate_length(stamp) == 0) {
        throw Exception(INVALID_INPUT, INVALID_TIMESTAMP, function);
    }
    const json_value *sec = find_member(stamp, "sec");
    const json_value *nanosec = find_member(stamp, "nanosec");
    // Only whole JSON numbers pass; 1.0 or "1" has another type and is refused. The range is
    // checked on the 64-bit values, so the casts below cannot change them.
    if (sec == nullptr || nanosec == nullptr || sec->type != json_integer || nanosec->type != json_integer ||
        sec->u.integer < std::numeric_limits<std::int32_t>::min() ||
        sec->u.integer > std::numeric_limits<std::int32_t>::max() || nanosec->u.integer < 0 ||
        nanosec->u.integer > 0xFFFFFFFFll) {
        throw Exception(INVALID_INPUT, INVALID_TIMESTAMP, function);
    }
    time = DDS_Time_t{static_cast<DDS_Long>(sec->u.integer), static_cast<DDS_UnsignedLong>(nanosec->u.integer)};
    return true;
}

} // namespace

// The accepted types return from the switch, so the throw is reached only for OTHER, and
// sample_format then keeps its former value.
void WriteProperties::set_sample_format(const std::string &media_type)
{
    switch (media_format(media_type.c_str())) {
    case MediaFormat::XML: sample_format = DDS_XML_PRINT_FORMAT; return;
    case MediaFormat::JSON: sample_format = DDS_JSON_PRINT_FORMAT; return;
    case MediaFormat::OTHER: break;
    }
    throw Exception(INVALID_INPUT, "Invalid Content-Type format",
                    " Invalid 'Content-Type header'; 'application/dds-web+xml' and 'application/dds-web+json' are "
                    "the only valid content types for this operation.",
                    "set_sample_format");
}

// Walks from participant to writer, topic, type name and type code, each step needing the one
// before. A writer that is not found is the client's error (INVALID_INPUT); the later failures are
// reported as DDS_ERROR.
WriteResources DataWriter::lookup_write_resources(const EntityName &name)
{
    constexpr const char *function = "lookup_write_resources";
    const char *relative = nullptr;
    DDSDomainParticipant *participant = Dumrak::endpoint_participant(name, relative, function);
    WriteResources resources;
    resources.writer.reset(participant->lookup_datawriter_by_name(relative),
                           null_deleter());
    if (resources.writer == nullptr) {
        throw Exception(INVALID_INPUT, "Could not retrieve datawriter", function);
    }
    DDSTopic *topic = resources.writer->get_topic();
    if (topic == nullptr) {
        throw Exception(DDS_ERROR, "Could not get topic from datawriter", function);
    }
    const char *type_name = topic->get_type_name();
    if (type_name == nullptr) {
        throw Exception(DDS_ERROR, "Could not get type name from topic associated to datawriter", function);
    }
    const DDS_TypeCode *type = participant->get_typecode(type_name);
    if (type == nullptr) {
        throw Exception(DDS_ERROR, "Could not get typecode", function);
    }
    // The state belongs to the calling thread, so its map is used without a lock. Null means there
    // is no cache, and the request makes a sample of its own.
    if (DataWriterStatePerWorker *state = Dumrak::get_datawriter_state_per_worker()) {
        auto found = state->samples.find(resources.writer.get());
        if (found != state->samples.end() && DDS_DynamicData_get_type(found->second) != type &&
            !DDS_TypeCode_equal(DDS_DynamicData_get_type(found->second), type, nullptr)) {
            // The writer this sample was made for is gone and another took its address.
            DDS_DynamicData_delete(found->second);
            // Deleting and erasing belong together: the state's destructor deletes each sample
            // still in the map, so an entry left here would be deleted twice.
            state->samples.erase(found);
            found = state->samples.end();
        }
        // Reached on the first use of a writer and also after a stale entry was dropped above.
        if (found == state->samples.end()) {
            DDS_DynamicData *sample = DDS_DynamicData_new(type, &DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE);
            if (sample == nullptr) {
                throw Exception(DDS_ERROR, "Could not create dynamic data sample", function);
            }
            found = state->samples.emplace(resources.writer.get(), sample).first;
        }
        // The map stays the owner. A deleting pointer would free the sample at the end of the
        // request while the map still lists it for the next one.
        resources.sample.reset(found->second, null_deleter());
    } else {
        DDS_DynamicData *sample = DDS_DynamicData_new(type, &DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE);
        if (sample == nullptr) {
            throw Exception(DDS_ERROR, "Could not create dynamic data sample", function);
        }
        resources.sample.reset(sample, &DDS_DynamicData_delete);
    }
    return resources;
}

void DataWriter::write(const EntityName &name, const StringBuffer &body, const WriteProperties &properties)
{
    constexpr const char *function = "write";
    WriteResources resources = lookup_write_resources(name);
    // Called only for its check: a writer of the wrong kind fails before the body is parsed. The
    // overloads narrow again for their own use.
    narrow(resources, function);
    if (properties.sample_format == DDS_XML_PRINT_FORMAT) {
        std::vector<char> text;
        auto document = std::make_unique<rapidxml::xml_document<char>>();  // 64 KiB pool: not on the stack
        parse_xml(*document, text, body, function);
        // A body without an element gives a null first node, which the overload reports.
        write(name, resources, document->first_node(), properties);
    } else if (properties.sample_format == DDS_JSON_PRINT_FORMAT) {
        json_document document;
        parse_json(document, body);
        write(resources, document.root());
    } else {
        throw Exception(INVALID_INPUT, "Invalid sample format",
                        " Invalid 'sampleFormat'; 'xml' and 'json' are the only valid values.", function);
    }
}

// Accepts two shapes: a write_sample_seq root with sample children, or a lone data root. A
// sequence without sample children writes nothing and raises no error.
void DataWriter::write(const EntityName &name, WriteResources &resources, const rapidxml::xml_node<char> *root,
                       const WriteProperties &properties)
{
    constexpr const char *function = "write";
    DDSDynamicDataWriter *writer = narrow(resources, function);
    if (root == nullptr) {
        throw Exception(INVALID_INPUT, INVALID_SAMPLE, NO_ELEMENT, function);
    }
    const rapidxml::xml_node<char> *sample = nullptr;
    if (std::strcmp(root->name(), "write_sample_seq") == 0) {
        sample = root->first_node("sample");
    } else if (std::strcmp(root->name(), "data") == 0) {
        // The data root enters the loop as if it were a sample. In a document with a single root
        // it has no sibling, so the loop runs once.
        sample = root;
    } else {
        throw Exception(INVALID_INPUT, INVALID_SAMPLE,
                        std::string(" The root element <") + root->name() +
                            "> is neither <data> nor <write_sample_seq>",
                        function);
    }
    const std::string writer_name = relative_name(name);
    for (; sample != nullptr; sample = sample->next_sibling("sample")) {
        const rapidxml::xml_node<char> *data = sample->first_node("data");
        const rapidxml::xml_node<char> *info = sample->first_node("write_sample_info");
        // Without an inner data element the element itself holds the member values, and its
        // write_sample_info is looked for among the siblings that follow, not inside it.
        if (data == nullptr) {
            data = sample;
            info = sample->next_sibling("write_sample_info");
        }
        DDS_DynamicData &filled = fresh_sample(resources);
        DynamicDataTransformer::parse_xml_node(filled, data, DDS_TK_STRUCT);
        rest::log_wrapper_status(writer_name + ": Transformed sample in '" + media_type(properties) +
                                 "' format into DynamicData.");
        // The info element is optional, but once present it must hold a complete timestamp, since
        // xml_timestamp throws when sec or nanosec is missing. It is read before the write, so a
        // bad one keeps this sample from being sent.
        if (info == nullptr) {
            write_sample(writer, filled, nullptr, function);
        } else {
            const DDS_Time_t stamp = xml_timestamp(info, function);
            write_sample(writer, filled, &stamp, function);
        }
        rest::log_wrapper_status("'" + writer_name + "': Sent DynamicData sample.");
    }
}

// The name of the first member is not checked, only its type, and members after it are ignored.
void DataWriter::write(WriteResources &resources, const json_value *root)
{
    constexpr const char *function = "write";
    DDSDynamicDataWriter *writer = narrow(resources, function);
    if (root == nullptr || root->type != json_object || root->u.object.length == 0) {
        throw Exception(INVALID_INPUT, INVALID_SAMPLE, " The body is not an object whose first member holds the samples",
                        function);
    }
    // The first member holds the sample, or the array of samples: a bare sample's first member
    // is one of its own, such as the key.
    const json_value *content = root->u.object.values[0].value;
    if (content == nullptr || (content->type != json_array && content->type != json_object)) {
        throw Exception(INVALID_INPUT, INVALID_SAMPLE,
                        std::string(" The first member \"") + root->u.object.values[0].name +
                            "\" holds neither a sample object nor an array of {data, write_sample_info}",
                        function);
    }
    // An object is one bare sample, with no data or write_sample_info around its fields, so it
    // carries no timestamp: {"sample":{"id":7}} writes one sample whose id is 7.
    if (content->type == json_object) {
        DDS_DynamicData &filled = fresh_sample(resources);
        DynamicDataTransformer::parse_json_node(filled, content, nullptr, 0, DDS_TK_STRUCT);
        write_sample(writer, filled, nullptr, function);
        return;
    }
    for (unsigned int i = 0; i < content->u.array.length; ++i) {
        const json_value *element = content->u.array.values[i];
        // An element such as {} or 5 gives null here and is refused as malformed. Elements before
        // it have been written by then, as each is handled to the end before the next is looked
        // at.
        const json_value *data = is_aggregate(element) && aggregate_length(element) > 0
                                     ? find_member(element, "data")
                                     : nullptr;
        if (data == nullptr) {
            throw Exception(MALFORMED_MESSAGE, " Malformed message", function);
        }
        DDS_DynamicData &filled = fresh_sample(resources);
        DynamicDataTransformer::parse_json_node(filled, data, nullptr, 0, DDS_TK_STRUCT);
        DDS_Time_t stamp{};
        const bool stamped = json_timestamp(element, stamp, function);
        // The flag decides, not the value of stamp, so an explicit timestamp of 0 seconds and 0
        // nanoseconds is still passed on.
        write_sample(writer, filled, stamped ? &stamp : nullptr, function);
    }
}

// The root of the body is the sample itself: no sequence or data wrapper is unwrapped here, and
// one call handles one instance. Fields the body leaves out keep the type's defaults.
void DataWriter::dispose_or_unregister_instance(const EntityName &name, const StringBuffer &body,
                                                InstanceOperation operation, const WriteProperties &properties)
{
    constexpr const char *function = "dispose_or_unregister_instance";
    WriteResources resources = lookup_write_resources(name);
    DDSDynamicDataWriter *writer = narrow(resources, function);
    DDS_DynamicData &filled = fresh_sample(resources);
    if (properties.sample_format == DDS_XML_PRINT_FORMAT) {
        std::vector<char> text;
        auto document = std::make_unique<rapidxml::xml_document<char>>();
        parse_xml(*document, text, body, function);
        if (document->first_node() == nullptr) {
            throw Exception(INVALID_INPUT, INVALID_SAMPLE, NO_ELEMENT, function);
        }
        DynamicDataTransformer::parse_xml_node(filled, document->first_node(), DDS_TK_STRUCT);
    } else {
        // Any format other than XML is parsed as JSON here, whereas write refuses a format it does
        // not know.
        json_document document;
        parse_json(document, body);
        DynamicDataTransformer::parse_json_node(filled, document.root(), nullptr, 0, DDS_TK_STRUCT);
    }
    // With DDS_HANDLE_NIL the middleware finds the instance through the key fields in filled.
    // Unregistering says that this writer will no longer update the instance; disposing declares
    // the instance itself deleted.
    if (operation == UNREGISTER_INSTANCE) {
        if (writer->unregister_instance(filled, DDS_HANDLE_NIL) != DDS_RETCODE_OK) {
            throw Exception(DDS_ERROR, "Could not unregister instance", function);
        }
    } else if (writer->dispose(filled, DDS_HANDLE_NIL) != DDS_RETCODE_OK) {
        throw Exception(DDS_ERROR, "Could not dispose instance", function);
    }
}

} // namespace qel::tamsel::wrapper
