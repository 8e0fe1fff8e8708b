// Helpers shared by the command handlers of remote administration: failure logging and the
// parser's "XML DOM Mutex".
#ifndef VOZUVI_REMOTECONFIG_REMOTE_INTERNAL_H
#define VOZUVI_REMOTECONFIG_REMOTE_INTERNAL_H

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "vozuvi/common/log.h"
#include "vesk/core/log.h"
#include "vesk/core/log_templates.h"
#include "vesk/xml/xmlutils.h"
#include "vozuvi/service/admin_monitoring.h"
#include "vozuvi/service/service_context.h"
#include "vozuvi/service/domain_route.h"
#ifdef OSPREL_WITH_CONFIG
#include "vozuvi/config/cfg_file_objects.h"
#include "vozuvi/config/cfg_file_parser.h"
#endif

namespace vozuvi_remote {

inline void logError(const char *text) { VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, text); }

inline void logError2(const char *a, const char *b)
{
    VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_ss, a, b);
}

inline void logWarning(const char *text) { VOZUVILog_warn(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, text); }

inline bool fail(const char *text)
{
    logError(text);
    return false;
}

// The whole file as text; false (logged) when it cannot be read.
inline bool readWholeFile(const char *path, std::string *text)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream contents;
    if (in) {
        contents << in.rdbuf();
    }
    if (!in || in.bad()) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_ss, "could not read contents of file ", path);
        return false;
    }
    *text = contents.str();
    return true;
}

// The configuration object of an element (its user data), or null.
template <typename T>
T *objectOf(const QELXMLUTILSObject *element)
{
    return element != nullptr ? static_cast<T *>(QELXMLUTILSObject_getUserData(element)) : nullptr;
}

inline bool tagIs(const QELXMLUTILSObject *element, const char *tag)
{
    const char *name = element != nullptr ? QELXMLUTILSObject_getTagName(element) : nullptr;
    return name != nullptr && std::strcmp(name, tag) == 0;
}

// Tells the monitoring provider that an entity's monitoring resource changed.
inline void reportUpdate(VOZUVIServiceContext *context, void *handle)
{
    VOZUVIMonitoringProvider *provider = context != nullptr ? context->monitoringProvider : nullptr;
    if (provider != nullptr && provider->updateResource != nullptr && handle != nullptr) {
        provider->updateResource(provider->providerData, handle);
    }
}

#ifdef OSPREL_WITH_CONFIG
inline bool lockDom(VOZUVICfgFileParser *parser)
{
    if (QELOsapiSemaphore_take(parser->domMutex, nullptr) != QEL_OSAPI_SEMAPHORE_STATUS_OK) {
        logError("take XML DOM Mutex");
        logError("lock XML DOM");
        return false;
    }
    return true;
}

inline bool unlockDom(VOZUVICfgFileParser *parser)
{
    if (!QELOsapiSemaphore_give(parser->domMutex)) {
        logError("give XML DOM Mutex");
        logError("unlock XML DOM");
        return false;
    }
    return true;
}

// The running domain route of the nearest domain_route element (with a configuration object) at
// or above `element`, or null; *found tells whether there is such an element.
inline VOZUVIDomainRoute *domainRouteAbove(const QELXMLUTILSObject *element, bool *found)
{
    for (const QELXMLUTILSObject *e = element; e != nullptr; e = QELXMLUTILSObject_getParent(e)) {
        auto *configuration = tagIs(e, "domain_route") ? objectOf<VOZUVICfgFileDomainRoute>(e) : nullptr;
        if (configuration != nullptr) {
            *found = true;
            return VOZUVIDomainRoute_fromConfiguration(configuration);
        }
    }
    *found = false;
    return nullptr;
}
#endif

}  // namespace vozuvi_remote

#endif
