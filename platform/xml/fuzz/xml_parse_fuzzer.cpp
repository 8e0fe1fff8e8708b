// Fuzz target: any input to the document parser, the QoS-profile parser and the saver must give
// a result or a clean refusal, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vesk/types/sequence.h"
#include "vesk/xml/qos_profile.h"

// Feeds one input to two parsers in turn. The document parser's result is saved back to text and
// freed; the profile parser's result is walked two levels deep, asking for writer QoS under each
// name found there. Both read a C string, so input after a zero byte is not seen.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    QELXMLUTILSObject *doc = QELXMLUTILSParser_parseString(text.c_str(), "fuzz");
    if (doc != nullptr) {
        char *saved = QELXMLUTILSObject_toString(doc);
        DDS_String_free(saved);
        QELXMLUTILSParser_freeDom(doc);
    }
    // Static, so one parser serves all inputs of the process; each tree is freed before returning.
    static DDS_XMLParser *parser = DDS_XMLParser_new();
    const char *pieces[] = {text.c_str()};
    DDS_XMLObject *root = DDS_XMLParser_parse_string_array(parser, nullptr, pieces, 1, nullptr, 0, nullptr);
    if (root != nullptr) {
        // Shared by all lookups of one input and finalized once after the walk.
        DDS_DataWriterQos qos = DDS_DataWriterQos_INITIALIZER;
        for (DDS_XMLObject *lib = DDS_XMLObject_get_first_child(root); lib != nullptr;
             lib = DDS_XMLObject_get_next_sibling(lib)) {
            for (DDS_XMLObject *p = DDS_XMLObject_get_first_child(lib); p != nullptr; p = DDS_XMLObject_get_next_sibling(p)) {
                DDS_XMLQosProfile_get_datawriter_qos(root, DDS_XMLObject_get_fully_qualified_name(p), "T", &qos);
            }
        }
        DDS_DataWriterQos_finalize(&qos);
        DDS_XMLParser_free_dom(parser, root);
    }
    return 0;
}
