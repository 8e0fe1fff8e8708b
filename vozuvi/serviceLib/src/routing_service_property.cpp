// The start-up property record of a routing service.
#include <cstring>

#include "vesk/core/string_util.h"
#include "vozuvi/common/log.h"
#include "vozuvi/serviceLib/routing_service.h"

extern "C" {

// Defines the verbosity constants and default values of the property record, and manages the
// memory the record holds. A record is initialised once, may then be filled or be the target of
// copies, and is finalised at the end. Its plain strings and the names of its extra entries are
// owned and duplicated on copy, while the configuration strings and entry values are shared
// pointers that are neither duplicated nor freed here. The user environment is handed to its own
// initialise, copy and finalise functions.
const DDS_Long QEL_ROUTING_SERVICE_LOG_VERBOSITY_SILENT = 0;
const DDS_Long QEL_ROUTING_SERVICE_LOG_VERBOSITY_EXCEPTIONS = 3;
const DDS_Long QEL_ROUTING_SERVICE_LOG_VERBOSITY_WARNINGS = 7;
const DDS_Long QEL_ROUTING_SERVICE_LOG_VERBOSITY_INFO = 31;
const DDS_Long QEL_ROUTING_SERVICE_LOG_VERBOSITY_ALL = 63;
// Each value above zero keeps the bits of the one before it: 7 contains 3, 31 contains 7, 63
// contains 31, and 191 is 63 plus 128 with bit 64 clear.
const DDS_Long QEL_ROUTING_SERVICE_LOG_VERBOSITY_DEBUG = 191;

// Values are positional and must follow the field order of the record. Owned strings have to stay
// null here: initialisation copies this record by plain assignment, so a literal would end up
// being freed by finalize.
const QEL_RoutingServiceProperty QEL_ROUTING_SERVICE_PROPERTY_DEFAULT = {
    nullptr,          /* cfg_file */
    nullptr,          /* cfg_strings */
    0,                /* cfg_strings_count */
    nullptr,          /* service_name */
    nullptr,          /* application_name */
    DDS_BOOLEAN_TRUE, /* enforce_xsd_validation */
    3,                /* service_verbosity */
    3,                /* dds_verbosity */
    0,                /* domain_id_base */
    nullptr,          /* transformation_search_path */
    DDS_BOOLEAN_FALSE,
    DDS_BOOLEAN_FALSE,
    0,
    DDS_BOOLEAN_FALSE,
    0,
    nullptr, /* internal_clock */
    DDS_BOOLEAN_FALSE,
    DDS_BOOLEAN_FALSE,
    {},
    0,
    {nullptr, 0, DDS_BOOLEAN_TRUE}, /* user_environment: empty, owns its values */
};

namespace {

// Makes *dst an equal copy of src (null copies to null). False (logged) when memory runs out.
bool copyString(char **dst, const char *src, const char *what)
{
    if (src == nullptr) {
        DDS_String_free(*dst);
        *dst = nullptr;
        return true;
    }
    if (DDS_String_replace(dst, src) == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d, (int)std::strlen(src));
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, what);
        return false;
    }
    return true;
}

// Frees names but only forgets values, because copying duplicates the name and shares the value
// pointer.
void freeExtraEntries(QEL_RoutingServiceProperty *self)
{
    DDS_Long used = self->extra_entry_count;
    // A count outside the range cannot be used as a loop bound, so every slot is visited instead.
    // With a count of -1 or 12, all eight are released, which relies on unused slots holding null
    // names.
    if (used < 0 || used > QEL_ROUTING_SERVICE_PROPERTY_EXTRA_ENTRY_MAX) {
        used = QEL_ROUTING_SERVICE_PROPERTY_EXTRA_ENTRY_MAX;
    }
    for (DDS_Long i = 0; i < used; ++i) {
        DDS_String_free(self->extra_entries[i].name);
        self->extra_entries[i].name = nullptr;
        self->extra_entries[i].value = nullptr;
    }
    self->extra_entry_count = 0;
}

}  // namespace

