// The SDK's bridge to the platform: tagged heap, middleware strings and the VOZUVI log module.
#include "basrel_platform.h"

#include <cstdlib>
#include <cstring>

#include "basrel/log.h"
#include "vesk/core/heap.h"
#include "vesk/core/string_util.h"

extern "C" {

// The routing engine's log module (see basrel/log.h). Several libraries define it on purpose;
// its own section keeps it out of the address sanitizer's instrumentation, whose one-definition
// check would otherwise stop a sanitized process that loads two of them.
BASREL_API __attribute__((section(".data.vozuvi_log_module"))) QELLogModule VOZUVILog_g_module = {
        VOZUVI_LOG_MODULE_NAME, VOZUVI_LOG_MODULE_ID, QEL_LOG_SERVICE_KIND_ROUTING, QEL_LOG_VERBOSITY_ERROR,
        0xFFFFFFFFu, nullptr, QEL_LOG_VERBOSITY_ERROR};

// This library's own copy of the module, whichever copy the dynamic linker chose for the name.
extern QELLogModule BASRELLog_g_ownModule __attribute__((alias("VOZUVILog_g_module"), visibility("hidden")));

int BASRELPlatform_g_allocationsBeforeFailure = -1;

} // extern "C"

namespace {

// Every library that carries these sources registers the module in use when it is loaded
// (registering twice is harmless). Only the library that owns the module in use unregisters it
// when it is unloaded: a plug-in's copy of the SDK going away must not take the engine's module
// out of the logger, or the engine would stop following the routing verbosity.
__attribute__((constructor)) void register_module_at_load()
{
    QELLogModule_register(&VOZUVILog_g_module);
}

__attribute__((destructor)) void unregister_module_at_unload()
{
    if (&VOZUVILog_g_module == &BASRELLog_g_ownModule) {
        QELLogModule_unregister(&VOZUVILog_g_module);
    }
}

} // namespace

namespace {

// Counts down the allocations the tests allow; false means "fail this one".
bool allocation_allowed()
{
    if (BASRELPlatform_g_allocationsBeforeFailure < 0) {
        return true;
    }
    if (BASRELPlatform_g_allocationsBeforeFailure == 0) {
        return false;
    }
    --BASRELPlatform_g_allocationsBeforeFailure;
    return true;
}

constexpr DDS_UnsignedLong kSubmodule = VOZUVI_SUBMODULE_MASK_COMMON;

bool error_enabled()
{
    return QELLogModule_isEnabled(&VOZUVILog_g_module, QEL_LOG_BIT_EXCEPTION, kSubmodule) != 0;
}

} // namespace

extern "C" {

void *BASRELHeap_allocateStructure(std::size_t size, const char *tag)
{
    void *structure = nullptr;
    if (!allocation_allowed() ||
        !QELOsapiHeap_reallocateMemoryInternal(&structure, size, -1, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE,
                                               "QELOsapiHeap_allocateStructure", tag)) {
        return nullptr;
    }
    return structure;
}

void BASRELHeap_freeStructure(void *structure, const char * /*tag*/)
{
    QELOsapiHeap_freeStructure(structure);
}

bool BASRELHeap_resizeArray(void **array, std::size_t count, std::size_t element_size, const char *tag)
{
    if (count == 0) {
        QELOsapiHeap_freeArray(*array);
        *array = nullptr;
        return true;
    }
    if (element_size != 0 && count > static_cast<std::size_t>(-1) / element_size) {
        return false;
    }
    if (!allocation_allowed()) {
        return false;
    }
    const bool resize = *array != nullptr;
    return QELOsapiHeap_reallocateMemoryInternal(array, count * element_size, -1, resize ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE,
                                                 DDS_BOOLEAN_TRUE,
                                                 resize ? "QELOsapiHeap_reallocateArray" : "QELOsapiHeap_allocateArray",
                                                 tag) != 0;
}

void BASRELHeap_freeArray(void *array, const char * /*tag*/)
{
    QELOsapiHeap_freeArray(array);
}

char *BASRELString_dup(const char *text)
{
    if (text == nullptr || !allocation_allowed()) {
        return nullptr;
    }
    return DDS_String_dup(text);
}

void BASRELString_free(char *text)
{
    DDS_String_free(text);
}

void *BASRELCHeap_realloc(void *memory, std::size_t size)
{
    if (!allocation_allowed()) {
        return nullptr;
    }
    return std::realloc(memory, size);
}

void BASRELCHeap_free(void *memory)
{
    std::free(memory);
}

char *BASRELCHeap_strdup(const char *text)
{
    if (text == nullptr || !allocation_allowed()) {
        return nullptr;
    }
    return ::strdup(text);
}

void BASRELLog_anyFailure(const char *file, int line, const char *function, const char *text)
{
    if (error_enabled()) {
        QELLogModule_print(&VOZUVILog_g_module, QEL_LOG_BIT_EXCEPTION, file, line, function, &QEL_LOG_ANY_FAILURE_s,
                           text);
    }
}

void BASRELLog_anyFailure2(const char *file, int line, const char *function, const char *text1,
                           const char *text2)
{
    if (error_enabled()) {
        QELLogModule_print(&VOZUVILog_g_module, QEL_LOG_BIT_EXCEPTION, file, line, function, &QEL_LOG_ANY_FAILURE_ss,
                           text1, text2 != nullptr ? text2 : "(null)");
    }
}

void BASRELLog_badParameter(const char *file, int line, const char *function, const char *name)
{
    if (error_enabled()) {
        QELLogModule_print(&VOZUVILog_g_module, QEL_LOG_BIT_EXCEPTION, file, line, function,
                           &QEL_LOG_BAD_PARAMETER_FAILURE_TEMPLATE, name);
    }
}

void BASRELLog_outOfHeapArray(const char *file, int line, const char *function, long long count,
                              long long element_size)
{
    if (error_enabled()) {
        QELLogModule_print(&VOZUVILog_g_module, QEL_LOG_BIT_EXCEPTION, file, line, function,
                           &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_ARRAY_dd, static_cast<int>(count),
                           static_cast<int>(element_size));
    }
}

void BASRELLog_outOfHeapStructure(const char *file, int line, const char *function, long long size)
{
    if (error_enabled()) {
        QELLogModule_print(&VOZUVILog_g_module, QEL_LOG_BIT_EXCEPTION, file, line, function,
                           &QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, static_cast<int>(size));
    }
}

} // extern "C"
