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

// Ties a column to member functions of a FieldValueProvider through pointers to members, so one
// non-virtual class serves every column whatever its value type. The value type is fixed by the
// constructor that was called, and the twelve accessor pointers start out null. A caller looks at
// kind() first and then uses the operations of that kind, since nothing here converts between
// kinds. The model keeps a reference to the provider, which therefore has to outlive the model and
// its copies.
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
    // Overload resolution picks the value type from the accessor arguments. One of the two may be
    // a bare nullptr as long as the other is typed; nullptr for both would match all six
    // constructors and not compile.
    FieldModel(std::string name, DoubleGetter getter, DoubleSetter setter, FieldValueProvider &provider,
               bool valid_data_only = false, void *setter_context = nullptr);
    FieldModel(std::string name, BlobGetter getter, BlobSetter setter, FieldValueProvider &provider,
               bool valid_data_only = false, void *setter_context = nullptr);
    // LOCKED_BLOB is a kind apart from BLOB although both give the type string "BLOB", so code
    // that chooses an operation has to go by kind() and not by type_string().
    FieldModel(std::string name, LockedBlobGetter getter, LockedBlobSetter setter, FieldValueProvider &provider,
               bool valid_data_only = false, void *setter_context = nullptr);
    FieldModel(std::string name, StringGetter getter, StringSetter setter, FieldValueProvider &provider,
               bool valid_data_only = false, void *setter_context = nullptr);
    FieldModel(std::string name, WStringGetter getter, WStringSetter setter, FieldValueProvider &provider,
               bool valid_data_only = false, void *setter_context = nullptr);

    const std::string &name() const { return name_; }
    FieldValueKind kind() const { return kind_; }
    bool valid_data_only() const { return valid_data_only_; }
    // A const model still hands out a mutable provider, because the accessors are non-const
    // members of it.
    FieldValueProvider &provider() const { return provider_; }

    // Each operation uses the accessor of its own value type and throws ServiceException when the
    // column has none.
    // (Inline: they run once per column per stored sample.)
    int64_t get_int64_value(const DDS_SampleInfo &info, void *sample) const
    {
        // The test has to come before the call, as calling through a null pointer to member is
        // undefined behaviour. invalid_get never returns, so no else branch is needed.
        if (!int64_getter_) invalid_get("get_int64_value", "INTEGER");
        return (provider_.*int64_getter_)(info, sample);
    }
    void set_int64_value(DDS_SampleInfo &info, void *sample, int64_t value) const
    {
        if (!int64_setter_) invalid_set("set_int64_value", "INTEGER");
        (provider_.*int64_setter_)(info, sample, value, context());
    }
    void set_double_value(DDS_SampleInfo &info, void *sample, double value) const
    {
        if (!double_setter_) invalid_set("set_double_value", "DOUBLE");
        (provider_.*double_setter_)(info, sample, value, context());
    }
    // Returns the very reference the provider's getter gives, without a copy. How long it stays
    // valid, and whether a later call overwrites it, is up to the provider.
    Blob &get_blob_value(const DDS_SampleInfo &info, void *sample) const
    {
        if (!blob_getter_) invalid_get("get_blob_value", "BLOB");
        return (provider_.*blob_getter_)(info, sample);
    }
    void set_blob_value(DDS_SampleInfo &info, void *sample, const Blob &value) const
    {
        if (!blob_setter_) invalid_set("set_blob_value", "BLOB");
        (provider_.*blob_setter_)(info, sample, value, context());
    }
    LockedBlob &get_locked_blob_value(const DDS_SampleInfo &info, void *sample) const
    {
        if (!locked_blob_getter_) invalid_get("get_locked_blob_value", "BLOB");
        return (provider_.*locked_blob_getter_)(info, sample);
    }
    void set_locked_blob_value(DDS_SampleInfo &info, void *sample, const LockedBlob &value) const
    {
        if (!locked_blob_setter_) invalid_set("set_locked_blob_value", "BLOB");
        (provider_.*locked_blob_setter_)(info, sample, value, context());
    }
    std::string &get_string_value(const DDS_SampleInfo &info, void *sample) const
    {
        if (!string_getter_) invalid_get("get_string_value", "STRING");
        return (provider_.*string_getter_)(info, sample);
    }
    // The sample info is passed non-const because a column's value may belong in the info instead
    // of the sample; the setter decides which of the two it writes.
    void set_string_value(DDS_SampleInfo &info, void *sample, const std::string &value) const
    {
        if (!string_setter_) invalid_set("set_string_value", "STRING");
        (provider_.*string_setter_)(info, sample, value, context());
    }
    void set_wstring_value(DDS_SampleInfo &info, void *sample, const WString &value) const
    {
        if (!wstring_setter_) invalid_set("set_wstring_value", "WSTRING");
        (provider_.*wstring_setter_)(info, sample, value, context());
    }

    // "INTEGER", "DOUBLE", "BLOB" (BLOB and LOCKED_BLOB), "STRING", "WSTRING".
    std::string type_string() const { return type_string(kind_); }
    // Takes a plain integer, to which the unscoped FieldValueKind converts implicitly, so a raw
    // kind number can be passed too.
    static std::string type_string(int32_t kind);

private:
    // Static, so it knows the operation and the type but not the column's name.
    [[noreturn]] static void invalid_get(const char *operation, const char *type);
    [[noreturn]] static void invalid_set(const char *operation, const char *type);
    FieldModel(std::string name, FieldValueKind kind, FieldValueProvider &provider, bool valid_data_only, void *context);
    // The setter context reaches a setter only for a valid-data-only column. A column built with
    // context p and valid_data_only false has its setters called with nullptr, so a setter shared
    // by both sorts of column must cope with null.
    void *context() const { return valid_data_only_ ? setter_context_ : nullptr; }

    std::string name_;
    FieldValueKind kind_;
    // The get and set operations do not refuse a call because of this flag; it only decides which
    // context the setters receive. Skipping samples without valid data is left to the caller.
    bool valid_data_only_;
    // Being a reference, it makes the model copyable but not assignable, and copies share the one
    // provider.
    FieldValueProvider &provider_;
    // Not owned: the class declares no destructor, so whoever passed the context keeps it alive
    // while setters may run.
    void *setter_context_;
    // The null defaults are what the operations test. A column built from an Int64Getter and a
    // null setter answers get_int64_value, while set_int64_value and set_double_value both throw.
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
