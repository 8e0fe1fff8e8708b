// Feeds JSON and XML sample bodies through the web integration service's transformer into a
// dynamic-data sample of a type with every kind of member a body can address: numbers of each
// width, boolean, characters, strings, enumerations, nested structures, sequences, arrays and a
// union. Input: byte 0 chooses the form (even JSON, odd XML); the rest is the body.
#include <json-parser/json.h>
#include <rapidxml/rapidxml.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dds_wrapper/DynamicDataTransformer.hpp"
#include "utils/Exception.hpp"
#include "utils/JsonDocument.hpp"
#include "vesk/core/log.h"
#include "vesk/cpp/config_logger.hpp"
#include "vesk/cpp/dds.hpp"
#include "vesk/xml/xml_types.h"

namespace {

using qel::tamsel::Exception;
using qel::tamsel::json_document;
using qel::tamsel::wrapper::DynamicDataTransformer;

// Schema that each input is loaded against; the struct looked up in Setup must keep the name All.
// GREEN sets its value while RED and BLUE leave theirs to the parser, and Choice has cases for 1
// and 2 only, so other discriminators select no member. useq differs from seq only in its maximum
// length, -1 instead of 8.
const char *const TYPES = R"(<dds><types>
  <enum name="Color"><enumerator name="RED"/><enumerator name="GREEN" value="5"/><enumerator name="BLUE"/></enum>
  <struct name="Inner"><member name="v" type="int32"/><member name="name" type="string" stringMaxLength="8"/></struct>
  <union name="Choice"><discriminator type="int32"/>
    <case><caseDiscriminator value="1"/><member name="a" type="int32"/></case>
    <case><caseDiscriminator value="2"/><member name="b" type="string" stringMaxLength="16"/></case>
  </union>
  <struct name="All">
    <member name="b" type="boolean"/>
    <member name="o" type="byte"/>
    <member name="c" type="char8"/>
    <member name="wc" type="wchar"/>
    <member name="s" type="int16"/>
    <member name="us" type="uint16"/>
    <member name="l" type="int32"/>
    <member name="ul" type="uint32"/>
    <member name="ll" type="int64"/>
    <member name="ull" type="uint64"/>
    <member name="f" type="float32"/>
    <member name="d" type="float64"/>
    <member name="ld" type="float128"/>
    <member name="e" type="nonBasic" nonBasicTypeName="Color"/>
    <member name="str" type="string" stringMaxLength="32"/>
    <member name="wstr" type="wstring" stringMaxLength="16"/>
    <member name="inner" type="nonBasic" nonBasicTypeName="Inner"/>
    <member name="seq" type="int32" sequenceMaxLength="8"/>
    <member name="useq" type="int32" sequenceMaxLength="-1"/>
    <member name="arr" type="int16" arrayDimensions="3"/>
    <member name="inners" type="nonBasic" nonBasicTypeName="Inner" sequenceMaxLength="4"/>
    <member name="strs" type="string" stringMaxLength="8" sequenceMaxLength="4"/>
    <member name="choice" type="nonBasic" nonBasicTypeName="Choice"/>
  </struct>
</types></dds>)";

struct Setup {
    Setup()
    {
        // Rejected bodies are the normal case here, so log output would otherwise pile up run
        // after run.
        VESKConfigLogger::get_instance()->set_verbosity_by_service(QEL_LOG_SERVICE_KIND_WEB_INTEGRATION, 0);
        VESKConfigLogger::get_instance()->set_verbosity(0);
        parser = DDS_XMLParser_new();
        root = DDS_XMLParser_parse_string_array(parser, nullptr, &TYPES, 1, nullptr, 0, nullptr);
        type = root != nullptr ? DDS_XMLParser_lookup_type_code(root, "All") : nullptr;
        // A null root also ends here, because the lookup is skipped and type stays null. Stopping
        // at once keeps a broken schema from passing as a run that finds nothing.
        if (type == nullptr) {
            __builtin_trap();
        }
    }
    // Nothing releases these three: the one Setup is static, and each later input still creates
    // its sample from type.
    DDS_XMLParser *parser = nullptr;
    DDS_XMLObject *root = nullptr;
    DDS_TypeCode *type = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static Setup setup;
    // Without this check, size - 1 would wrap around for empty input. One byte is enough and gives
    // an empty body.
    if (size < 1) {
        return 0;
    }
    // The copy adds the terminator that the raw input lacks. parse_xml gets no length, so a zero
    // byte inside the input ends the XML text early, while the JSON calls receive the full size.
    const std::string body(reinterpret_cast<const char *>(data) + 1, size - 1);
    // A fresh sample per input keeps members set by one body from influencing the next, so a
    // failure can be repeated from its input alone.
    DDS_DynamicData *sample = DDS_DynamicData_new(setup.type, nullptr);
    try {
        // For example, a first byte of '0' (48) selects JSON and '1' (49) selects XML.
        if (data[0] % 2 == 0) {
            // The depth check works on the raw text, so it can refuse a body before the parser and
            // the node walk descend into it.
            DynamicDataTransformer::check_json_depth(body.c_str(), body.size());
            json_document document;
            document.parse(body.c_str(), body.size());
            DynamicDataTransformer::parse_json_node(*sample, document.root(), nullptr, 0, DDS_TK_STRUCT);
        } else {
            rapidxml::xml_document<> document;
            // rapidxml nodes point into the text they were parsed from, so this storage has to
            // stay alive and unchanged until parse_xml_node returns.
            std::vector<char> storage;
            DynamicDataTransformer::parse_xml(document, storage, body.c_str());
            DynamicDataTransformer::parse_xml_node(*sample, document.first_node(), DDS_TK_STRUCT);
        }
    } catch (const Exception &) {
    } catch (const rapidxml::parse_error &) {
    }
    // Reached after success and after either caught refusal, so the sample is freed on both paths.
    // Any other exception type escapes and ends the run.
    DDS_DynamicData_delete(sample);
    return 0;
}
