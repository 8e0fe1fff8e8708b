// Fuzz target: any text loaded as a routing configuration, and the value readers on any text,
// give a result or a clear failure, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vesk/core/log.h"
#include "vozuvi/config/cfg_file_parser.h"
#include "vozuvi/config/xml_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialized = [] {
        VESK_Config_Logger *logger = VESK_Config_Logger_get_instance();
        VESK_Config_Logger_set_verbosity(logger, QEL_LOG_VERBOSITY_SILENT);
        VESK_Config_Logger_set_verbosity_by_service(logger, QEL_LOG_SERVICE_KIND_ROUTING, QEL_LOG_VERBOSITY_SILENT);
        return VOZUVICfgFileParser_initializeGlobals() != 0;
    }();
    if (!initialized || size == 0) {
        return 0;
    }
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);

    DDS_Long number = 0;
    VOZUVIXmlInt_getValueFromString(text.c_str(), nullptr, &number);
    DDS_UnsignedLong mask = 0;
    VOZUVIXmlUtils_getThreadSettingsKindMaskElement(&mask, text.c_str());

    VOZUVICfgFileParserProperty property = VOZUVICfgFileParserProperty_INITIALIZER;
    property.enforce_xsd_validation = (data[0] & 1) != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
    property.skip_default_files = DDS_BOOLEAN_TRUE;
    VOZUVICfgFileParser *parser = VOZUVICfgFileParser_newWithParams(&property, VOZUVI_SERVICE_KIND_ROUTING_SERVICE, ".");
    if (parser == nullptr) {
        return 0;
    }
    const char *strings[] = {text.c_str()};
    if (VOZUVICfgFileParser_loadString(parser, strings, 1) && (data[0] & 2) != 0) {
        // A second load of the same text merges into the first.
        VOZUVICfgFileParser_loadString(parser, strings, 1);
    }
    VOZUVICfgFileParser_loadService(parser, "rs");
    VOZUVICfgFileParser_delete(parser);
    return 0;
}
