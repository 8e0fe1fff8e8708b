// Process-wide state of the routing engine: the set-up reference count, product information,
// the type provider and the resource-format switch of the logging activity context.
#include <cstring>

#include "vesk/core/string_util.h"
#include "vesk/core/thread.h"
#include "vozuvi/common/log.h"
#include "vozuvi/service/service.h"

#if defined(OSPREL_WITH_CONFIG)
#include "vozuvi/config/cfg_file_parser.h"
#include "vozuvi/config/cfg_file_routes.h"
#include "vozuvi/config/xml_values.h"
#else
#include "vesk/xml/xmlutils.h"
#endif

extern "C" {

namespace {

// Changed under the global OS lock by the initialise and finalise functions below. At 0 the XML
// globals are not set up; at 2, two initialise calls still expect their matching finalise.
DDS_Long g_globalsCount = 0;
QEL_RoutingServiceTypeProviderFunction g_typeProvider = nullptr;
DDS_Long g_resourceFormatKind = 0;

const VOZUVIProductInfo kDefaultProductInfo = {
    {"osprel", "qelrssh", "QEL Razadur Evuruza", "routing service", "QEL_Routing_Service"},
    "routing_service",
    "../../../xml/QEL_ROUTING_SERVICE.xml",
    "../../resource/xml/QEL_ROUTING_SERVICE.xml",
    "USER_ROUTING_SERVICE.xml",
    {
        "QEL::RoutingService::Administration::CommandRequest",
        "qel/routing_service/administration/command_request",
        "QEL::RoutingService::Administration::CommandResponse",
        "qel/routing_service/administration/command_response",
        "QEL::RoutingService::Monitoring::RouteStatusSet",
        "qel/routing_service/monitoring/route_status_set",
        "QEL::RoutingService::Monitoring::DomainRouteStatusSet",
        "qel/routing_service/monitoring/domain_route_status_set",
        "QEL::RoutingService::Monitoring::AutoRouteStatusSet",
        "qel/routing_service/monitoring/auto_route_status_set",
        "QEL::RoutingService::Monitoring::RoutingServiceStatusSet",
        "qel/routing_service/monitoring/routing_service_status_set",
        "QEL::RoutingService::Monitoring::SessionStatusSet",
        "qel/routing_service/monitoring/session_status_set",
        "QEL::RoutingService::Monitoring::RouteData",
        "qel/routing_service/monitoring/route_data",
        "QEL::RoutingService::Monitoring::DomainRouteData",
        "qel/routing_service/monitoring/domain_route_data",
        "QEL::RoutingService::Monitoring::AutoRouteData",
        "qel/routing_service/monitoring/auto_route_data",
        "QEL::RoutingService::Monitoring::RoutingServiceData",
        "qel/routing_service/monitoring/routing_service_data",
        "QEL::RoutingService::Monitoring::SessionData",
        "qel/routing_service/monitoring/session_data",
    },
};
// The structure holds nothing but string pointers: 5 in the info part, 4 for the name and the file
// paths, and 12 pairs of type and topic name, so 5 + 4 + 24 = 33. Adding a field without raising
// the count stops the build here.
static_assert(sizeof(VOZUVIProductInfo) == VOZUVI_PRODUCT_INFO_FIELD_COUNT * sizeof(const char *),
              "33 product information fields");

// The working copy that set and reset change. Assigning the structure copies pointers and not the
// texts behind them, so a string put in here has to stay alive for as long as it is in use.
VOZUVIProductInfo g_productInfo = kDefaultProductInfo;

// The configuration names DDS participants after the product.
void productInfoChanged()
{
#if defined(OSPREL_WITH_CONFIG)
    // This global holds a pointer of its own, so it has to be set again after each change of
    // g_productInfo, or the configuration would go on using the former name.
    VOZUVIUtils_g_productName = g_productInfo.info.product_name;
#endif
}

// The build decides who sets up XML: the configuration parser, or the XML library directly when
// there is no configuration support. finalizeXmlGlobals has to take the same branch so that the
// matching side is released.
bool initializeXmlGlobals()
{
#if defined(OSPREL_WITH_CONFIG)
    return VOZUVICfgFileParser_initializeGlobals();
#else
    if (!QELXMLUTILSGlobals_initialize()) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "QELXMLUTILSGlobals");
        return false;
    }
    return true;
#endif
}

void finalizeXmlGlobals()
{
#if defined(OSPREL_WITH_CONFIG)
    VOZUVICfgFileParser_finalizeGlobals();
#else
    QELXMLUTILSGlobals_finalize();
#endif
}

}  // namespace

