/*
 * Turns the columns of a legacy table, recorded with one column per type member, back into dynamic
 * data samples. The constructor walks the type twice, first to learn which char and octet
 * collections were stored as single columns, then to cache the members with that knowledge.
 * create_fields next builds a FieldModel for each member that has a column, pairing it with the
 * setter for its kind and a pointer to its cached info. When a row is read, that setter receives
 * the column value and the pointer, and writes into the sample. The cached infos must therefore
 * live as long as the descriptors.
 */
#include "qel/recording/legacy/TypeDeserializer.hpp"

#include <cstring>

#include "qel/rodidave/ServiceException.hpp"
#include "qel/routing/log/LogConfig.hpp"
#include "vesk/core/log_templates.h"

namespace qel::recording::legacy {

using rodidave::ServiceException;
using storage::FieldModel;

namespace {

// Room for pointers only, not a limit. If a type has more members the vector grows, which moves
// the unique_ptrs but not the infos they own, so pointers already handed to descriptors stay
// valid.
constexpr std::size_t RESERVED_MEMBERS = 5000;

// Valid only for the pointer that create_fields gives to a FieldModel; the cast cannot check this.
TypeDeserializer::CachedMemberInfo &member_of(void *member) { return *static_cast<TypeDeserializer::CachedMemberInfo *>(member); }

void warn(const char *function, const std::string &text)
{
    QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, function, QEL_LOG_ANY_FAILURE_s, text.c_str());
}

// Writes the value at the member; a failure is a warning naming the member.
void write(const char *function, const char *what, void *sample, const DRT_DynamicDataValue &value, void *member)
{
    const TypeDeserializer::CachedMemberInfo &m = member_of(member);
    // Zero means success. A failure goes no further than the log, so one bad member does not keep
    // the others of the sample from being written.
    if (DRT_DynamicData_set_field_value(static_cast<DDS_DynamicData *>(sample), &value, &m.info) != 0)
        warn(function, std::string(what) + m.info.path + "\n");
}

DRT_DynamicDataValue value_of(const TypeDeserializer::CachedMemberInfo &m)
{
    // The braces zero the whole value, and the kind copied from the member tells the library which
    // slot of the union to read. A setter must fill the slot that fits this kind.
    DRT_DynamicDataValue value{};
    value.kind = m.info.kind;
    return value;
}

}  // namespace

// Maps a member path to its column name: "pose.position.x" becomes "pose$position$x". Other
// characters, such as the brackets of an index, stay as they are.
void member_name_to_column_name(std::string &name)
{
    for (char &c : name)
        if (c == '.') c = '$';
}

TypeDeserializer::CachedMemberInfo::CachedMemberInfo()
{
    // A constructor cannot return the failure, so it is kept in a flag: cache_member_info tests it
    // before copying, and the destructor before finalizing.
    initialized = DRT_DynamicTypeMemberInfo_initialize_ex(&info) == 1;
}

TypeDeserializer::CachedMemberInfo::~CachedMemberInfo()
{
    if (initialized) DRT_DynamicTypeMemberInfo_finalize_ex(&info);
}

TypeDeserializer::TypeDeserializer(const storage::EStorageFormat &format, const DDS_TypeCode *type,
                                   const std::string &table_name, const SchemaCache &schema)
    : FieldValueProvider(type, format), table_name_(table_name), schema_(schema)
{
    // Other formats need no access to single members, so no type walk is made and no descriptors
    // are created here.
    if (format.kind() != storage::EStorageFormat::DESERIALIZED_KIND) return;
    if (members_.capacity() < RESERVED_MEMBERS) members_.reserve(RESERVED_MEMBERS);
    // An unbounded sequence cannot have more element columns than the table has columns.
    const auto table = schema_.tables.find(table_name_);
    // A table unknown to the schema counts as having 0 columns.
    const auto columns = static_cast<uint32_t>(table == schema_.tables.end() ? 0 : table->second.size());
    // This walk only collects flags in compact_modes_. It has to finish before the next one, which
    // takes the flags as an argument. A null type is reported with the same exception.
    if (type == nullptr ||
        DRT_DynamicType_get_matching_fields_v3(type, "*", get_compact_modes, DRT_COMPACT_ALL, this, columns) != 0)
        throw ServiceException("TypeDeserializer", QEL_LOG_ANY_FAILURE_s, "detect compactness of char/octet collections");
    const int result = DRT_DynamicType_get_matching_fields_v3(type, "*", cache_member_info, compact_modes_, this, columns);
    // Tested before result because a failure inside the callback left a more exact message than
    // the general one below.
    if (callback_function_ != nullptr)
        throw ServiceException(callback_function_, QEL_LOG_ANY_FAILURE_s, callback_failure_.c_str());
    if (result != 0) throw ServiceException("TypeDeserializer", QEL_LOG_ANY_FAILURE_s, "cache members information for type");
    // Counted first and logged once, so that a type with hundreds of absent members gives one
    // warning.
    std::size_t without_column = 0;
    for (const auto &member : members_) without_column += member->column_name.empty() ? 1 : 0;
    if (without_column != 0) {
        const std::string text = std::to_string(without_column) + " member(s) of the type have no column in table '" +
                                 table_name_ + "'; they keep their default values\n";
        QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "TypeDeserializer", QEL_LOG_ANY_s, text.c_str());
    }
    create_fields();
}

