// Names of the persistence service's threads.
#include "persistence/common/thread_name.h"

#include <cstring>

#include "persistence/common/log.h"

extern "C" {

// Builds a thread name in the caller's buffer by cutting the middle part to the room that the
// prefix and suffix leave. A rejected call leaves the buffer untouched.
DDS_Boolean PERSISTENCEThreadName_compose(char *buffer, size_t size, const char *middle, const char *suffix)
{
    constexpr size_t kPrefixLength = sizeof(PERSISTENCE_THREAD_NAME_PREFIX) - 1;
    if (buffer == nullptr || size < PERSISTENCE_THREAD_NAME_BUFFER_SIZE || suffix == nullptr ||
        kPrefixLength + std::strlen(suffix) > QEL_OSAPI_THREAD_NAME_MAX) {
        PERSISTENCELog_error(PERSISTENCE_SUBMODULE_MASK_COMMON, &QEL_LOG_BAD_PARAMETER_s, "thread name");
        return DDS_BOOLEAN_FALSE;
    }
    const size_t suffixLength = std::strlen(suffix);
    const size_t room = QEL_OSAPI_THREAD_NAME_MAX - kPrefixLength - suffixLength;
    // For "MyPersistenceService" and "Evt" the room is 15 - 3 - 3 = 9, which keeps "MyPersist".
    const size_t middleLength = middle != nullptr ? strnlen(middle, room) : 0;
    std::memcpy(buffer, PERSISTENCE_THREAD_NAME_PREFIX, kPrefixLength);
    if (middleLength > 0) {
        std::memcpy(buffer + kPrefixLength, middle, middleLength);
    }
    // The extra byte is the suffix's terminator; a full name takes 15 + 1 = 16 bytes.
    std::memcpy(buffer + kPrefixLength + middleLength, suffix, suffixLength + 1);
    return DDS_BOOLEAN_TRUE;
}

}  // extern "C"
