#include "log/LoggerDevice.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <mutex>

#include "utils/Log.hpp"
#include "vesk/core/log_templates.h"
#include "vesk/dds/domain.h"

namespace qel::tamsel {

namespace {

// The key of the per-thread capture buffer, shared by every device of the process.
std::mutex g_key_mutex;
QELOsapiThreadTssKey g_log_tss_key = 0;
int g_key_users = 0;
std::atomic<bool> g_key_valid{false};

constexpr std::size_t BUFFER_SIZE = LoggerDevice::CAPTURE_LENGTH + 1;

} // namespace

LoggerDevice::LoggerDevice()
{
    {
        std::lock_guard<std::mutex> lock(g_key_mutex);
        if (g_key_users++ == 0) {
            void *tss_factory = DDS_DomainParticipantFactory_get_tss_factoryI(DDS_DomainParticipantFactory_get_instance());
            g_key_valid = QELOsapiThread_createKey(&g_log_tss_key, tss_factory);
            if (!g_key_valid) {
                TAMSEL_LOG_ERROR(&QEL_LOG_CREATION_FAILURE_s, "Error creating the key.");
            }
        }
    }
    REDAFastBufferPoolProperty property = REDA_FAST_BUFFER_POOL_PROPERTY_DEFAULT;
    property.initial = 4;
    property.multiThreadedAccess = DDS_BOOLEAN_TRUE;
    fast_buffer_pool_ = REDAFastBufferPool_new(BUFFER_SIZE, 16, &property, nullptr, nullptr, nullptr, nullptr);
}

LoggerDevice::~LoggerDevice()
{
    if (fast_buffer_pool_ != nullptr) {
        REDAFastBufferPool_delete(fast_buffer_pool_);
    }
    std::lock_guard<std::mutex> lock(g_key_mutex);
    if (--g_key_users == 0 && g_key_valid) {
        if (!QELOsapiThread_deleteKey(g_log_tss_key)) {
            TAMSEL_LOG_ERROR(&QEL_LOG_DESTRUCTION_FAILURE_s, "log tss key");
        }
        g_key_valid = false;
    }
}

DisabledLoggerDevice::~DisabledLoggerDevice() = default;

void LoggerDevice::write(const VESK_Config_LogMessage &message)
{
    const char *text = message.text != nullptr ? message.text : "";
    std::fputs(text, stderr);
    if (!g_key_valid) {
        return;
    }
    auto *buffer = static_cast<char *>(QELOsapiThread_getTss(g_log_tss_key));
    if (buffer == nullptr) {
        return;
    }
    std::size_t held = std::strlen(buffer);
    if (held >= CAPTURE_LENGTH) {
        return;
    }
    // An error reply carries what was logged, not how the log line was dressed: the line's prefix
    // (module, level and the like) and the failure mark stay out of the capture.
    const std::size_t length = std::strlen(text);
    const std::size_t offset = std::min<std::size_t>(message.text_offset, length);
    text += offset;
    std::size_t add = length - offset;
    // The middleware's failure templates mark their text with a leading '!' ("!no member ..."): a
    // mark of the log, not a word of the explanation.
    if (add > 0 && *text == '!') {
        ++text;
        --add;
    }
    if (add > CAPTURE_LENGTH - held) {
        add = CAPTURE_LENGTH - held;
    }
    std::memcpy(buffer + held, text, add);
    buffer[held + add] = '\0';
}

bool LoggerDevice::enable_string_output_for_thread()
{
    if (!g_key_valid || fast_buffer_pool_ == nullptr) {
        return false;
    }
    auto *buffer = static_cast<char *>(REDAFastBufferPool_getBuffer(fast_buffer_pool_));
    if (buffer == nullptr) {
        return false;
    }
    if (!QELOsapiThread_setTss(g_log_tss_key, buffer)) {
        REDAFastBufferPool_returnBuffer(fast_buffer_pool_, buffer);
        return false;
    }
    buffer[0] = '\0';
    return true;
}

bool LoggerDevice::disable_string_output_for_thread()
{
    if (!g_key_valid) {
        return false;
    }
    void *buffer = QELOsapiThread_getTss(g_log_tss_key);
    if (buffer == nullptr) {
        return false;
    }
    REDAFastBufferPool_returnBuffer(fast_buffer_pool_, buffer);
    return QELOsapiThread_setTss(g_log_tss_key, nullptr);
}

const char *LoggerDevice::thread_string_output()
{
    return g_key_valid ? static_cast<const char *>(QELOsapiThread_getTss(g_log_tss_key)) : nullptr;
}

} // namespace qel::tamsel