TypeDeserializer::~TypeDeserializer() = default;

// Callback of the first walk. The flags hold for the whole type and not for one member: an octet
// array "id.bytes" with a column "id$bytes" sets DRT_COMPACT_OCTET_ARRAY for all octet arrays. It
// returns 0 in every case, as a member that does not qualify is no error.
int TypeDeserializer::get_compact_modes(void *self, const char *path, DRT_DynamicTypeMemberInfo *info)
{
    auto *d = static_cast<TypeDeserializer *>(self);
    const bool collection = info->kind == DDS_TK_SEQUENCE || info->kind == DDS_TK_ARRAY;
    if (!collection || (info->element_kind != DDS_TK_CHAR && info->element_kind != DDS_TK_OCTET)) return 0;
    std::string column = path;
    member_name_to_column_name(column);
    // A column under the collection's own name shows that it was stored as one value. Without such
    // a column this member adds no flag.
    if (!d->has_column(column)) return 0;
    if (info->kind == DDS_TK_ARRAY) d->compact_modes_ |= info->element_kind == DDS_TK_CHAR ? DRT_COMPACT_CHAR_ARRAY : DRT_COMPACT_OCTET_ARRAY;
    else d->compact_modes_ |= info->element_kind == DDS_TK_OCTET ? DRT_COMPACT_OCTET_SEQUENCE : DRT_COMPACT_CHAR_SEQUENCE;
    return 0;
}

// A member whose column the table lacks is kept without a column name: it gets no descriptor.
int TypeDeserializer::cache_member_info(void *self, const char *path, DRT_DynamicTypeMemberInfo *info)
{
    auto *d = static_cast<TypeDeserializer *>(self);
    // Stored first and filled in place, so that on either failure below the vector already owns
    // the info and its destructor cleans up as far as it was initialized.
    d->members_.push_back(std::make_unique<CachedMemberInfo>());
    CachedMemberInfo &member = *d->members_.back();
    if (!member.initialized) {
        // Exceptions are not thrown through the library's walk; the reason is left in the object,
        // and the constructor throws once the walk has returned.
        d->callback_function_ = "cache_member_info";
        d->callback_failure_ = "initialize member information to be cached";
        return 1;
    }
    if (DRT_DynamicTypeMemberInfo_copy(&member.info, info) != 1) {
        d->callback_function_ = "cache_member_info";
        d->callback_failure_ = "copy member information to be cached";
        return 1;
    }
    std::string column = path;
    member_name_to_column_name(column);
    // An empty column_name is the mark for "no column" that the constructor counts and
    // create_fields skips.
    if (d->has_column(column)) member.column_name = std::move(column);
    return 0;
}

