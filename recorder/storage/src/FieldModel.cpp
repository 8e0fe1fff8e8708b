#include "qel/recording/storage/FieldModel.hpp"

#include "qel/rodidave/ServiceException.hpp"
#include "vesk/core/log_templates.h"

namespace qel::recording::storage {

using rodidave::ServiceException;

namespace {
constexpr QELLogMessageTemplate RECORDER_LOG_FIELD_GET_INVALID_ss = {0x29050001, "invalid call to %s; can't get field value as %s"};
constexpr QELLogMessageTemplate RECORDER_LOG_FIELD_SET_INVALID_ss = {0x29050002, "invalid call to %s; can't set field value as %s"};
constexpr QELLogMessageTemplate RECORDER_LOG_FIELD_UNSUPPORTED_TYPE_d = {0x29050003, "unsupported field type: integral value = %d"};

[[noreturn]] void no_getter(const char *operation, const char *type)
{
    throw ServiceException(operation, RECORDER_LOG_FIELD_GET_INVALID_ss, operation, type);
}

[[noreturn]] void no_setter(const char *operation, const char *type)
{
    throw ServiceException(operation, RECORDER_LOG_FIELD_SET_INVALID_ss, operation, type);
}
}  // namespace

FieldModel::FieldModel(std::string name, FieldValueKind kind, FieldValueProvider &provider, bool valid_data_only,
                       void *context)
    : name_(std::move(name)), kind_(kind), valid_data_only_(valid_data_only), provider_(provider), setter_context_(context)
{
}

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

int64_t FieldModel::get_int64_value(const DDS_SampleInfo &info, void *sample) const
{
    if (!int64_getter_) no_getter("get_int64_value", "INTEGER");
    return (provider_.*int64_getter_)(info, sample);
}

void FieldModel::set_int64_value(DDS_SampleInfo &info, void *sample, int64_t value) const
{
    if (!int64_setter_) no_setter("set_int64_value", "INTEGER");
    (provider_.*int64_setter_)(info, sample, value, context());
}

void FieldModel::set_double_value(DDS_SampleInfo &info, void *sample, double value) const
{
    if (!double_setter_) no_setter("set_double_value", "DOUBLE");
    (provider_.*double_setter_)(info, sample, value, context());
}

FieldModel::Blob &FieldModel::get_blob_value(const DDS_SampleInfo &info, void *sample) const
{
    if (!blob_getter_) no_getter("get_blob_value", "BLOB");
    return (provider_.*blob_getter_)(info, sample);
}

void FieldModel::set_blob_value(DDS_SampleInfo &info, void *sample, const Blob &value) const
{
    if (!blob_setter_) no_setter("set_blob_value", "BLOB");
    (provider_.*blob_setter_)(info, sample, value, context());
}

FieldModel::LockedBlob &FieldModel::get_locked_blob_value(const DDS_SampleInfo &info, void *sample) const
{
    if (!locked_blob_getter_) no_getter("get_locked_blob_value", "BLOB");
    return (provider_.*locked_blob_getter_)(info, sample);
}

void FieldModel::set_locked_blob_value(DDS_SampleInfo &info, void *sample, const LockedBlob &value) const
{
    if (!locked_blob_setter_) no_setter("set_locked_blob_value", "BLOB");
    (provider_.*locked_blob_setter_)(info, sample, value, context());
}

std::string &FieldModel::get_string_value(const DDS_SampleInfo &info, void *sample) const
{
    if (!string_getter_) no_getter("get_string_value", "STRING");
    return (provider_.*string_getter_)(info, sample);
}

void FieldModel::set_string_value(DDS_SampleInfo &info, void *sample, const std::string &value) const
{
    if (!string_setter_) no_setter("set_string_value", "STRING");
    (provider_.*string_setter_)(info, sample, value, context());
}

void FieldModel::set_wstring_value(DDS_SampleInfo &info, void *sample, const WString &value) const
{
    if (!wstring_setter_) no_setter("set_wstring_value", "WSTRING");
    (provider_.*wstring_setter_)(info, sample, value, context());
}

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
