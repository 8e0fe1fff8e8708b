// Naming of the persistence service's own DomainParticipants.
#include "persistence/cfgManager/utils.h"

#include <cstdio>

#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"
#include "vesk/core/version.h"
#include "persistence/common/log.h"

namespace {

// Stamps a participant's QoS with the service's version and with a readable name built from the
// service name and a role. The two functions are independent of each other, change only the QoS
// passed in, and log before they return false.
constexpr DDS_UnsignedLong kSubmodule = PERSISTENCE_SUBMODULE_MASK_CFG_MANAGER;
constexpr const char *kVersionProperty = "qel.service.version";
// Used twice below, to measure and then to write, so both passes must see the same format: service
// "a" and role "b" give 29 characters.
constexpr const char *kParticipantNameFormat = "QEL Persistence Service: %s: %s";

}  // namespace

extern "C" {

DDS_Boolean PERSISTENCEUtils_setServiceVersion(struct DDS_DomainParticipantQos *participantQos)
{
    char text[32];
    const DDS_ProductVersion_t version = VESK_Config_Version_get_product_version();
    // Evaluated left to right, so a null QoS is caught before its property list is reached.
    if (participantQos == nullptr || DDS_ProductVersion_to_string(&version, text, sizeof(text)) == nullptr ||
        DDS_PropertyQosPolicyHelper_assert_property(&participantQos->property, kVersionProperty, text,
                                                    DDS_BOOLEAN_TRUE) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ADD_FAILURE_s, "qel.service.versionproperty");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean PERSISTENCEUtils_setParticipantName(struct DDS_DomainParticipantQos *participantQos,
                                                const char *serviceName, const char *role)
{
    if (participantQos == nullptr || serviceName == nullptr || role == nullptr) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_BAD_PARAMETER_s, participantQos == nullptr ? "qos" : "name");
        return DDS_BOOLEAN_FALSE;
    }
    // snprintf answers a negative length when the name cannot be represented
    const int length = std::snprintf(nullptr, 0, kParticipantNameFormat, serviceName, role);
    if (length < 0) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "internal participant name length is too long");
        return DDS_BOOLEAN_FALSE;
    }
    char *name = nullptr;
    // length leaves out the terminator while the write below is allowed length + 1, so the
    // allocation must have room for it.
    if (!QELOsapiHeap_allocateString(&name, length)) {
        PERSISTENCELog_error(kSubmodule, &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRING_d, length);
        return DDS_BOOLEAN_FALSE;
    }
    DDS_Boolean ok = DDS_BOOLEAN_FALSE;
    // A result other than the measured length means a cut or failed write, and such a name is kept
    // out of the QoS.
    if (std::snprintf(name, static_cast<size_t>(length) + 1, kParticipantNameFormat, serviceName, role) != length) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "constructing the participant name");
    } else if (DDS_EntityNameQosPolicy_set_name(&participantQos->participant_name, name) != DDS_RETCODE_OK) {
        PERSISTENCELog_error(kSubmodule, &QEL_LOG_ANY_FAILURE_s, "assigning the participant name");
    } else {
        ok = DDS_BOOLEAN_TRUE;
    }
    // Reached on success and failure alike once the string exists, so the QoS has to hold its own
    // copy.
    QELOsapiHeap_freeString(name);
    return ok;
}

}  // extern "C"