// Chooses a setter by member kind. The getters are null because these descriptors only carry
// values from the database into samples. Integer kinds leave the switch with int64 set and share
// the push_back at the end; the other kinds have their own value types, so they add their
// descriptor themselves and continue.
void TypeDeserializer::create_fields()
{
    using Self = TypeDeserializer;
    for (const auto &entry : members_) {
        CachedMemberInfo &member = *entry;
        if (member.column_name.empty()) continue;
        const std::string &name = member.column_name;
        FieldModel::Int64Setter int64 = nullptr;
        switch (member.info.kind) {
        case DDS_TK_SHORT: int64 = static_cast<FieldModel::Int64Setter>(&Self::set_short_user_field); break;
        case DDS_TK_LONG:
        // Enum members share the setter for long, but value_of still passes on their own kind.
        case DDS_TK_ENUM: int64 = static_cast<FieldModel::Int64Setter>(&Self::set_long_user_field); break;
        case DDS_TK_USHORT: int64 = static_cast<FieldModel::Int64Setter>(&Self::set_ushort_user_field); break;
        case DDS_TK_ULONG: int64 = static_cast<FieldModel::Int64Setter>(&Self::set_ulong_user_field); break;
        case DDS_TK_LONGLONG: int64 = static_cast<FieldModel::Int64Setter>(&Self::set_longlong_user_field); break;
        case DDS_TK_ULONGLONG: int64 = static_cast<FieldModel::Int64Setter>(&Self::set_ulonglong_user_field); break;
        case DDS_TK_BOOLEAN: int64 = static_cast<FieldModel::Int64Setter>(&Self::set_boolean_user_field); break;
        case DDS_TK_CHAR: int64 = static_cast<FieldModel::Int64Setter>(&Self::set_char_user_field); break;
        case DDS_TK_OCTET: int64 = static_cast<FieldModel::Int64Setter>(&Self::set_octet_user_field); break;
        case DDS_TK_WCHAR: int64 = static_cast<FieldModel::Int64Setter>(&Self::set_wchar_user_field); break;
        case DDS_TK_FLOAT:
        case DDS_TK_DOUBLE:
            fields_.push_back(std::make_shared<FieldModel>(
                    name, FieldModel::DoubleGetter(nullptr),
                    static_cast<FieldModel::DoubleSetter>(member.info.kind == DDS_TK_FLOAT ? &Self::set_float_user_field
                                                                                           : &Self::set_double_user_field),
                    *this, true, &member));
            continue;
        case DDS_TK_STRING:
            fields_.push_back(std::make_shared<FieldModel>(name, FieldModel::StringGetter(nullptr),
                                                           static_cast<FieldModel::StringSetter>(&Self::set_string_user_field),
                                                           *this, true, &member));
            continue;
        case DDS_TK_WSTRING:
            fields_.push_back(std::make_shared<FieldModel>(name, FieldModel::WStringGetter(nullptr),
                                                           static_cast<FieldModel::WStringSetter>(&Self::set_wstring_user_field),
                                                           *this, true, &member));
            continue;
        case DDS_TK_ARRAY:
            fields_.push_back(std::make_shared<FieldModel>(name, FieldModel::BlobGetter(nullptr),
                                                           static_cast<FieldModel::BlobSetter>(&Self::set_array_user_field),
                                                           *this, true, &member));
            continue;
        case DDS_TK_SEQUENCE:
            // Sequences take a LockedBuffer where arrays take a vector, because
            // set_sequence_user_field lends the bytes through a non-const pointer, which a const
            // vector would not give.
            fields_.push_back(std::make_shared<FieldModel>(
                    name, FieldModel::LockedBlobGetter(nullptr),
                    static_cast<FieldModel::LockedBlobSetter>(&Self::set_sequence_user_field), *this, true, &member));
            continue;
        // Reached only by members that have a column, since the others were skipped above. The
        // exception leaves through the constructor, so no object comes into being.
        default:
            throw ServiceException("create_fields", QEL_LOG_ANY_s,
                                   ("Unsupported member kind; kind = " + std::to_string(member.info.kind) + "\n").c_str());
        }
        fields_.push_back(std::make_shared<FieldModel>(name, FieldModel::Int64Getter(nullptr), int64, *this, true, &member));
    }
}

// ---- setters ----

