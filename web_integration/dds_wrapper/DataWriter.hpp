// Writing client samples to DDS data writers: the write parameters, the writer and sample of one
// request, XML and JSON sample bodies with optional source timestamps, and dispose and unregister
// of the instance a body's key names.
#ifndef QEL_TAMSEL_DATA_WRITER_HPP
#define QEL_TAMSEL_DATA_WRITER_HPP

#include <memory>
#include <string>

#include "rest_api/EntityName.hpp"
#include "utils/Export.hpp"
#include "utils/StringBuffer.hpp"
#include "vesk/cpp/dds.hpp"
#include "vesk/types/print.h"

struct _json_value;
typedef struct _json_value json_value;

namespace rapidxml {
template <class Ch> class xml_node;
}

namespace qel::tamsel::wrapper {

class TAMSEL_API WriteProperties {
public:
    // From a media type (case ignored, parameters after ';' ignored): the XML types give
    // DDS_XML_PRINT_FORMAT, the JSON types DDS_JSON_PRINT_FORMAT; anything else is
    // INVALID_INPUT "Invalid Content-Type format".
    void set_sample_format(const std::string &media_type);

    DDS_PrintFormatKind sample_format = DDS_XML_PRINT_FORMAT;
};

// The writer and the sample of one request. The writer stays owned by its publisher; the sample
// is the calling thread's cached one (not owned) or a sample of its own.
struct TAMSEL_API WriteResources {
    std::shared_ptr<DDSDataWriter> writer;
    std::shared_ptr<DDS_DynamicData> sample;
};

class TAMSEL_API DataWriter {
public:
    enum InstanceOperation { DISPOSE_INSTANCE = 0, UNREGISTER_INSTANCE = 1 };

    // The writer named by the entity name (five names) and a sample of its type.
    static WriteResources lookup_write_resources(const EntityName &name);

    // Parses the body in the properties' format and writes every sample in it, one by one (a
    // failure stops the sequence; the samples before it stay written).
    static void write(const EntityName &name, const StringBuffer &body, const WriteProperties &properties);
    static void write(const EntityName &name, WriteResources &resources, const rapidxml::xml_node<char> *root,
                      const WriteProperties &properties);
    static void write(WriteResources &resources, const json_value *root);

    // Disposes or unregisters the instance whose key the body gives.
    static void dispose_or_unregister_instance(const EntityName &name, const StringBuffer &body,
                                               InstanceOperation operation, const WriteProperties &properties);
};

} // namespace qel::tamsel::wrapper

#endif
