// Fuzz target: resource-identifier parsing must never crash, and a parsed identifier's text form
// must parse back to the same identifier.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vesk/apputils/resource_identifier.h"
#include "vesk/core/log.h"

// Feeds arbitrary bytes to the resource-identifier parser and aborts if an accepted identifier has
// no text form, or if that text does not parse back to an equal identifier. Rejected input is not
// a finding and only runs the clean-up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Runs once per process, since rejected inputs are logged and would flood the output.
    static bool silenced = [] {
        VESK_Config_Logger_set_verbosity(VESK_Config_Logger_get_instance(), QEL_LOG_VERBOSITY_SILENT);
        return true;
    }();
    (void)silenced;
    // The copy supplies the terminator that c_str() needs; the parser sees nothing after an
    // embedded zero byte.
    std::string text(reinterpret_cast<const char *>(data), size);
    RODIDAVEResourceIdentifier id = RODIDAVE_RESOURCE_IDENTIFIER_INITIALIZER;
    if (RODIDAVEResourceIdentifier_parse_formatted_identifier(&id, text.c_str(), "routing_services")) {
        const char *canonical = RODIDAVEResourceIdentifier_to_string(&id);
        RODIDAVEResourceIdentifier again = RODIDAVE_RESOURCE_IDENTIFIER_INITIALIZER;
        if (canonical == nullptr ||
            !RODIDAVEResourceIdentifier_parse_formatted_identifier(&again, canonical, nullptr) ||
            !RODIDAVEResourceIdentifier_equals(&id, &again)) {
            abort();
        }
        // Results are ignored here: these calls only have to survive any identifier the parser
        // accepts.
        RODIDAVEResourceIdentifier_get_fully_qualified_name(&id);
        RODIDAVEResourceIdentifier_get_fully_qualified_kind(&id);
        RODIDAVEResourceIdentifier parent = RODIDAVE_RESOURCE_IDENTIFIER_INITIALIZER;
        RODIDAVEResourceIdentifier_to_parent_id(&id, &parent);
        RODIDAVEResourceIdentifier_finalize(&parent);
        RODIDAVEResourceIdentifier_finalize(&again);
    }
    RODIDAVEResourceIdentifier_finalize(&id);
    return 0;
}