#define QEL_TYPE_DESERIALIZER_INT_SETTER(name, slot, Type, text)                                               \
    void TypeDeserializer::set_##name##_user_field(DDS_SampleInfo &, void *sample, int64_t value, void *member) \
    {                                                                                                         \
        DRT_DynamicDataValue v = value_of(member_of(member));                                                 \
        v.value.slot = static_cast<Type>(value);                                                              \
        write("set_" #name "_user_field", text, sample, v, member);                                           \
    }

// Each line defines one setter. Unsigned kinds go through the signed slot of the same width, which
// keeps the bits: an unsigned short 40000 is stored as -25536, and the kind still says unsigned.
// Values are not checked for range, so only the low bits survive: 300 for an octet becomes 44.
QEL_TYPE_DESERIALIZER_INT_SETTER(boolean, octet_value, uint8_t, "set boolean value in sample. Member name: ")
QEL_TYPE_DESERIALIZER_INT_SETTER(octet, octet_value, uint8_t, "set octet value in sample. Member name: ")
QEL_TYPE_DESERIALIZER_INT_SETTER(char, octet_value, uint8_t, "set char value in sample. Member name: ")
QEL_TYPE_DESERIALIZER_INT_SETTER(short, short_value, int16_t, "set short value in sample. Member name: ")
QEL_TYPE_DESERIALIZER_INT_SETTER(ushort, short_value, int16_t, "set unsigned short value in sample. Member name: ")
QEL_TYPE_DESERIALIZER_INT_SETTER(long, long_value, int32_t, "set long value in sample. Member name: ")
QEL_TYPE_DESERIALIZER_INT_SETTER(ulong, long_value, int32_t, "set unsigned long value in sample. Member name: ")
QEL_TYPE_DESERIALIZER_INT_SETTER(longlong, longlong_value, int64_t, "set long long value in sample. Member name: ")
QEL_TYPE_DESERIALIZER_INT_SETTER(ulonglong, longlong_value, int64_t, "set unsigned long long value in sample. Member name: ")
QEL_TYPE_DESERIALIZER_INT_SETTER(wchar, short_value, int16_t, "set wchar value in sample. Member name: ")

#undef QEL_TYPE_DESERIALIZER_INT_SETTER

void TypeDeserializer::set_float_user_field(DDS_SampleInfo &, void *sample, double value, void *member)
{
    DRT_DynamicDataValue v = value_of(member_of(member));
    // SQLite keeps floating-point numbers as doubles, so the value is narrowed to fill the float
    // slot that belongs to DDS_TK_FLOAT.
    v.value.float_value = static_cast<float>(value);
    write("set_float_user_field", "set float value in sample. Member name: ", sample, v, member);
}

void TypeDeserializer::set_double_user_field(DDS_SampleInfo &, void *sample, double value, void *member)
{
    DRT_DynamicDataValue v = value_of(member_of(member));
    v.value.double_value = value;
    write("set_double_user_field", "set double value in sample. Member name: ", sample, v, member);
}

void TypeDeserializer::set_string_user_field(DDS_SampleInfo &, void *sample, const std::string &value, void *member)
{
    DRT_DynamicDataValue v = value_of(member_of(member));
    // The text up to its first NUL, as a C string.
    v.value.string_value = value.c_str();
    // Only a pointer into value is passed on, which is enough because value outlives this call.
    write("set_string_user_field", "set string value in sample. Member name: ", sample, v, member);
}

void TypeDeserializer::set_wstring_user_field(DDS_SampleInfo &, void *sample, const std::u16string &value, void *member)
{
    // Copied unit by unit, since DDS_Wchar need not be as wide as char16_t; a surrogate pair stays
    // two elements. The zero added next is needed because the pointer carries no length, and it
    // makes an empty text a valid empty string.
    std::vector<DDS_Wchar> text(value.begin(), value.end());
    text.push_back(0);
    DRT_DynamicDataValue v = value_of(member_of(member));
    v.value.wstring_value = text.data();
    write("set_wstring_user_field", "set string value in sample. Member name: ", sample, v, member);
}

// Writes a char or octet array from one blob. An empty blob leaves the member as it is. One of the
// wrong length is still written after a warning: 10 bytes for 16 elements go in with array_length
// 10.
void TypeDeserializer::set_array_user_field(DDS_SampleInfo &, void *sample, const std::vector<unsigned char> &value,
                                            void *member)
{
    const CachedMemberInfo &m = member_of(member);
    if (!m.info.is_blob) {
        QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "set_array_user_field", QEL_LOG_ANY_s,
                          "error setting array user field: member is not a blob");
        return;
    }
    if (value.empty()) return;
    if (m.info.element_kind != DDS_TK_CHAR && m.info.element_kind != DDS_TK_OCTET) {
        warn("set_array_user_field", "set array in sample. Invalid element kind");
        return;
    }
    // A blob of another length than the array fills what both have.
    if (value.size() != m.info.element_count)
        warn("set_array_user_field", "set array in sample: the stored blob holds " + std::to_string(value.size()) +
                                             " bytes for " + std::to_string(m.info.element_count) +
                                             " elements. Member name: " + m.info.path + "\n");
    DRT_DynamicDataValue v = value_of(m);
    v.value.array_value = value.data();
    // The length field has 32 bits. Without the cap a size of 4294967297 would wrap to 1.
    v.array_length = value.size() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value.size());
    write("set_array_user_field", "set array in sample. Member name: ", sample, v, member);
}

