// A small structure-style library over type codes and dynamic data, used to read tables that
// older recorders stored member by member:
// - flattening: a depth-first walk of a type code that calls back once per leaf member with the
//   member's dotted path (pos.x, samples[3], u._d) and a record that tells how to reach the
//   member inside a dynamic-data sample (the ids of the containers to bind, its own id, its kind);
// - writing: one value put into a dynamic-data sample at such a member.
//
// Plain records and functions, integer results and no exceptions: the record helpers return 1 for
// success and 0 for failure, the walk and the writer 0 for success and a non-zero code for failure.
// Failures are printed on the standard output ("exception:[<function>@<line>]:" and the message).
#ifndef QEL_RECORDING_LEGACY_DRT_DYNAMIC_TYPE_HPP
#define QEL_RECORDING_LEGACY_DRT_DYNAMIC_TYPE_HPP

#include <cstddef>
#include <cstdint>

#include "qel/recording/export.hpp"
#include "vesk/types/dynamicdata.h"
#include "vesk/types/sequence.h"
#include "vesk/types/typecode.h"

namespace qel::recording::legacy {

// Compact-collection flags: a collection of char or octet becomes one entry (one blob column).
enum : int {
    DRT_COMPACT_CHAR_ARRAY = 1,
    DRT_COMPACT_OCTET_ARRAY = 2,
    DRT_COMPACT_OCTET_SEQUENCE = 4,
    DRT_COMPACT_CHAR_SEQUENCE = 8,
    DRT_COMPACT_ALL = 15
};

// Bytes of the path buffer (a path holds at most 1023 characters) and of an element name.
constexpr std::size_t DRT_PATH_CAPACITY = 1024;
constexpr std::size_t DRT_ELEMENT_NAME_CAPACITY = 150;
// Entries one walk may hand to its callback; a type that flattens into more fails the walk.
constexpr uint32_t DRT_MAX_ENTRIES = 32767;

// printf-style text on the standard output, flushed.
QEL_RECORDING_API void DRT_Log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- string builder: text in caller-owned storage, never grown ----
struct DRT_StringBuilder {
    char *buffer;
    std::size_t capacity;
    std::size_t length;
};

// Empties the builder over `buffer` of `capacity` bytes (at least 1).
QEL_RECORDING_API int DRT_StringBuilder_initialize(DRT_StringBuilder *self, char *buffer, std::size_t capacity);
// Appends the text; fails without a change when it would leave no room for the terminator.
QEL_RECORDING_API int DRT_StringBuilder_append(DRT_StringBuilder *self, const char *text);
// Appends formatted text; text that does not fit is cut at capacity - 1 characters and fails.
QEL_RECORDING_API int DRT_StringBuilder_append_format(DRT_StringBuilder *self, const char *format, ...)
        __attribute__((format(printf, 2, 3)));
// 1 when the text matches the shell-style pattern, else 0.
QEL_RECORDING_API int DRT_StringBuilder_fnmatch(const DRT_StringBuilder *self, const char *pattern);
// Cuts the text to `length` characters; fails when that is above the current length.
QEL_RECORDING_API int DRT_StringBuilder_trim(DRT_StringBuilder *self, std::size_t length);
QEL_RECORDING_API const char *DRT_StringBuilder_get_string(const DRT_StringBuilder *self);
QEL_RECORDING_API std::size_t DRT_StringBuilder_length(const DRT_StringBuilder *self);

// ---- member-id path: ids of the containers to bind, outermost first ----
struct DRT_DynamicTypeMemberIdCollection {
    uint32_t _count;
    uint32_t _max_size;
    DDS_DynamicDataMemberId *_buffer;
};

// Appends the id, doubling the capacity (1, 2, 4, ...) when full.
QEL_RECORDING_API int DRT_DynamicTypeMemberIdCollection_push_member_id(DRT_DynamicTypeMemberIdCollection *self,
                                                                       DDS_DynamicDataMemberId id);
// Removes and returns the last id; -1 when empty.
QEL_RECORDING_API DDS_DynamicDataMemberId DRT_DynamicTypeMemberIdCollection_pop_member_id(
        DRT_DynamicTypeMemberIdCollection *self);
QEL_RECORDING_API int DRT_DynamicTypeMemberIdCollection_ensure_length(DRT_DynamicTypeMemberIdCollection *self,
                                                                      uint32_t capacity);
QEL_RECORDING_API int DRT_DynamicTypeMemberIdCollection_copy(DRT_DynamicTypeMemberIdCollection *destination,
                                                             const DRT_DynamicTypeMemberIdCollection *source);
QEL_RECORDING_API int32_t DRT_DynamicTypeMemberIdCollection_get_count(const DRT_DynamicTypeMemberIdCollection *self);
QEL_RECORDING_API DDS_DynamicDataMemberId DRT_DynamicTypeMemberIdCollection_get_index(
        const DRT_DynamicTypeMemberIdCollection *self, uint32_t index);
// Frees the ids and empties the collection.
QEL_RECORDING_API void DRT_DynamicTypeMemberIdCollection_finalize(DRT_DynamicTypeMemberIdCollection *self);

// ---- one flattened member ----
struct DRT_DynamicTypeMemberInfo {
    // The id inside the innermost container (for a sequence's leaf element: index + 2).
    DDS_DynamicDataMemberId member_id;
    // Own name: declared name, "length", "_d" or an element name such as samples[3].
    char *member_name;
    // Full path from the top-level type.
    char *path;
    DDS_TCKind kind;
    // Compact collection: its elements (array: all dimensions; sequence: its bound); sequence
    // length entry: the bound; else 0.
    uint32_t element_count;
    DDS_TCKind element_kind;
    // Entries made by a sequence expansion: the length entry, the compact entry, leaf elements.
    DDS_Boolean in_sequence;
    // A compact collection (one blob column for the whole collection).
    DDS_Boolean is_blob;
    DRT_DynamicTypeMemberIdCollection parents_id;
    // Case labels of the enclosing union branch, when handed down.
    DDS_LongSeq labels;
};

QEL_RECORDING_API int DRT_DynamicTypeMemberInfo_initialize_ex(DRT_DynamicTypeMemberInfo *self);
QEL_RECORDING_API int DRT_DynamicTypeMemberInfo_finalize_ex(DRT_DynamicTypeMemberInfo *self);
QEL_RECORDING_API int DRT_DynamicTypeMemberInfo_copy(DRT_DynamicTypeMemberInfo *destination,
                                                     const DRT_DynamicTypeMemberInfo *source);

// ---- flattening ----
// Called once per leaf entry whose path matches the pattern: 0 to go on, non-zero for a failure.
// The path and the record are valid during the call only.
using DRT_MatchingFieldCallback = int (*)(void *user_data, const char *path, DRT_DynamicTypeMemberInfo *info);

// Walks the type and calls back per matching leaf entry. An unbounded sequence expands at most
// `unbounded_elements` elements; a walk of more than DRT_MAX_ENTRIES entries fails. Returns the
// first failure met.
QEL_RECORDING_API int DRT_DynamicType_get_matching_fields_v3(const DDS_TypeCode *type, const char *pattern,
                                                             DRT_MatchingFieldCallback callback, int compact_flags,
                                                             void *user_data,
                                                             uint32_t unbounded_elements = DRT_MAX_ENTRIES);
// Members of the type, those of its value-type base chain included; 0 on any failure.
QEL_RECORDING_API uint32_t DRT_DynamicType_total_member_count(const DDS_TypeCode *type, DDS_ExceptionCode_t *ex);

// ---- writing ----
// The value handed to the writer: the kind of the target member and one value slot.
struct DRT_DynamicDataValue {
    int32_t kind;
    union {
        int16_t short_value;        // short, unsigned short, wide char
        int32_t long_value;         // long, unsigned long, enumeration
        int64_t longlong_value;     // long long, unsigned long long
        float float_value;
        double double_value;
        uint8_t octet_value;        // boolean, char, octet, int8, uint8
        DDS_LongDouble longdouble_value;
        const char *string_value;
        const DDS_Wchar *wstring_value;
        const void *sequence_value; // compact sequence: DDS_CharSeq, DDS_OctetSeq, DDS_Int8Seq, DDS_UInt8Seq
        const unsigned char *array_value; // compact array: its first element byte
    } value;
    // Compact array: elements the bytes hold; min(this, the member's element_count) are written.
    uint32_t array_length;
};

// Writes the value into the top-level sample at the member.
QEL_RECORDING_API int DRT_DynamicData_set_field_value(DDS_DynamicData *sample, const DRT_DynamicDataValue *value,
                                                      const DRT_DynamicTypeMemberInfo *info);

}  // namespace qel::recording::legacy

#endif
