// The SDK's bridge to the platform: heap, strings and the VOZUVI log module.
#include "basrel_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "basrel/log.h"

extern "C" {

// The routing engine's log module. Defined here so that the SDK logs through it even when it
// is loaded without the routing service; the service compiles this file in as well, and the
// dynamic linker then binds every user to one definition.
BASREL_API DDS_UnsignedLong VOZUVILog_g_instrumentationMask = VOZUVI_LOG_BIT_EXCEPTION;
BASREL_API DDS_UnsignedLong VOZUVILog_g_submoduleMask = VOZUVI_SUBMODULE_MASK_ALL;

int BASRELPlatform_g_allocationsBeforeFailure = -1;
void (*BASRELLog_g_testSink)(unsigned level, const char *text) = nullptr;

} // extern "C"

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

constexpr unsigned kSdkSubmodule = VOZUVI_SUBMODULE_MASK_COMMON;

bool log_enabled(unsigned level)
{
    return (VOZUVILog_g_instrumentationMask & level) != 0 &&
           (VOZUVILog_g_submoduleMask & kSdkSubmodule) != 0;
}

const char *level_name(unsigned level)
{
    switch (level) {
    case BASREL_LOG_EXCEPTION:
        return "ERROR";
    case BASREL_LOG_WARN:
        return "WARN";
    default:
        return "INFO";
    }
}

// Writes one line "[VOZUVI] LEVEL function: message (file:line)".
void write_line(unsigned level, const char *file, int line, const char *function, const char *format,
                ...) __attribute__((format(printf, 5, 6)));

void write_line(unsigned level, const char *file, int line, const char *function, const char *format,
                ...)
{
    if (!log_enabled(level)) {
        return;
    }
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (BASRELLog_g_testSink != nullptr) {
        BASRELLog_g_testSink(level, message);
    }
    std::fprintf(stderr, "[%s] %s %s: %s (%s:%d)\n", VOZUVI_LOG_MODULE_NAME, level_name(level),
                 function, message, file, line);
}

} // namespace

extern "C" {

void *BASRELHeap_allocateStructure(std::size_t size, const char * /*tag*/)
{
    if (!allocation_allowed()) {
        return nullptr;
    }
    return std::calloc(1, size);
}

void BASRELHeap_freeStructure(void *structure, const char * /*tag*/)
{
    std::free(structure);
}

bool BASRELHeap_resizeArray(void **array, std::size_t count, std::size_t element_size, const char * /*tag*/)
{
    if (count == 0) {
        std::free(*array);
        *array = nullptr;
        return true;
    }
    if (element_size != 0 && count > static_cast<std::size_t>(-1) / element_size) {
        return false;
    }
    if (!allocation_allowed()) {
        return false;
    }
    void *resized = std::realloc(*array, count * element_size);
    if (resized == nullptr) {
        return false;
    }
    *array = resized;
    return true;
}

void BASRELHeap_freeArray(void *array, const char * /*tag*/)
{
    std::free(array);
}

char *BASRELString_dup(const char *text)
{
    if (text == nullptr || !allocation_allowed()) {
        return nullptr;
    }
    return ::strdup(text);
}

void BASRELString_free(char *text)
{
    std::free(text);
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
    write_line(BASREL_LOG_EXCEPTION, file, line, function, "!%s", text);
}

void BASRELLog_anyFailure2(const char *file, int line, const char *function, const char *text1,
                           const char *text2)
{
    write_line(BASREL_LOG_EXCEPTION, file, line, function, "!%s%s", text1, text2 != nullptr ? text2 : "(null)");
}

void BASRELLog_badParameter(const char *file, int line, const char *function, const char *name)
{
    write_line(BASREL_LOG_EXCEPTION, file, line, function, "bad parameter %s", name);
}

void BASRELLog_outOfHeapArray(const char *file, int line, const char *function, long long count,
                              long long element_size)
{
    write_line(BASREL_LOG_EXCEPTION, file, line, function,
               "out of heap: array of %lld elements of %lld bytes", count, element_size);
}

void BASRELLog_outOfHeapStructure(const char *file, int line, const char *function, long long size)
{
    write_line(BASREL_LOG_EXCEPTION, file, line, function, "out of heap: structure of %lld bytes", size);
}

} // extern "C"
