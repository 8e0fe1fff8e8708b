// The synchronisation filter class: replication filter records, their Base64 form and the SQL
// text they stand for (vesk/dds/sync_filter.h). Content-filtered topics of this class compile
// that text with the SQL filter, so there is one evaluator for both forms.
//
// Record bytes before Base64 (integers little-endian):
//   "VSYF" version:u8 (1) flags:u8 (bit 0: an expression follows) self_guid[16]
//   expression_length:u32 expression[expression_length]   (no NUL inside, no terminator)
//   component_count:u32 { source[16] provider[16] high:i32 low:u32 }*
// and nothing after. The decoder checks every length against the bytes left and the bounds of
// the header before it allocates anything.
#include "vesk/dds/sync_filter.h"

#include <cstdio>
#include <string>
#include <vector>

#include "internal.hpp"
#include "sql_filter_internal.hpp"
#include "vesk/core/encoding.h"
#include "vesk/core/string_util.h"

extern "C" {
const DDS_SeqElementOps DDS_g_seq_ops_replication_filter_source_component = {
    sizeof(DDS_ReplicationFilterSourceComponent), nullptr, nullptr, nullptr};
}

namespace veskc {
namespace {

const uint8_t kMagic[4] = {'V', 'S', 'Y', 'F'};
constexpr uint8_t kVersion = 1;
constexpr size_t kHeader = 4 + 1 + 1 + 16;
constexpr size_t kComponentBytes = 16 + 16 + 4 + 4;
// The largest record the bounds allow, and the Base64 text of it.
constexpr size_t kMaxRecord =
    kHeader + 4 + DDS_SYNCFILTER_MAX_EXPRESSION_LENGTH + 4 + kComponentBytes * DDS_SYNCFILTER_MAX_SOURCE_COMPONENTS;
constexpr size_t kMaxText = (kMaxRecord + 2) / 3 * 4;
// The SQL text of the largest record: the user filter within the SQL bounds plus, per source,
// one exclusion and one clause of six predicates (at most 280 characters together).
constexpr size_t kSourceText = 280;
constexpr int kSourcePredicates = 7;

void put_u32(std::vector<uint8_t> &o, uint32_t v)
{
    for (int i = 0; i < 4; i++) o.push_back((uint8_t)(v >> (8 * i)));
}

uint32_t get_u32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Base64 text of the record (the record's bounds keep it far below the encoder's limit).
std::string base64_encode(const std::vector<uint8_t> &in)
{
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    const DDS_Long n = QELOsapiUtility_base64Encode(in.data(), in.size(), out.data(), out.size());
    out.resize(n < 0 ? 0 : (size_t)n);
    return out;
}

// Strict Base64: whole groups of four, padding only at the end, unused bits zero. On failure
// `why` names the first fault and `at` its offset.
bool base64_decode(const char *text, size_t n, std::vector<uint8_t> &out, std::string &why, size_t &at)
{
    if (n % 4 != 0) {
        why = "the length is not a multiple of 4";
        at = n;
        return false;
    }
    out.clear();
    out.reserve(n / 4 * 3);
    for (size_t i = 0; i < n; i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; k++) {
            const char c = text[i + k];
            if (c == '=' && i + 4 == n && k >= 2) {
                v[k] = 0;
                pad++;
                continue;
            }
            v[k] = QELOsapiUtility_base64Value(c);
            if (v[k] < 0 || pad > 0) {
                why = c == '=' ? "padding inside the text" : "a character outside the Base64 alphabet";
                at = i + (size_t)k;
                return false;
            }
        }
        const uint32_t w = ((uint32_t)v[0] << 18) | ((uint32_t)v[1] << 12) | ((uint32_t)v[2] << 6) | (uint32_t)v[3];
        if ((pad == 1 && (w & 0xFFu) != 0) || (pad == 2 && (w & 0xFFFFu) != 0)) {
            why = "non-zero bits in the padding";
            at = i;
            return false;
        }
        out.push_back((uint8_t)(w >> 16));
        if (pad < 2) out.push_back((uint8_t)(w >> 8));
        if (pad < 1) out.push_back((uint8_t)w);
    }
    return true;
}

void set_error(DDS_SqlFilterError *e, long position, const std::string &message)
{
    if (e == nullptr) return;
    e->position = (DDS_Long)position;
    e->parameter_index = -1;
    snprintf(e->message, sizeof e->message, "%s", message.c_str());
}

void hex_guid(std::string &out, const DDS_GUID_t &g)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; i++) {
        out += digits[g.value[i] >> 4];
        out += digits[g.value[i] & 15];
    }
}