// Writes a char or octet sequence by lending the blob's memory to a temporary DDS sequence, which
// avoids a copy on this side. Every early return leaves the member unchanged.
void TypeDeserializer::set_sequence_user_field(DDS_SampleInfo &, void *sample,
                                               const rodidave::util::LockedBuffer<unsigned char> &value, void *member)
{
    const CachedMemberInfo &m = member_of(member);
    if (!m.info.is_blob) {
        QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "set_sequence_user_field", QEL_LOG_ANY_s,
                          "error setting sequence user field: member is not a blob");
        return;
    }
    if (value.length() == 0) return;
    const bool octets = m.info.element_kind == DDS_TK_OCTET;
    if (!octets && m.info.element_kind != DDS_TK_CHAR) {
        warn("set_sequence_user_field", "set sequence in sample. Invalid element kind");
        return;
    }
    // Never lent with a length above the sequence's bound: such a blob is refused.
    if (value.length() > m.info.element_count) {
        warn("set_sequence_user_field", "set sequence in sample: the stored blob holds " + std::to_string(value.length()) +
                                                " elements, more than the bound " + std::to_string(m.info.element_count) +
                                                "; the member is left unchanged. Member name: " + m.info.path + "\n");
        return;
    }
    const auto length = static_cast<DDS_Long>(value.length());
    // Only the sequence chosen by octets gets initialized. The other one holds indeterminate data,
    // so each later step must test octets again before touching either.
    DDS_OctetSeq octet_seq;
    DDS_CharSeq char_seq;
    DDS_Boolean lent = DDS_BOOLEAN_FALSE;
    if (octets) {
        if (!DDS_OctetSeq_initialize(&octet_seq)) {
            warn("set_sequence_user_field", "initialize octet sequence");
            return;
        }
        // Length and maximum are both the blob's size, so the sequence covers exactly the lent
        // bytes.
        lent = DDS_OctetSeq_loan_contiguous(&octet_seq, value.data(), length, length);
    } else {
        if (!DDS_CharSeq_initialize(&char_seq)) {
            warn("set_sequence_user_field", "initialize char sequence");
            return;
        }
        lent = DDS_CharSeq_loan_contiguous(&char_seq, reinterpret_cast<DDS_Char *>(value.data()), length, length);
    }
    if (!lent) {
        QEL_RECORDING_LOG(QEL_LOG_BIT_WARN, "set_sequence_user_field", QEL_LOG_ANY_s, "loan contiguous sequence");
        return;
    }
    DRT_DynamicDataValue v = value_of(m);
    // Points to a local sequence, so write has to run before the clean-up below and within this
    // function.
    v.value.sequence_value = octets ? static_cast<const void *>(&octet_seq) : static_cast<const void *>(&char_seq);
    write("set_sequence_user_field",
          octets ? "set octet sequence in sample. Member name: " : "set char sequence in sample. Member name: ", sample, v,
          member);
    // Reached even when the write failed, because write only logs. The loan must end before
    // finalize: the memory belongs to value, and the sequence must not be finalized while it still
    // holds it.
    if (octets) {
        DDS_OctetSeq_unloan(&octet_seq);
        DDS_OctetSeq_finalize(&octet_seq);
    } else {
        DDS_CharSeq_unloan(&char_seq);
        DDS_CharSeq_finalize(&char_seq);
    }
}

}  // namespace qel::recording::legacy
