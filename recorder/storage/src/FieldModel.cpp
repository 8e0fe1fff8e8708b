/*
 * Describes one recorded column as a name, a value kind and a getter/setter pair of member
 * functions on a value provider. The public constructors differ only in the pair's type; each
 * passes the matching kind to a common constructor and then fills the one pair that belongs to it.
 * Access with the wrong type ends in the throwing helpers, and type_string names a kind as a
 * column type.
 */
#include "qel/recording/storage/FieldModel.hpp"

#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/log_templates.h"

namespace qel::recording::storage {

using rodidave::ServiceException;

namespace {
constexpr QELLogMessageTemplate RECORDER_LOG_FIELD_GET_INVALID_ss = {0x29050001, "invalid call to %s; can't get field value as %s"};
constexpr QELLogMessageTemplate RECORDER_LOG_FIELD_SET_INVALID_ss = {0x29050002, "invalid call to %s; can't set field value as %s"};
constexpr QELLogMessageTemplate RECORDER_LOG_FIELD_UNSUPPORTED_TYPE_d = {0x29050003, "unsupported field type: integral value = %d\n"};
}  // namespace

// Common part of the typed constructors. It sets no getter or setter; they do that in their bodies
// after delegating here.
FieldModel::FieldModel(std::string name, FieldValueKind kind, FieldValueProvider &provider, bool valid_data_only,
                       void *context)
    : name_(std::move(name)), kind_(kind), valid_data_only_(valid_data_only), provider_(provider), setter_context_(context)
{
}

// Keeps kind and function pair in step, as both come from the same expansion. The setter may be a
// null pointer, which is how read-only columns are made.
#define FIELD_MODEL_CONSTRUCTOR(Getter, Setter, kind, prefix)                                                      \
    FieldModel::FieldModel(std::string name, Getter getter, Setter setter, FieldValueProvider &provider,          \
                           bool valid_data_only, void *setter_context)                                            \
        : FieldModel(std::move(name), kind, provider, valid_data_only, setter_context)                            \
    {                                                                                                             \
        prefix##_getter_ = getter;                                                                                \
        prefix##_setter_ = setter;                                                                                \
    }

FIELD_MODEL_CONSTRUCTOR(Int64Getter, Int64Setter, INT64, int64)
FIELD_MODEL_CONSTRUCTOR(DoubleGetter, DoubleSetter, DOUBLE, double)
FIELD_MODEL_CONSTRUCTOR(BlobGetter, BlobSetter, BLOB, blob)
FIELD_MODEL_CONSTRUCTOR(LockedBlobGetter, LockedBlobSetter, LOCKED_BLOB, locked_blob)
FIELD_MODEL_CONSTRUCTOR(StringGetter, StringSetter, STRING, string)
FIELD_MODEL_CONSTRUCTOR(WStringGetter, WStringSetter, WSTRING, wstring)

void FieldModel::invalid_get(const char *operation, const char *type)
{
    // Does not return: callers can use it as the end of a branch that has no value to give.
    throw ServiceException(operation, RECORDER_LOG_FIELD_GET_INVALID_ss, operation, type);
}

void FieldModel::invalid_set(const char *operation, const char *type)
{
    throw ServiceException(operation, RECORDER_LOG_FIELD_SET_INVALID_ss, operation, type);
}

// Takes a plain integer, so a number outside the enumeration can arrive and throws. LOCKED_BLOB
// differs from BLOB in how the value is passed in memory, not in its column type, so both give
// "BLOB".
std::string FieldModel::type_string(int32_t kind)
{
    switch (kind) {
    case INT64: return "INTEGER";
    case DOUBLE: return "DOUBLE";
    case BLOB:
    case LOCKED_BLOB: return "BLOB";
    case STRING: return "STRING";
    case WSTRING: return "WSTRING";
    default: throw ServiceException("type_string", RECORDER_LOG_FIELD_UNSUPPORTED_TYPE_d, kind);
    }
}

}  // namespace qel::recording::storage
