/*
 * Takes configuration XML from file lookup to one merged tree. The lookup picks paths and hands
 * them to callbacks, while expansion and merging work on documents that are already loaded.
 * merge_document runs its process step before it touches the root, so a document rejected there
 * leaves the root unchanged. The root pointer belongs to the caller and is carried from one merge
 * to the next.
 */
#include "qel/rodidave/xml/ConfigurationDocuments.hpp"

#include "basrel/records.h"
#include "qel/rodidave/ServiceException.hpp"
#include "qel/rodidave/util/Path.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/core/osapi.h"
#include "vesk/cpp2/core.hpp"
#include "vesk/xml/log_templates.h"
#include "vozuvi/serviceLib/routing_service_admin.h"

namespace qel::rodidave::xml {

namespace {

// A property list that owns its values and is finalised on every path.
class NativeProperties {
public:
    NativeProperties()
    {
        QEL_RoutingServiceProperties_initialize(&list_);
        list_.owns_values = DDS_BOOLEAN_TRUE;
    }
    ~NativeProperties() { QEL_RoutingServiceProperties_finalize(&list_); }
    // A copy would finalise the same native list a second time.
    NativeProperties(const NativeProperties &) = delete;
    NativeProperties &operator=(const NativeProperties &) = delete;
    QEL_RoutingServiceProperties *get() { return &list_; }

private:
    QEL_RoutingServiceProperties list_{};
};

}  // namespace

void load_default_files(const std::string &directory, const std::string &shipped_path, const std::string &module_path,
                        const std::string &default_name, const std::string &user_name,
                        const std::function<void(const std::string &)> &load,
                        const std::function<void(const std::string &)> &missing)
{
    // The parts are joined without a separator, so they must bring their own slashes: "/opt/x",
    // "/etc/" and "a.xml" give "/opt/x/etc/a.xml".
    const std::string shipped = util::normalize_path(directory + shipped_path + default_name);
    if (QELOsapiFile_exists(shipped.c_str())) {
        load(shipped);
    } else {
        const std::string module = util::normalize_path(directory + module_path + default_name);
        if (QELOsapiFile_exists(module.c_str())) {
            load(module);
        } else {
            missing(module);
        }
    }
    // Runs after the default file whether or not that one was found, so the user file is handed
    // over second.
    if (QELOsapiFile_exists(user_name.c_str())) {
        load(user_name);
    } else {
        missing(user_name);
    }
}

void expand_and_validate(QELXMLUTILSObject *document, QELXMLUTILSObject *merged_root,
                         const std::map<std::string, std::string> &user_variables, QELXMLUTILSValidator *validator)
{
    NativeProperties variables;
    for (const auto &[name, value] : user_variables) {
        if (!QEL_RoutingServiceProperties_add(variables.get(), name.c_str(), value.c_str())) {
            throw dds::core::Error("failed to add native property");
        }
    }
    // The expansion also reads the configuration variables of the documents merged so far.
    QELXMLUTILSObject_setUserData(document, merged_root);
    // Comes before validation, so that the validator sees the expanded values rather than the
    // references.
    if (!QEL_RoutingService_expand_xml_variables(document, variables.get())) {
        throw ServiceException("process_loaded_xml_files", QEL_LOG_ANY_FAILURE_s, "parse user environment");
    }
    if (validator != nullptr && !QELXMLUTILSValidator_validate(validator, document)) {
        const char *path = QELXMLUTILSObject_getFilePath(QELXMLUTILSObject_getFirstChild(document));
        throw ServiceException("process_loaded_xml_files", QELXMLUTILS_LOG_VALIDATOR_VALIDATE_FILE_FAILURE_s,
                               path != nullptr ? path : "");
    }
}

void merge_document(QELXMLUTILSObject *&root, QELXMLUTILSObject *document,
                    const std::function<void(QELXMLUTILSObject *)> &process, const char *function,
                    const std::string &source)
{
    try {
        process(document);
    } catch (...) {
        // The document has not been merged yet, so it is freed here before the exception goes on.
        QELXMLUTILSParser_freeDom(document);
        throw;
    }
    if (root == nullptr) {
        // The tree now lives on as the caller's root, so this path must not free it.
        root = document;
        return;
    }
    const bool merged = QELXMLUTILSParser_mergeRoot(root, document);
    // Freed before the result is tested, so that the throw below cannot leak it.
    QELXMLUTILSParser_freeDom(document);
    if (!merged) {
        throw ServiceException(function, QEL_LOG_ANY_FAILURE_ss, "merge file=", source);
    }
}

}  // namespace qel::rodidave::xml
