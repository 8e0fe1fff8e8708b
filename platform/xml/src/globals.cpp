// Library globals: libxml2/libxslt set-up, named text resources and the entity loader that serves
// them to schema and stylesheet includes.
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlschemastypes.h>
#include <libxml/xpathInternals.h>
#include <libxslt/extensions.h>
#include <libxslt/xslt.h>

#include "dom_internal.h"
#include "log.h"
#include "vesk/xml/resources.h"

namespace qelxml {

namespace {

std::mutex g_mutex;
std::map<std::string, std::string> *g_resources = nullptr; // guarded by g_mutex
int g_refcount = 0;
xmlExternalEntityLoader g_default_loader = nullptr;

bool is_network_url(const char *url) {
    static const char *const schemes[] = {"http://", "https://", "ftp://"};
    for (const char *s : schemes) {
        if (strncasecmp(url, s, std::strlen(s)) == 0) {
            return true;
        }
    }
    return false;
}

// Serves registered resources; refuses network locations; anything else goes to the default
// loader (local files of stylesheets and schemas loaded from files).
xmlParserInputPtr load_entity(const char *url, const char *id, xmlParserCtxtPtr ctxt) {
    if (url != nullptr) {
        const std::string *text = find_resource(url);
        if (text != nullptr) {
            xmlParserInputPtr input = xmlNewStringInputStream(ctxt, reinterpret_cast<const xmlChar *>(text->c_str()));
            if (input != nullptr) {
                input->filename = reinterpret_cast<char *>(xmlStrdup(reinterpret_cast<const xmlChar *>(url)));
            }
            return input;
        }
        if (is_network_url(url)) {
            QELXML_LOG_ERROR("refused to load \"%s\": network access is disabled", url);
            return nullptr;
        }
    }
    return g_default_loader != nullptr ? g_default_loader(url, id, ctxt) : nullptr;
}

} // namespace

const std::string *find_resource(const char *url) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_resources == nullptr || url == nullptr) {
        return nullptr;
    }
    std::string u(url);
    if (u.compare(0, 7, "file://") == 0) {
        u.erase(0, 7);
    }
    auto exact = g_resources->find(u);
    if (exact != g_resources->end()) {
        return &exact->second;
    }
    // A location that ends with "/<name>" (a relative include resolved against a base).
    for (const auto &entry : *g_resources) {
        const std::string &name = entry.first;
        if (u.size() > name.size() && u.compare(u.size() - name.size(), name.size(), name) == 0 &&
            u[u.size() - name.size() - 1] == '/') {
            return &entry.second;
        }
    }
    return nullptr;
}

namespace {

// saxon:systemId(): the file of the context node as this library records it. For an element
// merged into a document from another file that is the other file (EXSLT's own answers the
// document's URL, the first file's), so a stylesheet can name the file of each node it
// translates.
void saxon_system_id(xmlXPathParserContextPtr ctxt, int nargs) {
    if (nargs != 0) {
        xmlXPathSetArityError(ctxt);
        return;
    }
    const xmlNode *node = ctxt->context != nullptr ? ctxt->context->node : nullptr;
    valuePush(ctxt, xmlXPathNewString(reinterpret_cast<const xmlChar *>(file_of(node))));
}

} // namespace

void ensure_library_initialized() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // Set up once here: libxml2 initialises the schema types lazily without a lock.
        xmlSchemaInitTypes();
        xsltInit();
        exsltRegisterAll();
        xsltRegisterExtModuleFunction(reinterpret_cast<const xmlChar *>("systemId"),
                                      reinterpret_cast<const xmlChar *>("http://icl.com/saxon"), saxon_system_id);
        g_default_loader = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(load_entity);
        // No network access for anything libxml2 loads on its own.
        xmlLoadExtDtdDefaultValue = 0;
        xmlSubstituteEntitiesDefault(0);
    });
}

} // namespace qelxml

using namespace qelxml;

extern "C" DDS_Boolean QELXMLUTILSGlobals_initialize(void) {
    ensure_library_initialized();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_refcount++ == 0 && g_resources == nullptr) {
        g_resources = new (std::nothrow) std::map<std::string, std::string>();
        if (g_resources == nullptr) {
            --g_refcount;
            QELXML_LOG_ERROR("out of memory for the resource registry");
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

extern "C" void QELXMLUTILSGlobals_finalize(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_refcount == 0) {
        QELXML_LOG_WARN("finalize without initialize");
        return;
    }
    if (--g_refcount == 0) {
        delete g_resources;
        g_resources = nullptr;
    }
}

extern "C" DDS_Boolean QELXMLUTILSGlobals_registerStringResource(const char *name, const char *const *pieces,
                                                                DDS_UnsignedLong count) {
    if (name == nullptr || *name == '\0' || (pieces == nullptr && count > 0)) {
        QELXML_LOG_ERROR("bad resource name or pieces");
        return DDS_BOOLEAN_FALSE;
    }
    std::string text;
    for (DDS_UnsignedLong i = 0; i < count; ++i) {
        if (pieces[i] == nullptr) {
            QELXML_LOG_ERROR("resource \"%s\": null piece %u", name, i);
            return DDS_BOOLEAN_FALSE;
        }
        text += pieces[i];
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_resources == nullptr) {
        QELXML_LOG_ERROR("resource \"%s\" registered before QELXMLUTILSGlobals_initialize", name);
        return DDS_BOOLEAN_FALSE;
    }
    (*g_resources)[name] = std::move(text);
    return DDS_BOOLEAN_TRUE;
}

extern "C" DDS_Boolean QELXMLUTILSGlobals_registerQosProfilesDefinitions(void) {
    return QELXMLUTILSGlobals_registerStringResource(QELXML_DDS_QOS_PROFILES_DEFINITIONS_XSD_NAME,
                                                     QELXML_DDS_QOS_PROFILES_DEFINITIONS_XSD,
                                                     static_cast<DDS_UnsignedLong>(QELXML_DDS_QOS_PROFILES_DEFINITIONS_XSD_COUNT));
}