// Whether one pair of parentheses encloses the whole text (quoted strings skipped).
bool enclosed(const char *s)
{
    const size_t n = strlen(s);
    if (n < 2 || s[0] != '(' || s[n - 1] != ')') return false;
    int depth = 0;
    bool quoted = false;
    for (size_t i = 0; i < n; i++) {
        const char c = s[i];
        if (quoted) {
            if (c == '\'') quoted = false; // '' inside a string reads as two toggles
            continue;
        }
        if (c == '\'') {
            quoted = true;
        } else if (c == '(') {
            depth++;
        } else if (c == ')') {
            if (--depth == 0 && i + 1 != n) return false;
        }
    }
    return depth == 0 && !quoted;
}

// Whether no closing parenthesis outside quoted strings comes without its opening one: put
// in parentheses, such a text would close them early and escape the AND it is joined with.
bool closes_only_its_own(const char *s)
{
    int depth = 0;
    bool quoted = false;
    for (const char *p = s; *p != '\0'; p++) {
        if (quoted) {
            if (*p == '\'') quoted = false;
        } else if (*p == '\'') {
            quoted = true;
        } else if (*p == '(') {
            depth++;
        } else if (*p == ')' && --depth < 0) {
            return false;
        }
    }
    return true;
}

std::string provider_clause(const DDS_ReplicationFilterSourceComponent &c)
{
    const DDS_GUID_t zero{};
    const bool same = memcmp(c.provider_guid.value, c.source_guid.value, 16) == 0;
    std::string s = "(@rsg.v = &hex(";
    hex_guid(s, same ? zero : c.provider_guid);
    s += ") OR @rsg.v = &hex(0)) AND @si.wg.v = &hex(";
    hex_guid(s, c.source_guid);
    char numbers[96];
    snprintf(numbers, sizeof numbers, ") AND (@si.sn.h > %d OR (@si.sn.h = %d AND @si.sn.l > %u))", (int)c.high,
             (int)c.high, (unsigned)c.low);
    s += numbers;
    return s;
}

} // namespace
} // namespace veskc

using namespace veskc;

