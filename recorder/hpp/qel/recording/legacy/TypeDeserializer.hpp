// Rebuilds the samples of a legacy table stored member by member (one column per leaf member of
// the stream's type, named after the member's path with "." written "$"): one column descriptor
// per member that has a column, each with a setter that writes the column's value into the
// sample at that member.
#ifndef QEL_RECORDING_LEGACY_TYPE_DESERIALIZER_HPP
#define QEL_RECORDING_LEGACY_TYPE_DESERIALIZER_HPP

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qel/recording/export.hpp"
#include "qel/recording/legacy/DrtDynamicType.hpp"
#include "qel/recording/legacy/LegacyFileSet.hpp"
#include "qel/recording/storage/FieldModel.hpp"
#include "qel/recording/storage/FieldValueProvider.hpp"

namespace qel::recording::legacy {

// Every "." of a member path becomes "$".
QEL_RECORDING_API void member_name_to_column_name(std::string &name);

class QEL_RECORDING_API TypeDeserializer : public storage::FieldValueProvider {
public:
    using Fields = std::vector<std::shared_ptr<storage::FieldModel>>;

    // One flattened member: an owned copy of its record, and its column name when the table has
    // that column (else empty).
    struct QEL_RECORDING_API CachedMemberInfo {
        CachedMemberInfo();
        ~CachedMemberInfo();
        CachedMemberInfo(const CachedMemberInfo &) = delete;
        CachedMemberInfo &operator=(const CachedMemberInfo &) = delete;

        DRT_DynamicTypeMemberInfo info;
        std::string column_name;
        bool initialized = false;
    };

    // For the DESERIALIZED format, works out the member columns of the table from the type and
    // the table's columns; any other format gives no descriptors. Throws ServiceException when the
    // type cannot be walked or a member with a column has a kind no column can hold.
    TypeDeserializer(const storage::EStorageFormat &format, const DDS_TypeCode *type, const std::string &table_name,
                     const SchemaCache &schema);
    ~TypeDeserializer() override;

    const std::string &table_name() const { return table_name_; }
    int32_t compact_modes() const { return compact_modes_; }
    // The member columns, in the order of the type's members.
    const Fields &fields() const { return fields_; }
    const std::vector<std::unique_ptr<CachedMemberInfo>> &members() const { return members_; }

    // Setters of the member columns: the sample is the DDS_DynamicData being rebuilt, `member`
    // the column's CachedMemberInfo. Failures are logged as warnings; nothing is thrown.
    void set_boolean_user_field(DDS_SampleInfo &info, void *sample, int64_t value, void *member);
    void set_octet_user_field(DDS_SampleInfo &info, void *sample, int64_t value, void *member);
    void set_char_user_field(DDS_SampleInfo &info, void *sample, int64_t value, void *member);
    void set_short_user_field(DDS_SampleInfo &info, void *sample, int64_t value, void *member);
    void set_ushort_user_field(DDS_SampleInfo &info, void *sample, int64_t value, void *member);
    void set_long_user_field(DDS_SampleInfo &info, void *sample, int64_t value, void *member);
    void set_ulong_user_field(DDS_SampleInfo &info, void *sample, int64_t value, void *member);
    void set_longlong_user_field(DDS_SampleInfo &info, void *sample, int64_t value, void *member);
    void set_ulonglong_user_field(DDS_SampleInfo &info, void *sample, int64_t value, void *member);
    void set_wchar_user_field(DDS_SampleInfo &info, void *sample, int64_t value, void *member);
    void set_float_user_field(DDS_SampleInfo &info, void *sample, double value, void *member);
    void set_double_user_field(DDS_SampleInfo &info, void *sample, double value, void *member);
    void set_string_user_field(DDS_SampleInfo &info, void *sample, const std::string &value, void *member);
    void set_wstring_user_field(DDS_SampleInfo &info, void *sample, const std::u16string &value, void *member);
    void set_array_user_field(DDS_SampleInfo &info, void *sample, const std::vector<unsigned char> &value, void *member);
    void set_sequence_user_field(DDS_SampleInfo &info, void *sample,
                                 const rodidave::util::LockedBuffer<unsigned char> &value, void *member);

    // The two walks of the construction (callbacks of DRT_DynamicType_get_matching_fields_v3).
    static int get_compact_modes(void *self, const char *path, DRT_DynamicTypeMemberInfo *info);
    static int cache_member_info(void *self, const char *path, DRT_DynamicTypeMemberInfo *info);

private:
    void create_fields();
    bool has_column(const std::string &column) const { return schema_.column_exists(table_name_, column); }

    std::string table_name_;
    int32_t compact_modes_ = 0;
    const SchemaCache &schema_;
    Fields fields_;
    std::vector<std::unique_ptr<CachedMemberInfo>> members_;
    // A failure met inside a walk callback, thrown once the walk is back.
    std::string callback_failure_;
    const char *callback_function_ = nullptr;
};

}  // namespace qel::recording::legacy

#endif