// Overwrites the record without freeing anything, so calling it on a record that already owns
// strings leaks them. Use it on raw storage or after finalize.
DDS_Boolean QEL_RoutingServiceProperty_initialize(QEL_RoutingServiceProperty *self)
{
    if (self == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    *self = QEL_ROUTING_SERVICE_PROPERTY_DEFAULT;
    // The assignment above copied the environment member by member from the shared default; this
    // gives the record an initialised environment of its own.
    QEL_RoutingServiceProperties_initialize(&self->user_environment);
    return DDS_BOOLEAN_TRUE;
}

// The destination must already be initialised, since its old strings are freed or replaced. The
// copy is not atomic: on a null result, fields handled before the failure keep their new values,
// and the destination still has to be finalised.
QEL_RoutingServiceProperty *QEL_RoutingServiceProperty_copy(QEL_RoutingServiceProperty *dst,
                                                            const QEL_RoutingServiceProperty *src)
{
    if (dst == nullptr || src == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_BAD_PARAMETER_s, dst == nullptr ? "dst" : "src");
        return nullptr;
    }
    if (dst == src) {
        return dst;
    }
    if (!copyString(&dst->cfg_file, src->cfg_file, "copy cfg_file")) {
        return nullptr;
    }
    // Only the pointer is copied, so the array and its text must outlive both records.
    dst->cfg_strings = src->cfg_strings;
    dst->cfg_strings_count = src->cfg_strings_count;
    if (!copyString(&dst->service_name, src->service_name, "copy service_name")) {
        return nullptr;
    }
    // Without an application name the service name is used: service "svc" and a null application
    // name give "svc" for both, as two separate allocations. This reads the destination's service
    // name, so it must follow the copy of that field.
    if (!copyString(&dst->application_name,
                    src->application_name != nullptr ? src->application_name : dst->service_name,
                    "copy application_name")) {
        return nullptr;
    }
    if (!copyString(&dst->transformation_search_path, src->transformation_search_path,
                    "copy transformation_search_path")) {
        return nullptr;
    }
    if (!copyString(&dst->internal_clock, src->internal_clock, "copy internal_clock")) {
        return nullptr;
    }
    // The destination's entries are replaced, never appended to: a destination that already held
    // entries would otherwise be written past its eight slots.
    if (src->extra_entry_count < 0 || src->extra_entry_count > QEL_ROUTING_SERVICE_PROPERTY_EXTRA_ENTRY_MAX) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_INDEX_OUT_OF_BOUNDS_dd, (int)src->extra_entry_count,
                        (int)QEL_ROUTING_SERVICE_PROPERTY_EXTRA_ENTRY_MAX);
        return nullptr;
    }
    // Done after the range check, so a bad source count leaves the destination's entries as they
    // were.
    freeExtraEntries(dst);
    for (DDS_Long i = 0; i < src->extra_entry_count; ++i) {
        const QEL_RoutingServicePropertyExtraEntry &entry = src->extra_entries[i];
        if (entry.name != nullptr && !copyString(&dst->extra_entries[i].name, entry.name, "copy extra entry")) {
            return nullptr;
        }
        dst->extra_entries[i].value = entry.value;
        // The count advances only after an entry is complete. If the copy fails at index 2, the
        // count is 2 and finalize releases exactly the two finished names.
        dst->extra_entry_count = i + 1;
    }
    dst->enforce_xsd_validation = src->enforce_xsd_validation;
    dst->service_verbosity = src->service_verbosity;
    dst->dds_verbosity = src->dds_verbosity;
    dst->domain_id_base = src->domain_id_base;
    dst->dont_start_service = src->dont_start_service;
    dst->enable_administration = src->enable_administration;
    dst->administration_domain_id = src->administration_domain_id;
    dst->enable_monitoring = src->enable_monitoring;
    dst->monitoring_domain_id = src->monitoring_domain_id;
    dst->skip_default_files = src->skip_default_files;
    dst->identify_execution = src->identify_execution;
    if (QEL_RoutingServiceProperties_copy(&dst->user_environment, &src->user_environment) == nullptr) {
        VOZUVILog_error(VOZUVI_SUBMODULE_SERVICE, &QEL_LOG_ANY_FAILURE_s, "copy variable dictionary");
        return nullptr;
    }
    return dst;
}

// Resets each freed pointer to null, so the owned strings are not freed twice if it is called
// again. The shared configuration strings are left alone.
void QEL_RoutingServiceProperty_finalize(QEL_RoutingServiceProperty *self)
{
    if (self == nullptr) {
        return;
    }
    // Holds the addresses of the fields, not their values, so that the loop can null the fields
    // themselves. A new owned string field must be added here and in the copy function.
    char **owned[] = {&self->cfg_file, &self->service_name, &self->application_name,
                      &self->transformation_search_path, &self->internal_clock};
    for (char **s : owned) {
        DDS_String_free(*s);
        *s = nullptr;
    }
    freeExtraEntries(self);
    QEL_RoutingServiceProperties_finalize(&self->user_environment);
}

}  // extern "C"