extern "C" {

DDS_Boolean DDS_ReplicationFilter_initialize(DDS_ReplicationFilter *f)
{
    if (f == nullptr) return DDS_BOOLEAN_FALSE;
    memset(f, 0, sizeof *f);
    return DDS_ReplicationFilterSourceComponentSeq_initialize(&f->source_components);
}

void DDS_ReplicationFilter_finalize(DDS_ReplicationFilter *f)
{
    if (f == nullptr) return;
    DDS_String_free(f->filter_expression);
    f->filter_expression = nullptr;
    DDS_ReplicationFilterSourceComponentSeq_finalize(&f->source_components);
    memset(&f->self_guid, 0, sizeof f->self_guid);
}

char *DDS_SyncFilter_encodeReplicationFilter(const DDS_ReplicationFilter *f)
{
    if (f == nullptr) {
        VESKC_FAIL("encode replication filter: bad parameter");
        return nullptr;
    }
    const size_t elen = f->filter_expression != nullptr ? strlen(f->filter_expression) : 0;
    const DDS_UnsignedLong count = f->source_components._length;
    if (elen > DDS_SYNCFILTER_MAX_EXPRESSION_LENGTH || count > DDS_SYNCFILTER_MAX_SOURCE_COMPONENTS ||
        (count > 0 && f->source_components._contiguous_buffer == nullptr)) {
        VESKC_FAIL("encode replication filter: %zu expression characters and %u source components; at most %d and %d",
                   elen, (unsigned)count, DDS_SYNCFILTER_MAX_EXPRESSION_LENGTH, DDS_SYNCFILTER_MAX_SOURCE_COMPONENTS);
        return nullptr;
    }
    std::vector<uint8_t> b(kMagic, kMagic + 4);
    b.reserve(kHeader + 8 + elen + kComponentBytes * count);
    b.push_back(kVersion);
    b.push_back(f->filter_expression != nullptr ? 1 : 0);
    b.insert(b.end(), f->self_guid.value, f->self_guid.value + 16);
    put_u32(b, (uint32_t)elen);
    if (elen > 0) b.insert(b.end(), f->filter_expression, f->filter_expression + elen);
    put_u32(b, count);
    for (DDS_UnsignedLong i = 0; i < count; i++) {
        const DDS_ReplicationFilterSourceComponent &c = f->source_components._contiguous_buffer[i];
        b.insert(b.end(), c.source_guid.value, c.source_guid.value + 16);
        b.insert(b.end(), c.provider_guid.value, c.provider_guid.value + 16);
        put_u32(b, (uint32_t)c.high);
        put_u32(b, c.low);
    }
    return DDS_String_dup(base64_encode(b).c_str());
}

DDS_ReturnCode_t DDS_SyncFilter_decodeReplicationFilter(const char *text, DDS_ReplicationFilter *f,
                                                        DDS_SqlFilterError *error)
{
    if (f == nullptr) {
        set_error(error, -1, "no record to decode into");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    DDS_String_free(f->filter_expression);
    f->filter_expression = nullptr;
    memset(&f->self_guid, 0, sizeof f->self_guid);
    DDS_ReplicationFilterSourceComponentSeq_set_length(&f->source_components, 0);
    auto refuse = [&](long at, const std::string &why) {
        set_error(error, at, "replication filter: " + why);
        VESKC_FAIL("decode replication filter: %s", why.c_str());
        return DDS_RETCODE_BAD_PARAMETER;
    };
    if (text == nullptr) return refuse(-1, "no text");
    const size_t n = strnlen(text, kMaxText + 1);
    if (n > kMaxText) return refuse((long)kMaxText, "longer than " + std::to_string(kMaxText) + " characters");
    std::vector<uint8_t> b;
    std::string why;
    size_t at = 0;
    if (!base64_decode(text, n, b, why, at)) {
        return refuse((long)at, "not Base64 text: " + why + " at position " + std::to_string(at));
    }
    // Offsets below are into the decoded bytes.
    if (b.size() < kHeader + 8) return refuse(-1, "shorter than a record (" + std::to_string(b.size()) + " bytes)");
    if (memcmp(b.data(), kMagic, 4) != 0) return refuse(-1, "not a replication filter record (wrong header)");
    if (b[4] != kVersion) return refuse(-1, "record version " + std::to_string(b[4]) + " is not supported");
    if (b[5] > 1) return refuse(-1, "unknown flags " + std::to_string(b[5]));
    const bool has_expression = b[5] == 1;
    size_t pos = kHeader;
    const uint32_t elen = get_u32(&b[pos]);
    pos += 4;
    if (elen > DDS_SYNCFILTER_MAX_EXPRESSION_LENGTH) {
        return refuse(-1, "expression length " + std::to_string(elen) + " beyond the bound");
    }
    if (elen > b.size() - pos || b.size() - pos - elen < 4) {
        return refuse(-1, "expression length " + std::to_string(elen) + " beyond the record");
    }
    if (!has_expression && elen != 0) return refuse(-1, "expression bytes without an expression");
    if (memchr(&b[pos], 0, elen) != nullptr) return refuse(-1, "a NUL character inside the expression");
    const std::string expression(reinterpret_cast<const char *>(b.data() + pos), elen);
    pos += elen;
    const uint32_t count = get_u32(&b[pos]);
    pos += 4;
    if (count > DDS_SYNCFILTER_MAX_SOURCE_COMPONENTS) {
        return refuse(-1, std::to_string(count) + " source components, at most " +
                              std::to_string(DDS_SYNCFILTER_MAX_SOURCE_COMPONENTS));
    }
    if ((size_t)count * kComponentBytes != b.size() - pos) {
        return refuse(-1, std::to_string(count) + " source components do not fill the " +
                              std::to_string(b.size() - pos) + " bytes left");
    }
    if (!DDS_ReplicationFilterSourceComponentSeq_ensure_length(&f->source_components, (DDS_Long)count,
                                                                (DDS_Long)count)) {
        set_error(error, -1, "replication filter: out of memory");
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    for (uint32_t i = 0; i < count; i++, pos += kComponentBytes) {
        DDS_ReplicationFilterSourceComponent &c = f->source_components._contiguous_buffer[i];
        memcpy(c.source_guid.value, &b[pos], 16);
        memcpy(c.provider_guid.value, &b[pos + 16], 16);
        c.high = (DDS_Long)get_u32(&b[pos + 32]);
        c.low = get_u32(&b[pos + 36]);
    }
    memcpy(f->self_guid.value, &b[6], 16);
    if (has_expression) {
        f->filter_expression = DDS_String_dup(expression.c_str());
        if (f->filter_expression == nullptr) {
            DDS_ReplicationFilterSourceComponentSeq_set_length(&f->source_components, 0);
            set_error(error, -1, "replication filter: out of memory");
            return DDS_RETCODE_OUT_OF_RESOURCES;
        }
    }
    if (error != nullptr) set_error(error, -1, "");
    return DDS_RETCODE_OK;
}

} // extern "C"

namespace {

// The text of DDS_SyncFilter_build_expression. For text compiled by the SQL class
// (`for_sql_class`), whose nesting bound holds for the whole text, a user filter that the
// parentheses it is put in would take past the bound is refused here, with the bound named, and
// not by the compilation of a text the user did not write. The synchronisation class grants the
// wrapper its level on top of the bound (DDS_SyncFilter_compile).
DDS_ReturnCode_t build_text(const DDS_GUID_t *self, const DDS_ReplicationFilterSourceComponent *c,
                            DDS_UnsignedLong count, const char *user_filter, char **expression, bool for_sql_class)
{
    if (expression == nullptr || (count > 0 && c == nullptr && self != nullptr)) {
        VESKC_FAIL("build synchronisation filter expression: bad parameter");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    *expression = nullptr;
    if (user_filter != nullptr && !closes_only_its_own(user_filter)) {
        VESKC_FAIL("build synchronisation filter expression: the user filter closes a parenthesis it does not open");
        return DDS_RETCODE_BAD_PARAMETER;
    }
    if (for_sql_class && user_filter != nullptr && !enclosed(user_filter) &&
        !sql::nested_within(user_filter, DDS_SQLFILTER_MAX_DEPTH - 1)) {
        VESKC_FAIL("build synchronisation filter expression: the user filter nests more than %d levels deep; in the "
                   "parentheses it is put in, it would pass the SQL filter's limit of %d levels",
                   DDS_SQLFILTER_MAX_DEPTH - 1, DDS_SQLFILTER_MAX_DEPTH);
        return DDS_RETCODE_BAD_PARAMETER;
    }
    std::string s;
    try {
        if (self != nullptr) {
            s = "@sg.v <> &hex(";
            hex_guid(s, *self);
            s += ") AND ((@rsg.v = &hex(0)";
            for (DDS_UnsignedLong i = 0; i < count; i++) {
                s += " AND @si.wg.v <> &hex(";
                hex_guid(s, c[i].source_guid);
                s += ')';
            }
            s += ')';
            for (DDS_UnsignedLong i = 0; i < count; i++) {
                s += " OR (";
                s += provider_clause(c[i]);
                s += ')';
            }
            s += ')';
        }
        if (user_filter != nullptr) {
            if (!s.empty()) s += " AND ";
            if (enclosed(user_filter)) {
                s += user_filter;
            } else {
                s += '(';
                s += user_filter;
                s += ')';
            }
        }
    } catch (const std::bad_alloc &) {
        VESKC_FAIL("build synchronisation filter expression: out of memory");
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    if (self == nullptr && user_filter == nullptr) return DDS_RETCODE_OK;
    *expression = DDS_String_dup(s.c_str());
    if (*expression == nullptr) {
        VESKC_FAIL("build synchronisation filter expression: out of memory");
        return DDS_RETCODE_OUT_OF_RESOURCES;
    }
    return DDS_RETCODE_OK;
}

} // namespace

extern "C" {

DDS_ReturnCode_t DDS_SyncFilter_build_expression(const DDS_GUID_t *self, const DDS_ReplicationFilterSourceComponent *c,
                                                 DDS_UnsignedLong count, const char *user_filter, char **expression)
{
    return build_text(self, c, count, user_filter, expression, true);
}

DDS_SqlFilter *DDS_SyncFilter_compile(const DDS_TypeCode *type, const char *encoded, const DDS_StringSeq *parameters,
                                      DDS_SqlFilterError *error)
{
    DDS_ReplicationFilter record;
    DDS_ReplicationFilter_initialize(&record);
    DDS_SqlFilter *compiled = nullptr;
    if (DDS_SyncFilter_decodeReplicationFilter(encoded, &record, error) == DDS_RETCODE_OK) {
        char *text = nullptr;
        const char *user = record.filter_expression;
        if (user != nullptr && !sql::nested_within(user, DDS_SQLFILTER_MAX_DEPTH)) {
            // The user filter has the SQL filter's nesting bound to itself; the parentheses it
            // is put in come on top (the bound of the whole text below is one more).
            const std::string why = "replication filter: the user filter nests more than " +
                                    std::to_string(DDS_SQLFILTER_MAX_DEPTH) + " levels deep, the SQL filter's limit";
            VESKC_FAIL("%s", why.c_str());
            set_error(error, -1, why);
        } else if (const DDS_ReturnCode_t built =
                       build_text(&record.self_guid, record.source_components._contiguous_buffer,
                                  record.source_components._length, user, &text, false);
                   built == DDS_RETCODE_OK) {
            sql::CompileLimits limits;
            limits.max_length += 200 + kSourceText * record.source_components._length;
            limits.max_predicates += 2 + kSourcePredicates * (int)record.source_components._length;
            limits.max_depth += 1;
            compiled = sql::compile_with_limits(type, text, parameters, error, limits);
        } else if (built == DDS_RETCODE_BAD_PARAMETER) {
            set_error(error, -1, "replication filter: the user filter closes a parenthesis it does not open");
        } else {
            set_error(error, -1, "replication filter: out of memory");
        }
        DDS_String_free(text);
    }
    DDS_ReplicationFilter_finalize(&record);
    return compiled;
}

} // extern "C"
