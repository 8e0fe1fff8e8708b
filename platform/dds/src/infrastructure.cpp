// Logging, Cyclone translations and the shared records: handles, GUIDs, sample infos, write
// parameters, sequences.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "internal.hpp"
#include "vesk/core/log.h"

// Formats library messages for the core logger, converts codes, masks, durations, times and GUIDs
// between the platform's form and Cyclone's, and implements the C API's operations on plain
// records. Values one side cannot express are dropped or replaced by a marker or default, not
// reported, so a round trip may lose information. The C functions check the record pointers they
// read or fill and answer a null one with a false, zero, null or default result, or by doing
// nothing. A sample info sequence has a required order: initialize, loan, unloan, then finalize,
// with its ownership flag deciding which step is accepted.
QEL_LOG_MODULE_DEFINE(VESKC_g_logModule, "DDS", 0x1B0000, QEL_LOG_SERVICE_KIND_MIDDLEWARE)

namespace veskc {

// Messages go to the core logger under the module "DDS"; the failure level is on by default
// (verbosity of the middleware service kind), the debug level with VESK_DDS_DEBUG=1 too.
static void vlog(DDS_UnsignedLong level, const char *file, int line, const char *func, const char *fmt, va_list ap)
{
    // Longer messages are cut to 1023 characters plus the terminator, as vsnprintf never writes
    // past the size it is given. The caller starts and ends `ap` and must not read from it again
    // after this call.
    char text[1024];
    vsnprintf(text, sizeof text, fmt, ap);
    QELLogModule_print(&VESKC_g_logModule, level, file, line, func, &QEL_LOG_ANY_FAILURE_s, text);
}

void log_failure(const char *file, int line, const char *func, const char *fmt, ...)
{
    // Checked before the arguments are formatted, so a message whose level is off costs only this
    // test.
    if (!QELLogModule_isEnabled(&VESKC_g_logModule, QEL_LOG_BIT_EXCEPTION, 0x1)) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    vlog(QEL_LOG_BIT_EXCEPTION, file, line, func, fmt, ap);
    va_end(ap);
}

void log_warning(const char *file, int line, const char *func, const char *fmt, ...)
{
    if (!QELLogModule_isEnabled(&VESKC_g_logModule, QEL_LOG_BIT_WARN, 0x1)) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    vlog(QEL_LOG_BIT_WARN, file, line, func, fmt, ap);
    va_end(ap);
}

// Unlike the failure and warning functions, this one does not ask whether its level is enabled:
// the message is formatted and handed to the logger each time.
void log_fatal(const char *file, int line, const char *func, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog(QEL_LOG_BIT_FATAL, file, line, func, fmt, ap);
    va_end(ap);
}

static bool debug_enabled()
{
    // The environment is read once, at the first call, and C++ makes this initialization
    // thread-safe. Changing the variable later has no effect, and only the exact text "1" turns
    // debugging on.
    static const bool on = [] {
        const char *v = getenv("VESK_DDS_DEBUG");
        return v != nullptr && strcmp(v, "1") == 0;
    }();
    return on;
}

void log_debug(const char *file, int line, const char *func, const char *fmt, ...)
{
    if (!debug_enabled()) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    // Formatted here and not through vlog, because vlog passes the failure message template to the
    // logger and a debug message needs the plain one.
    char text[1024];
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    QELLogModule_print(&VESKC_g_logModule, QEL_LOG_BIT_LOCAL, file, line, func, &QEL_LOG_ANY_s, text);
}

DDS_ReturnCode_t rc_from_cyclone(dds_return_t rc)
{
    // Cyclone reports errors as negative values, while entity handles and sample counts come back
    // as positive ones, so a call that returned a handle or took 5 samples also maps to OK.
    if (rc >= 0) {
        return DDS_RETCODE_OK;
    }
    switch (rc) {
    case cy::RETCODE_ERROR: return DDS_RETCODE_ERROR;
    case cy::RETCODE_UNSUPPORTED: return DDS_RETCODE_UNSUPPORTED;
    case cy::RETCODE_BAD_PARAMETER: return DDS_RETCODE_BAD_PARAMETER;
    case cy::RETCODE_PRECONDITION_NOT_MET: return DDS_RETCODE_PRECONDITION_NOT_MET;
    case cy::RETCODE_OUT_OF_RESOURCES: return DDS_RETCODE_OUT_OF_RESOURCES;
    case cy::RETCODE_NOT_ENABLED: return DDS_RETCODE_NOT_ENABLED;
    case cy::RETCODE_IMMUTABLE_POLICY: return DDS_RETCODE_IMMUTABLE_POLICY;
    case cy::RETCODE_INCONSISTENT_POLICY: return DDS_RETCODE_INCONSISTENT_POLICY;
    case cy::RETCODE_ALREADY_DELETED: return DDS_RETCODE_ALREADY_DELETED;
    case cy::RETCODE_TIMEOUT: return DDS_RETCODE_TIMEOUT;
    case cy::RETCODE_NO_DATA: return DDS_RETCODE_NO_DATA;
    case cy::RETCODE_ILLEGAL_OPERATION: return DDS_RETCODE_ILLEGAL_OPERATION;
    case cy::RETCODE_NOT_ALLOWED_BY_SECURITY: return DDS_RETCODE_NOT_ALLOWED_BY_SECURITY;
    // A negative code without a case of its own still has to come out as a failure.
    default: return DDS_RETCODE_ERROR;
    }
}

// Our status bits (standard numbering) and Cyclone's, side by side.
static const struct {
    // Each row pairs one platform bit with one Cyclone bit, and both directions walk the same
    // table, so a new status needs one row only. Bits 3 and 4 have no row.
    DDS_StatusMask ours;
    uint32_t cyclone;
} k_status_map[] = {
    {(1u << 0), cy::INCONSISTENT_TOPIC_STATUS},
    {(1u << 1), cy::OFFERED_DEADLINE_MISSED_STATUS},
    {(1u << 2), cy::REQUESTED_DEADLINE_MISSED_STATUS},
    {(1u << 5), cy::OFFERED_INCOMPATIBLE_QOS_STATUS},
    {(1u << 6), cy::REQUESTED_INCOMPATIBLE_QOS_STATUS},
    {(1u << 7), cy::SAMPLE_LOST_STATUS},
    {(1u << 8), cy::SAMPLE_REJECTED_STATUS},
    {(1u << 9), cy::DATA_ON_READERS_STATUS},
    {(1u << 10), cy::DATA_AVAILABLE_STATUS},
    {(1u << 11), cy::LIVELINESS_LOST_STATUS},
    {(1u << 12), cy::LIVELINESS_CHANGED_STATUS},
    {(1u << 13), cy::PUBLICATION_MATCHED_STATUS},
    {(1u << 14), cy::SUBSCRIPTION_MATCHED_STATUS},
};

// Bits without a row are dropped silently. For example 0x6 becomes the offered and requested
// deadline statuses, while 0x18 (bits 3 and 4) becomes 0.
uint32_t status_to_cyclone(DDS_StatusMask mask)
{
    uint32_t out = 0;
    for (const auto &m : k_status_map) {
        if (mask & m.ours) {
            out |= m.cyclone;
        }
    }
    return out;
}

DDS_StatusMask status_from_cyclone(uint32_t mask)
{
    DDS_StatusMask out = 0;
    for (const auto &m : k_status_map) {
        if (mask & m.cyclone) {
            out |= m.ours;
        }
    }
    return out;
}

// Builds one Cyclone mask from three separate groups. For example s = 0x2, v = 0, i = 0x1 gives
// not read, both view states and alive.
uint32_t states_to_cyclone(DDS_SampleStateMask s, DDS_ViewStateMask v, DDS_InstanceStateMask i)
{
    // A group without any of its bits set means any state of that group.
    uint32_t m = 0;
    // The test looks at the group's own bits alone, so a mask holding only unknown bits, such as
    // 0x4 here, is widened to any state as well. Without this step an empty group would add no bit
    // to the result.
    if ((s & 0x3) == 0) s |= 0x3;
    if ((v & 0x3) == 0) v |= 0x3;
    if ((i & 0x7) == 0) i |= 0x7;
    if (s & 0x1) m |= cy::READ_SAMPLE_STATE;
    if (s & 0x2) m |= cy::NOT_READ_SAMPLE_STATE;
    if (v & 0x1) m |= cy::NEW_VIEW_STATE;
    if (v & 0x2) m |= cy::NOT_NEW_VIEW_STATE;
    if (i & 0x1) m |= cy::ALIVE_INSTANCE_STATE;
    if (i & 0x2) m |= cy::NOT_ALIVE_DISPOSED_INSTANCE_STATE;
    if (i & 0x4) m |= cy::NOT_ALIVE_NO_WRITERS_INSTANCE_STATE;
    return m;
}

// Accepts a whole decimal number within the inclusive range. *out is written only on success, so a
// default the caller stored there survives both a null text and a refused one.
bool parse_count(const char *text, int64_t min, int64_t max, int64_t *out)
{
    if (text == nullptr) return true; // keep the default
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a value left from an
    // earlier call would make a good number look bad.
    errno = 0;
    const long long v = strtoll(text, &end, 10);
    // An empty text leaves `end` at its terminator, just like a fully read number, hence the
    // separate test for it. "12x" stops at the x and is refused.
    if (*text == '\0' || *end != '\0' || errno != 0 || v < min || v > max) return false;
    *out = v;
    return true;
}

// Negative seconds count as infinite too. Otherwise 1 s and 500000000 ns become 1500000000 ns.
dds_duration_t duration_to_cyclone(const DDS_Duration_t &d)
{
    if (d.sec == DDS_DURATION_INFINITE_SEC || d.sec < 0) {
        return DDS_INFINITY;
    }
    return (dds_duration_t)d.sec * DDS_NSECS_IN_SEC + d.nanosec;
}

DDS_Duration_t duration_from_cyclone(dds_duration_t d)
{
    if (d == DDS_INFINITY || d < 0) {
        return DDS_Duration_t{DDS_DURATION_INFINITE_SEC, DDS_DURATION_INFINITE_NSEC};
    }
    // A finite Cyclone duration can have more seconds than the platform's field holds. Saturating
    // to infinite keeps the cast below from changing the value, and keeps a finite result from
    // carrying the infinite marker in its seconds.
    if (d / DDS_NSECS_IN_SEC >= DDS_DURATION_INFINITE_SEC) {
        return DDS_Duration_t{DDS_DURATION_INFINITE_SEC, DDS_DURATION_INFINITE_NSEC};
    }
    // For example 2500000000 ns gives 2 s and 500000000 ns, so the nanoseconds stay below one
    // second.
    return DDS_Duration_t{(DDS_Long)(d / DDS_NSECS_IN_SEC), (DDS_UnsignedLong)(d % DDS_NSECS_IN_SEC)};
}

dds_time_t time_to_cyclone(const DDS_Time_t &t)
{
    // An invalid, negative or unnormalized time means "now", so converting an invalid time to
    // Cyclone and back yields the current time, not the invalid marker.
    if (t.sec == DDS_TIME_INVALID_SEC || t.sec < 0 || t.nanosec >= 1000000000u) {
        return dds_time();
    }
    return (dds_time_t)t.sec * DDS_NSECS_IN_SEC + t.nanosec;
}

DDS_Time_t time_from_cyclone(dds_time_t t)
{
    // Cyclone's unset (negative) and never values have no platform counterpart and both become the
    // invalid time, which callers can test for.
    if (t < 0 || t == DDS_NEVER) {
        return DDS_Time_t{DDS_TIME_INVALID_SEC, DDS_TIME_INVALID_NSEC};
    }
    return DDS_Time_t{(DDS_LongLong)(t / DDS_NSECS_IN_SEC), (DDS_UnsignedLong)(t % DDS_NSECS_IN_SEC)};
}

DDS_Time_t time_now() { return time_from_cyclone(dds_time()); }

void guid_from_cyclone(DDS_GUID_t *out, const dds_guid_t &g) { memcpy(out->value, g.v, 16); }

bool guid_is_zero(const DDS_GUID_t &g)
{
    for (DDS_Octet b : g.value) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

} // namespace veskc

using namespace veskc;

extern "C" {

const DDS_InstanceHandle_t DDS_HANDLE_NIL = DDS_HANDLE_NIL_INITIALIZER;
const DDS_GUID_t DDS_GUID_UNKNOWN = {{0}};
// Differs from the zero GUID in its last byte only, so guid_is_zero is false for it; guid_is_given
// compares against this value to rule it out.
const DDS_GUID_t DDS_GUID_AUTO = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
const DDS_SequenceNumber_t DDS_SEQUENCE_NUMBER_UNKNOWN = {-1, 0xFFFFFFFFu};
const DDS_SequenceNumber_t DDS_SEQUENCE_NUMBER_ZERO = {0, 0};
// Holds the same value as DDS_SEQUENCE_NUMBER_UNKNOWN, so code that receives a sequence number
// cannot tell "automatic" from "unknown".
const DDS_SequenceNumber_t DDS_AUTO_SEQUENCE_NUMBER = {-1, 0xFFFFFFFFu};
const DDS_SampleIdentity_t DDS_UNKNOWN_SAMPLE_IDENTITY = {{{0}}, {-1, 0xFFFFFFFFu}};
const DDS_SampleIdentity_t DDS_AUTO_SAMPLE_IDENTITY = {{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
                                                       {-1, 0xFFFFFFFFu}};
const DDS_WriteParams_t DDS_WRITEPARAMS_DEFAULT_VALUE = DDS_WRITEPARAMS_DEFAULT;

// Two null pointers are equal, but a null pointer and a nil handle are not. Nil handles equal each
// other whatever their key hash bytes hold, so those bytes are compared only when both handles are
// valid.
DDS_Boolean DDS_InstanceHandle_equals(const DDS_InstanceHandle_t *a, const DDS_InstanceHandle_t *b)
{
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    const bool na = DDS_InstanceHandle_is_nil(a), nb = DDS_InstanceHandle_is_nil(b);
    if (na || nb) {
        return na == nb;
    }
    return memcmp(a->keyHash.value, b->keyHash.value, 16) == 0;
}

DDS_Boolean DDS_InstanceHandle_is_nil(const DDS_InstanceHandle_t *h)
{
    if (h == nullptr || !h->isValid) {
        return DDS_BOOLEAN_TRUE;
    }
    return DDS_BOOLEAN_FALSE;
}

DDS_Boolean DDS_InstanceHandleSeq_initialize(DDS_InstanceHandleSeq *seq)
{
    if (seq == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    *seq = DDS_InstanceHandleSeq{nullptr, 0, 0};
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_InstanceHandleSeq_finalize(DDS_InstanceHandleSeq *seq)
{
    if (seq == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // The buffer must come from malloc or be null. The reset after it lets the sequence be
    // finalized again or reused without freeing the same memory twice.
    free(seq->_contiguous_buffer);
    *seq = DDS_InstanceHandleSeq{nullptr, 0, 0};
    return DDS_BOOLEAN_TRUE;
}

DDS_Long DDS_InstanceHandleSeq_get_length(const DDS_InstanceHandleSeq *seq)
{
    return seq ? (DDS_Long)seq->_length : 0;
}

DDS_InstanceHandle_t *DDS_InstanceHandleSeq_get_reference(DDS_InstanceHandleSeq *seq, DDS_Long i)
{
    // The negative check must come before the cast: -1 as an unsigned value would be a huge index.
    // The last valid index is the length minus one.
    if (seq == nullptr || i < 0 || (DDS_UnsignedLong)i >= seq->_length) {
        return nullptr;
    }
    return &seq->_contiguous_buffer[i];
}

DDS_Boolean DDS_GUID_equals(const DDS_GUID_t *a, const DDS_GUID_t *b)
{
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return memcmp(a->value, b->value, 16) == 0;
}

void DDS_GUID_copy(DDS_GUID_t *dst, const DDS_GUID_t *src)
{
    if (dst != nullptr && src != nullptr) {
        memcpy(dst->value, src->value, 16);
    }
}

void DDS_GUID_to_instance_handle(const DDS_GUID_t *guid, DDS_InstanceHandle_t *handle)
{
    if (guid == nullptr || handle == nullptr) {
        return;
    }
    memcpy(handle->keyHash.value, guid->value, 16);
    // A GUID fills all 16 bytes of the key hash. Length and valid flag are set with it, since a
    // handle without the flag is nil to the functions here.
    handle->keyHash.length = 16;
    handle->isValid = 1;
}

void DDS_GUID_from_instance_handle(DDS_GUID_t *guid, const DDS_InstanceHandle_t *handle)
{
    if (guid == nullptr) {
        return;
    }
    // A nil handle gives the zero GUID, so the output is defined even without a source; only a
    // null `guid` leaves nothing written.
    if (handle == nullptr || !handle->isValid) {
        memset(guid->value, 0, 16);
        return;
    }
    memcpy(guid->value, handle->keyHash.value, 16);
}

void DDS_BuiltinTopicKey_to_guid(const DDS_BuiltinTopicKey_t *key, DDS_GUID_t *guid)
{
    if (key == nullptr || guid == nullptr) {
        return;
    }
    // Each key word is written most significant byte first by shifting, so the result does not
    // depend on the host's byte order: 0x01020304 in word 0 becomes bytes 1, 2, 3, 4.
    for (int i = 0; i < 4; i++) {
        const uint32_t w = key->value[i];
        guid->value[4 * i] = (DDS_Octet)(w >> 24);
        guid->value[4 * i + 1] = (DDS_Octet)(w >> 16);
        guid->value[4 * i + 2] = (DDS_Octet)(w >> 8);
        guid->value[4 * i + 3] = (DDS_Octet)w;
    }
}

void DDS_BuiltinTopicKey_from_guid(DDS_BuiltinTopicKey_t *key, const DDS_GUID_t *guid)
{
    if (key == nullptr || guid == nullptr) {
        return;
    }
    for (int i = 0; i < 4; i++) {
        const DDS_Octet *b = &guid->value[4 * i];
        // The exact inverse of DDS_BuiltinTopicKey_to_guid. The casts matter: an octet promotes to
        // int, and shifting one of 0x80 or more by 24 would reach the sign bit.
        key->value[i] = ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
    }
}

void DDS_SampleInfo_initialize(DDS_SampleInfo *info)
{
    if (info != nullptr) {
        static const DDS_SampleInfo def = DDS_SAMPLEINFO_DEFAULT;
        *info = def;
    }
}

void DDS_SampleInfo_copy(DDS_SampleInfo *dst, const DDS_SampleInfo *src)
{
    if (dst != nullptr && src != nullptr) {
        *dst = *src;
    }
}

void DDS_SampleInfo_get_sample_identity(const DDS_SampleInfo *info, DDS_SampleIdentity_t *identity)
{
    if (identity == nullptr) {
        return;
    }
    if (info == nullptr) {
        *identity = DDS_UNKNOWN_SAMPLE_IDENTITY;
        return;
    }
    // This is the identity of the writer that delivered the sample, taken from its publication
    // handle; a nil handle gives the zero GUID. The original writer's virtual identity is held in
    // other fields.
    DDS_GUID_from_instance_handle(&identity->writer_guid, &info->publication_handle);
    identity->sequence_number = info->publication_sequence_number;
}

// Packs a sample's position into one 64-bit number: its original virtual sequence number when it
// has one, else its source timestamp. Null gives 0.
DDS_UnsignedLongLong DDS_SampleInfo_get_stampI(const DDS_SampleInfo *info)
{
    if (info == nullptr) {
        return 0;
    }
    const DDS_SequenceNumber_t &sn = info->original_publication_virtual_sequence_number;
    if (!(sn.high == -1 && sn.low == 0xFFFFFFFFu) && sn.high >= 0) {
        // For example high 1 and low 5 give 4294967301. A negative high part means there is no
        // sequence number and leads to the timestamp instead.
        return ((DDS_UnsignedLongLong)(uint32_t)sn.high << 32) | sn.low;
    }
    // The low 32 bits of the seconds form the upper half, so later times compare greater while the
    // seconds fit: 10 s and 7 ns give 42949672967.
    return ((DDS_UnsignedLongLong)(uint32_t)info->source_timestamp.sec << 32) | (uint32_t)info->source_timestamp.nanosec;
}

void DDS_SampleInfo_get_related_sample_identity(const DDS_SampleInfo *info, DDS_SampleIdentity_t *identity)
{
    if (identity == nullptr) {
        return;
    }
    if (info == nullptr) {
        *identity = DDS_UNKNOWN_SAMPLE_IDENTITY;
        return;
    }
    identity->writer_guid = info->related_original_publication_virtual_guid;
    identity->sequence_number = info->related_original_publication_virtual_sequence_number;
}

DDS_Boolean DDS_SampleInfoSeq_initialize(DDS_SampleInfoSeq *seq)
{
    if (seq == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    *seq = DDS_SampleInfoSeq DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_SampleInfoSeq_finalize(DDS_SampleInfoSeq *seq)
{
    if (seq == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // While on loan the sequence points at memory of the lender. The caller has to unloan first;
    // the refusal leaves the sequence unchanged.
    if (!seq->_owned) {
        VESKC_FAIL("finalize a sample info sequence that is still on loan");
        return DDS_BOOLEAN_FALSE;
    }
    free(seq->_contiguous_buffer);
    *seq = DDS_SampleInfoSeq DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    return DDS_BOOLEAN_TRUE;
}

DDS_Long DDS_SampleInfoSeq_get_length(const DDS_SampleInfoSeq *seq) { return seq ? (DDS_Long)seq->_length : 0; }

DDS_Long DDS_SampleInfoSeq_get_maximum(const DDS_SampleInfoSeq *seq) { return seq ? (DDS_Long)seq->_maximum : 0; }

DDS_SampleInfo *DDS_SampleInfoSeq_get_reference(DDS_SampleInfoSeq *seq, DDS_Long i)
{
    if (seq == nullptr || i < 0 || (DDS_UnsignedLong)i >= seq->_length) {
        return nullptr;
    }
    // A loaned sequence holds an array of pointers to infos, a contiguous one the infos
    // themselves, so the two are indexed differently.
    if (seq->_discontiguous_buffer != nullptr) {
        return seq->_discontiguous_buffer[i];
    }
    return seq->_contiguous_buffer ? &seq->_contiguous_buffer[i] : nullptr;
}

DDS_SampleInfo **DDS_SampleInfoSeq_get_discontiguous_buffer(DDS_SampleInfoSeq *seq)
{
    return seq ? seq->_discontiguous_buffer : nullptr;
}

// Makes the sequence point at the caller's array of info pointers without copying it; the array
// must outlive the loan. A null buffer is accepted only with a maximum of 0, and a length of 3
// with a maximum of 2 is refused.
DDS_Boolean DDS_SampleInfoSeq_loan_discontiguous(DDS_SampleInfoSeq *seq, DDS_SampleInfo **buffer, DDS_Long length,
                                                 DDS_Long maximum)
{
    if (seq == nullptr || length < 0 || maximum < length || (buffer == nullptr && maximum > 0)) {
        VESKC_FAIL("loan sample infos: bad parameter");
        return DDS_BOOLEAN_FALSE;
    }
    // Unloan resets the fields without freeing, so a contiguous buffer already held here would be
    // leaked if a loan were let in on top of it.
    if (!seq->_owned || seq->_contiguous_buffer != nullptr) {
        VESKC_FAIL("loan sample infos: the sequence owns memory or is already on loan");
        return DDS_BOOLEAN_FALSE;
    }
    seq->_discontiguous_buffer = buffer;
    seq->_length = (DDS_UnsignedLong)length;
    seq->_maximum = (DDS_UnsignedLong)maximum;
    seq->_owned = DDS_BOOLEAN_FALSE;
    return DDS_BOOLEAN_TRUE;
}

// Ends a loan without freeing anything, as the memory stays the lender's. The reset replaces every
// field, the read tokens included, so fetch those beforehand. A sequence that is not on loan gives
// false.
DDS_Boolean DDS_SampleInfoSeq_unloan(DDS_SampleInfoSeq *seq)
{
    if (seq == nullptr || seq->_owned) {
        return DDS_BOOLEAN_FALSE;
    }
    *seq = DDS_SampleInfoSeq DDS_SEQUENCE_INITIALIZER_SAMPLEINFO;
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_SampleInfoSeq_has_ownership(const DDS_SampleInfoSeq *seq)
{
    return seq ? seq->_owned : DDS_BOOLEAN_FALSE;
}

// The tokens are stored as plain pointers: nothing here dereferences or frees them, and the setter
// replaces earlier ones without notice.
void DDS_SampleInfoSeq_set_read_tokenI(DDS_SampleInfoSeq *seq, void *token1, void *token2)
{
    if (seq != nullptr) {
        seq->_read_token1 = token1;
        seq->_read_token2 = token2;
    }
}

void DDS_SampleInfoSeq_get_read_tokenI(const DDS_SampleInfoSeq *seq, void **token1, void **token2)
{
    if (seq == nullptr) {
        return;
    }
    // Either output may be null when the caller wants just one token. With a null sequence both
    // outputs keep their earlier contents.
    if (token1) *token1 = seq->_read_token1;
    if (token2) *token2 = seq->_read_token2;
}

void DDS_WriteParams_initialize(DDS_WriteParams_t *params)
{
    if (params != nullptr) {
        *params = DDS_WRITEPARAMS_DEFAULT_VALUE;
    }
}

// Prepares a write that passes a received sample on under its original identity. Fields not
// assigned here keep the caller's values, so initialize the parameters first.
void DDS_WriteParams_from_sample_info(DDS_WriteParams_t *params, const DDS_SampleInfo *info)
{
    if (params == nullptr || info == nullptr) {
        return;
    }
    params->source_timestamp = info->source_timestamp;
    params->handle = info->instance_handle;
    DDS_SampleInfo_get_sample_identity(info, &params->identity);
    // The identity carries the original writer's virtual GUID and sequence number, not those of
    // the writer that delivered the sample.
    params->identity.writer_guid = info->original_publication_virtual_guid;
    params->identity.sequence_number = info->original_publication_virtual_sequence_number;
    DDS_SampleInfo_get_related_sample_identity(info, &params->related_sample_identity);
    params->flag = info->flag;
    params->source_guid = info->source_guid;
    params->related_source_guid = info->related_source_guid;
    params->related_reader_guid = info->related_subscription_guid;
}

const char *DDS_QosPolicyId_to_string(DDS_QosPolicyId_t id)
{
    // The position in the table is the policy id, so the order must not change: id 11 gives
    // "RELIABILITY", and 25, one past the end, gives "UNKNOWN". The strings are static and must
    // not be freed.
    static const char *names[] = {"INVALID",           "USER_DATA",        "DURABILITY",
                                  "PRESENTATION",      "DEADLINE",         "LATENCY_BUDGET",
                                  "OWNERSHIP",         "OWNERSHIP_STRENGTH", "LIVELINESS",
                                  "TIME_BASED_FILTER", "PARTITION",        "RELIABILITY",
                                  "DESTINATION_ORDER", "HISTORY",          "RESOURCE_LIMITS",
                                  "ENTITY_FACTORY",    "WRITER_DATA_LIFECYCLE", "READER_DATA_LIFECYCLE",
                                  "TOPIC_DATA",        "GROUP_DATA",       "TRANSPORT_PRIORITY",
                                  "LIFESPAN",          "DURABILITY_SERVICE", "DATA_REPRESENTATION",
                                  "TYPE_CONSISTENCY_ENFORCEMENT"};
    if (id < 0 || (size_t)id >= sizeof names / sizeof names[0]) {
        return "UNKNOWN";
    }
    return names[id];
}

DDS_Boolean DDS_ConditionSeq_initialize(DDS_ConditionSeq *seq)
{
    if (seq == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    *seq = DDS_ConditionSeq{nullptr, 0, 0};
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean DDS_ConditionSeq_finalize(DDS_ConditionSeq *seq)
{
    if (seq == nullptr) {
        return DDS_BOOLEAN_FALSE;
    }
    // Frees the array of pointers only; the conditions it refers to are left alone and stay the
    // business of their owner.
    free(seq->_contiguous_buffer);
    *seq = DDS_ConditionSeq{nullptr, 0, 0};
    return DDS_BOOLEAN_TRUE;
}

DDS_Long DDS_ConditionSeq_get_length(const DDS_ConditionSeq *seq) { return seq ? (DDS_Long)seq->_length : 0; }

DDS_Condition *DDS_ConditionSeq_get(const DDS_ConditionSeq *seq, DDS_Long i)
{
    if (seq == nullptr || i < 0 || (DDS_UnsignedLong)i >= seq->_length) {
        return nullptr;
    }
    return seq->_contiguous_buffer[i];
}

DDS_ProductVersion_t DDS_ProductVersion_get_product_version(void) { return DDS_ProductVersion_t{7, 7, 0, 0}; }

const char *DDS_ProductVersion_to_string(const DDS_ProductVersion_t *v, char *buf, size_t size)
{
    if (v == nullptr || buf == nullptr || size == 0) {
        return nullptr;
    }
    snprintf(buf, size, "%d.%d.%d.%d", v->major, v->minor, v->release, v->revision);
    return buf;
}

DDS_ReturnCode_t METypePlugin_register(DDS_DomainParticipant *) { return DDS_RETCODE_OK; }

void *VESK_Transport_Intra_newI(const void *)
{
    // Only the address matters: it is a non-null value, the same at each call, that must not be
    // freed.
    static int intra_transport_token;
    return &intra_transport_token;
}

DDS_ReturnCode_t VESK_Transport_Support_register_transport(DDS_DomainParticipant *, void *, const char *)
{
    return DDS_RETCODE_OK;
}

} // extern "C"