// The call that finds the count at 0 sets up XML; later calls just add to the count. Two calls
// give a count of 2 and one set-up, and then need two finalise calls.
DDS_Boolean VOZUVIService_initializeGlobals(void)
{
    if (QELOsapi_global_lock() != 0) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_MUTEX_TAKE_FAILURE_s, "global");
        return DDS_BOOLEAN_FALSE;
    }
    DDS_Boolean ok = DDS_BOOLEAN_TRUE;
    // With the count above 0 the set-up is not attempted again. That happens once the count has
    // fallen back to 0.
    if (g_globalsCount != 0) {
        ++g_globalsCount;
    } else {
        // A failed first set-up still counts: the creator's finalisation releases it.
        g_globalsCount = 1;
        if (!initializeXmlGlobals()) {
            VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INIT_FAILURE_s, "VOZUVICfgFileParser");
            ok = DDS_BOOLEAN_FALSE;
        }
        // The zero-copy meta-type plug-in needs no registration on this platform.
    }
    if (QELOsapi_global_unlock() != 0) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_MUTEX_GIVE_FAILURE_s, "global");
        return DDS_BOOLEAN_FALSE;
    }
    return ok;
}

// The step from 1 to 0 tears down the XML globals, while 2 to 1 leaves them in place. A surplus
// call at 0 changes nothing and still returns true, so the count cannot become negative.
DDS_Boolean VOZUVIService_finalizeGlobals(void)
{
    if (QELOsapi_global_lock() != 0) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_MUTEX_TAKE_FAILURE_s, "global");
        return DDS_BOOLEAN_FALSE;
    }
    if (g_globalsCount > 0) {
        --g_globalsCount;
        if (g_globalsCount == 0) {
            finalizeXmlGlobals();
        }
    }
    if (QELOsapi_global_unlock() != 0) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_MUTEX_GIVE_FAILURE_s, "global");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

// The result is a snapshot: another thread may change the count as soon as the lock is released.
DDS_Long VOZUVIService_getGlobalsReferenceCount(void)
{
    QELOsapi_global_lock();
    DDS_Long count = g_globalsCount;
    QELOsapi_global_unlock();
    return count;
}

// Hands out the live structure and not a copy, so a pointer taken once also shows what set and
// reset do later.
VOZUVIProductInfo *VOZUVIService_getProductInfo(void) { return &g_productInfo; }

QEL_RoutingServiceTypeProviderFunction VOZUVIService_getTypeProviderFunction(void) { return g_typeProvider; }

DDS_Long VOZUVIServiceAdvlog_getResourceFormatKind(void) { return g_resourceFormatKind; }

// ---- Exported ----

DDS_Boolean QEL_RoutingService_initialize_globalsI(void) { return VOZUVIService_initializeGlobals(); }

DDS_Boolean QEL_RoutingService_finalize_globalsI(void) { return VOZUVIService_finalizeGlobals(); }

DDS_Long QEL_RoutingService_get_globals_reference_countI(void) { return VOZUVIService_getGlobalsReferenceCount(); }

// This exported pair, named without the trailing I, logs a deprecation warning and reports
// success. It touches neither the count nor the XML globals.
DDS_Boolean QEL_RoutingService_initialize_globals(void)
{
    VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &VOZUVI_LOG_GLOBALS_DEPRECATED_s, "QEL_RoutingService_initialize_globals");
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean QEL_RoutingService_finalize_globals(void)
{
    VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &VOZUVI_LOG_GLOBALS_DEPRECATED_s, "QEL_RoutingService_finalize_globals");
    return DDS_BOOLEAN_TRUE;
}

// The function is stored twice, here for the getter and in the configuration code, and both have
// to be set together to stay in agreement.
void QEL_RoutingService_set_type_provider_function(QEL_RoutingServiceTypeProviderFunction fn)
{
    g_typeProvider = fn;
    // Route stream ports ask it while the configuration is read.
    VOZUVICfgFile_setTypeProviderFunction(fn);
}

QEL_RoutingServiceProductInfo *QEL_RoutingService_get_product_info(void) { return &g_productInfo.info; }

// Replaces the info part alone; the file paths and the topic names stay as they are. A null
// argument leaves everything unchanged.
void QEL_RoutingService_set_product_info(const QEL_RoutingServiceProductInfo *info)
{
    if (info != nullptr) {
        g_productInfo.info = *info;
        productInfoChanged();
    }
}

// Restores the whole structure, which is more than set_product_info can change, and then publishes
// the default product name again.
void QEL_RoutingService_reset_product_info(void)
{
    g_productInfo = kDefaultProductInfo;
    productInfoChanged();
}

void VOZUVIServiceAdvlog_setResourceFormatKind(DDS_Long kind) { g_resourceFormatKind = kind; }

// The result is a string literal, so it must not be passed to QEL_RoutingService_free_string.
const char *QEL_RoutingService_get_build_number_string(void)
{
    return "VOZUVI_BUILD_7.7.0.0_20260407T000000Z_QEL_REL";
}

// Frees with the DDS string function, so the argument has to come from the matching DDS string
// allocation.
void QEL_RoutingService_free_string(char *string) { DDS_String_free(string); }

}  // extern "C"
