// One column of a recorded stream's table: its name, its value kind and the pair of accessors
// that read the column's value out of a (sample info, sample) pair and write it back.
#ifndef QEL_RECORDING_STORAGE_FIELD_MODEL_HPP
#define QEL_RECORDING_STORAGE_FIELD_MODEL_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "qel/recording/export.hpp"
#include "qel/recording/storage/FieldValueProvider.hpp"

namespace qel::recording::storage {

// The numbers appear in messages and stay as listed.
enum FieldValueKind : int32_t { INT64 = 0, DOUBLE = 1, BLOB = 2, LOCKED_BLOB = 3, STRING = 4, WSTRING = 5 };

class QEL_RECORDING_API FieldModel {
public:
    using Blob = std::vector<unsigned char>;
    using LockedBlob = rodidave::util::LockedBuffer<unsigned char>;
    using WString = std::u16string;

    using Int64Getter = int64_t (FieldValueProvider::*)(const DDS_SampleInfo &, void *);
    using Int64Setter = void (FieldValueProvider::*)(DDS_SampleInfo &, void *, int64_t, void *);
    using DoubleGetter = double (FieldValueProvider::*)(const DDS_SampleInfo &, void *);
    using DoubleSetter = void (FieldValueProvider::*)(DDS_SampleInfo &, void *, double, void *);
    using BlobGetter = Blob &(FieldValueProvider::*)(const DDS_SampleInfo &, void *);
    using BlobSetter = void (FieldValueProvider::*)(DDS_SampleInfo &, void *, const Blob &, void *);
    using LockedBlobGetter = LockedBlob &(FieldValueProvider::*)(const DDS_SampleInfo &, void *);
    using LockedBlobSetter = void (FieldValueProvider::*)(DDS_SampleInfo &, void *, const LockedBlob &, void *);
    using StringGetter = std::string &(FieldValueProvider::*)(const DDS_SampleInfo &, void *);
    using StringSetter = void (FieldValueProvider::*)(DDS_SampleInfo &, void *, const std::string &, void *);
    using WStringGetter = WString &(FieldValueProvider::*)(const DDS_SampleInfo &, void *);
    using WStringSetter = void (FieldValueProvider::*)(DDS_SampleInfo &, void *, const WString &, void *);

    // One constructor per value type; the kind follows from the accessors' types. Either accessor
    // may be null (a builtin-topic column has no setter).
    FieldModel(std::string name, Int64Getter getter, Int64Setter setter, FieldValueProvider &provider,
               bool valid_data_only = false, void *setter_context = nullptr);
    FieldModel(std::string name, DoubleGetter getter, DoubleSetter setter, FieldValueProvider &provider,
               bool valid_data_only = false, void *setter_context = nullptr);
    FieldModel(std::string name, BlobGetter getter, BlobSetter setter, FieldValueProvider &provider,
               bool valid_data_only = false, void *setter_context = nullptr);
    FieldModel(std::string name, LockedBlobGetter getter, LockedBlobSetter setter, FieldValueProvider &provider,
               bool valid_data_only = false, void *setter_context = nullptr);
    FieldModel(std::string name, StringGetter getter, StringSetter setter, FieldValueProvider &provider,
               bool valid_data_only = false, void *setter_context = nullptr);
    FieldModel(std::string name, WStringGetter getter, WStringSetter setter, FieldValueProvider &provider,
               bool valid_data_only = false, void *setter_context = nullptr);

    const std::string &name() const { return name_; }
    FieldValueKind kind() const { return kind_; }
    bool valid_data_only() const { return valid_data_only_; }
    FieldValueProvider &provider() const { return provider_; }

    // Each operation uses the accessor of its own value type and throws ServiceException when the
    // column has none.
    int64_t get_int64_value(const DDS_SampleInfo &info, void *sample) const;
    void set_int64_value(DDS_SampleInfo &info, void *sample, int64_t value) const;
    void set_double_value(DDS_SampleInfo &info, void *sample, double value) const;
    Blob &get_blob_value(const DDS_SampleInfo &info, void *sample) const;
    void set_blob_value(DDS_SampleInfo &info, void *sample, const Blob &value) const;
    LockedBlob &get_locked_blob_value(const DDS_SampleInfo &info, void *sample) const;
    void set_locked_blob_value(DDS_SampleInfo &info, void *sample, const LockedBlob &value) const;
    std::string &get_string_value(const DDS_SampleInfo &info, void *sample) const;
    void set_string_value(DDS_SampleInfo &info, void *sample, const std::string &value) const;
    void set_wstring_value(DDS_SampleInfo &info, void *sample, const WString &value) const;

    // "INTEGER", "DOUBLE", "BLOB" (BLOB and LOCKED_BLOB), "STRING", "WSTRING".
    std::string type_string() const { return type_string(kind_); }
    static std::string type_string(int32_t kind);

private:
    FieldModel(std::string name, FieldValueKind kind, FieldValueProvider &provider, bool valid_data_only, void *context);
    void *context() const { return valid_data_only_ ? setter_context_ : nullptr; }

    std::string name_;
    FieldValueKind kind_;
    bool valid_data_only_;
    FieldValueProvider &provider_;
    void *setter_context_;
    Int64Getter int64_getter_ = nullptr;
    Int64Setter int64_setter_ = nullptr;
    DoubleGetter double_getter_ = nullptr;
    DoubleSetter double_setter_ = nullptr;
    BlobGetter blob_getter_ = nullptr;
    BlobSetter blob_setter_ = nullptr;
    LockedBlobGetter locked_blob_getter_ = nullptr;
    LockedBlobSetter locked_blob_setter_ = nullptr;
    StringGetter string_getter_ = nullptr;
    StringSetter string_setter_ = nullptr;
    WStringGetter wstring_getter_ = nullptr;
    WStringSetter wstring_setter_ = nullptr;
};

}  // namespace qel::recording::storage

#endif
