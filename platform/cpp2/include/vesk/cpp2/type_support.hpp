// Type support of class-mapped types: the contract between the platform's interpreter and the
// code that the IDL generator's class back end writes for each type (see the platform README,
// "class-mapped type support").
//
// Generated code specialises qel::topic::native_type_code<T> (get, sample_access_info,
// type_plugin_info) for each class, enumeration and alias tag; the type code's sample-access
// record is a DDS_TypeCodeClassAccessInfo of binding kind 6 whose member accessor is
// get_aggregation_value_pointer<T>; anonymous string and sequence type codes carry
// sequence_helper<C, E>::sample_access_info(). Everything else here is ready-made:
// dynamic_type<T>, ProgramsSingleton, PropertyConfigurator, and topic_type_support<T>'s
// to_cdr_buffer, from_cdr_buffer, reset_sample and allocate_sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "vesk/cpp2/core.hpp"
#include "vesk/cpp2/domain.hpp"
#include "vesk/types/cdr.h"
#include "vesk/types/typecode.h"
#include "vesk/types/typeplugin.h"

static_assert(offsetof(DDS_TypeCodeClassAccessInfo, base) == 0,
              "the class record starts with the sample-access record the type code points to");
static_assert(std::is_standard_layout_v<DDS_TypeCodeClassAccessInfo> &&
                  std::is_standard_layout_v<DDS_TypeCodeContainerAccessInfo>,
              "access records are C records");
static_assert(sizeof(qel::core::optional<std::string>) == sizeof(void *) &&
                  sizeof(qel::core::optional<std::vector<uint8_t>>) == sizeof(void *),
              "an optional holder is one pointer: null = absent, else a malloc'd block holding the value");

namespace dds::core::xtypes {

// The class API's dynamic type: a view of the type code itself (never a copy). A reference to a
// DynamicType is a reference to the DDS_TypeCode record at the same address.
class DynamicType {
public:
    DynamicType(const DynamicType &) = delete;
    DynamicType &operator=(const DynamicType &) = delete;

    static const DynamicType &from_native(const DDS_TypeCode &tc) noexcept
    {
        return *reinterpret_cast<const DynamicType *>(&tc);
    }
    const DDS_TypeCode &native() const noexcept { return tc_; }
    std::string name() const { return tc_.name != nullptr ? tc_.name : ""; }
    DDS_TCKind kind() const noexcept { return DDS_TypeCode_kind(&tc_, nullptr); }

private:
    DynamicType() = delete;
    ~DynamicType() = delete;
    DDS_TypeCode tc_;
};

} // namespace dds::core::xtypes

namespace qel::topic {

// Specialised by generated code for each type: static const DDS_TypeCode *get();
// static const DDS_TypeCodeSampleAccessInfo *sample_access_info();
// static const DDS_TypeCodeTypePluginInfo *type_plugin_info().
template <typename T>
struct native_type_code;

// The dynamic type of T: the object native_type_code<T>::get() returns.
template <typename T>
struct dynamic_type {
    static const dds::core::xtypes::DynamicType &get()
    {
        return dds::core::xtypes::DynamicType::from_native(*native_type_code<T>::get());
    }
};

namespace interpreter {

// The member accessor of a class (and, instantiated for std::string or std::vector<unsigned char>,
// of an alias tag). Member i is at object + info->member_offsets[i]; the negative indexes build,
// destroy and reset a whole object (DDS_TYPECODE_CLASS_*). Exceptions are logged and answered
// with null.
template <typename T>
void *get_aggregation_value_pointer(void *object, DDS_Long member_index, const DDS_TypeCodeSampleAccessInfo *info) noexcept
{
    static_assert(alignof(T) <= alignof(std::max_align_t), "holders made by the interpreter use malloc");
    if (member_index >= 0) {
        if (info == nullptr || member_index >= info->member_count || info->member_offsets == nullptr) return nullptr;
        return static_cast<char *>(object) + info->member_offsets[member_index];
    }
    return qel::core::detail::call_for_c<void *>(__FILE__, __LINE__, "get_aggregation_value_pointer", nullptr, [&]() -> void * {
        switch (member_index) {
        case DDS_TYPECODE_CLASS_CONSTRUCT: return new (object) T();
        case DDS_TYPECODE_CLASS_DESTROY: static_cast<T *>(object)->~T(); return object;
        case DDS_TYPECODE_CLASS_RESET: *static_cast<T *>(object) = T(); return object;
        default: return nullptr;
        }
    });
}

// The holder accessor of optional members (qel::core::optional<V>, one pointer): GET answers the
// held block or null, CREATE makes a default value in a malloc'd block when absent, RELEASE
// destroys and frees it. The value is built through the value type's class record (member
// accessor or container access); plain values are zero-filled (enumerations take their default).
VESKCPP2_API void *get_external_value_pointer(void *reference, DDS_Long operation, const DDS_TypeCode *value_type,
                                              DDS_UnsignedLong value_size) noexcept;

// Size of an external member reference in the program property of class-mapped types.
constexpr DDS_UnsignedLong external_reference_size = 24;

namespace detail {

// Container access of a string (C = std::string, E = char), a 16-bit string
// (std::u16string, char16_t) or a sequence (std::vector<E>, E).
template <typename C, typename E>
struct sequence_helper {
    static_assert(sizeof(typename C::value_type) == sizeof(E), "container element and IDL element differ");
    static_assert(!std::is_same_v<C, std::vector<bool>>, "std::vector<bool> has no contiguous elements");

    static DDS_UnsignedLong get_length(const void *c) noexcept
    {
        return static_cast<DDS_UnsignedLong>(static_cast<const C *>(c)->size());
    }
    static void *get_buffer(void *c) noexcept { return static_cast<C *>(c)->data(); }
    static DDS_Boolean set_length(void *c, DDS_UnsignedLong n) noexcept
    {
        return qel::core::detail::call_for_c<DDS_Boolean>(__FILE__, __LINE__, "sequence_helper::set_length",
                                                          DDS_BOOLEAN_FALSE, [&] {
                                                              static_cast<C *>(c)->resize(n);
                                                              return DDS_BOOLEAN_TRUE;
                                                          });
    }
    static DDS_Boolean construct(void *p) noexcept
    {
        return qel::core::detail::call_for_c<DDS_Boolean>(__FILE__, __LINE__, "sequence_helper::construct",
                                                          DDS_BOOLEAN_FALSE, [&] {
                                                              new (p) C();
                                                              return DDS_BOOLEAN_TRUE;
                                                          });
    }
    static void destroy(void *c) noexcept { static_cast<C *>(c)->~C(); }
    static DDS_Boolean assign(void *c, const void *elements, DDS_UnsignedLong n) noexcept
    {
        return qel::core::detail::call_for_c<DDS_Boolean>(__FILE__, __LINE__, "sequence_helper::assign", DDS_BOOLEAN_FALSE, [&] {
            C &container = *static_cast<C *>(c);
            if constexpr (sizeof(typename C::value_type) == 1) {
                const auto *first = static_cast<const typename C::value_type *>(elements);
                container.assign(first, first + n);
                return DDS_BOOLEAN_TRUE;
            } else {
                (void)container;
                (void)elements;
                (void)n;
                return DDS_BOOLEAN_FALSE;  // offered for one-byte elements only (see access_info)
            }
        });
    }

    static const DDS_TypeCodeContainerAccessInfo *access_info() noexcept
    {
        static const DDS_TypeCodeContainerAccessInfo info = {
            sizeof(C), alignof(C), sizeof(typename C::value_type), &get_length, &get_buffer, &set_length, &construct, &destroy,
            sizeof(typename C::value_type) == 1 ? &assign : nullptr};
        return &info;
    }
    // The access record of an anonymous string or sequence type code: binding 6, no members.
    static const DDS_TypeCodeSampleAccessInfo *sample_access_info() noexcept
    {
        static const DDS_TypeCodeClassAccessInfo info = {
            {DDS_TYPECODE_BINDING_CLASS, sizeof(C), 0, nullptr}, DDS_BOOLEAN_TRUE, nullptr, access_info()};
        return &info.base;
    }
};

// The program property of class-mapped types.
struct PropertyConfigurator {
    // What the class mapping changes in a property: the external reference size and accessor.
    static void configure(QELXCdrProgramProperty &property) noexcept
    {
        property.external_reference_size = external_reference_size;
        property.external_value_accessor = &get_external_value_pointer;
    }
    // The property of the type plug-ins: the default with its first flag cleared, configured.
    static QELXCdrProgramProperty plugin_property() noexcept
    {
        QELXCdrProgramProperty p = QEL_XCDR_PROGRAM_PROPERTY_DEFAULT;
        p.resolve_alias = DDS_BOOLEAN_FALSE;
        configure(p);
        return p;
    }
};

} // namespace detail
} // namespace interpreter
} // namespace qel::topic

namespace qel::xcdr {

// The interpreter programs of T for buffer conversion, built once per process on first use
// (thread safe) with QELXCdrInterpreterPrograms_new and released when the library unloads. They
// are the singleton's own: participants use reference-counted programs of the global list, so
// releasing these never touches theirs. The three first flags go into the property (the first is
// the one the plug-ins clear); `from_global_list` is false for every use of the class mapping
// (true is refused). Masks 27 (standalone) and 127 (all) build the same complete programs.
template <typename T, int Mask, bool ResolveAlias, bool InlineStruct, bool OptimizeEnum, bool FromGlobalList,
          typename Configurator>
class ProgramsSingleton {
    static_assert(Mask == QEL_XCDR_PROGRAM_MASK_STANDALONE || Mask == QEL_XCDR_PROGRAM_MASK_ALL,
                  "program masks are 27 or 127");
    static_assert(!FromGlobalList, "the conversion programs are the singleton's own");

public:
    static ProgramsSingleton &get_instance()
    {
        static ProgramsSingleton instance;
        return instance;
    }
    QELXCdrInterpreterPrograms *get() const noexcept { return programs_; }
    const QELXCdrProgramProperty &property() const noexcept { return property_; }

    ProgramsSingleton(const ProgramsSingleton &) = delete;
    ProgramsSingleton &operator=(const ProgramsSingleton &) = delete;

private:
    ProgramsSingleton()
    {
        property_ = QEL_XCDR_PROGRAM_PROPERTY_DEFAULT;
        property_.resolve_alias = ResolveAlias ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        property_.inline_struct = InlineStruct ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        property_.optimize_enum = OptimizeEnum ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        Configurator::configure(property_);
        programs_ = QELXCdrInterpreterPrograms_new(qel::topic::native_type_code<T>::get(), &property_);
    }
    ~ProgramsSingleton() { QELXCdrInterpreterPrograms_delete(programs_); }

    QELXCdrProgramProperty property_{};
    QELXCdrInterpreterPrograms *programs_ = nullptr;
};

// The conversion programs of a class-mapped type.
template <typename T>
using ConversionPrograms =
    ProgramsSingleton<T, QEL_XCDR_PROGRAM_MASK_STANDALONE, true, true, true, false,
                      qel::topic::interpreter::detail::PropertyConfigurator>;

} // namespace qel::xcdr

namespace qel::topic::interpreter {

constexpr DDS_Boolean host_big_endian() noexcept
{
    return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

// The plain conversion functions behind <T>Plugin_serialize_to_cdr_buffer and
// <T>Plugin_deserialize_from_cdr_buffer (non-zero on success).
//
// Serialize: a null length fails with nothing done; a representation the type does not allow
// fails with the length unchanged; a null buffer stores the size with header into *length;
// otherwise *length is the capacity in and the bytes written out. Never throws.
template <typename T>
DDS_Boolean serialize_to_cdr_buffer(char *buffer, DDS_UnsignedLong *length, const T *sample,
                                    DDS_DataRepresentationId_t representation) noexcept
{
    if (length == nullptr) return DDS_BOOLEAN_FALSE;
    return qel::core::detail::call_for_c<DDS_Boolean>(__FILE__, __LINE__, "serialize_to_cdr_buffer", DDS_BOOLEAN_FALSE, [&] {
        QELXCdrInterpreterPrograms *programs = qel::xcdr::ConversionPrograms<T>::get_instance().get();
        if (programs == nullptr || sample == nullptr) return DDS_BOOLEAN_FALSE;
        if (DDS_TypeCode_get_native_encapsulation(qel::topic::native_type_code<T>::get(), representation) ==
            QEL_CDR_ENCAPSULATION_ID_INVALID)
            return DDS_BOOLEAN_FALSE;
        if (buffer == nullptr) {
            DDS_UnsignedLong size = 0;
            if (!QELXCdrInterpreter_to_cdr_buffer(programs, sample, representation, host_big_endian(), nullptr, &size))
                size = 0;
            *length = size;
            return size != 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
        }
        return QELXCdrInterpreter_to_cdr_buffer(programs, sample, representation, host_big_endian(), buffer, length);
    });
}

// Deserialize: the sample is reset, then filled; after a failure it is reset again (valid, with
// no member half read). Never throws.
template <typename T>
DDS_Boolean deserialize_from_cdr_buffer(T *sample, const char *buffer, DDS_UnsignedLong length) noexcept
{
    return qel::core::detail::call_for_c<DDS_Boolean>(__FILE__, __LINE__, "deserialize_from_cdr_buffer", DDS_BOOLEAN_FALSE, [&] {
        QELXCdrInterpreterPrograms *programs = qel::xcdr::ConversionPrograms<T>::get_instance().get();
        if (programs == nullptr || sample == nullptr) return DDS_BOOLEAN_FALSE;
        QELXCdrInterpreter_reset_sample_for_read(programs, sample);
        if (buffer != nullptr &&
            QELXCdrInterpreter_from_cdr_buffer(programs, sample, buffer, length, DDS_BOOLEAN_FALSE))
            return DDS_BOOLEAN_TRUE;
        QELXCdrInterpreter_reset_sample(programs, sample);
        return DDS_BOOLEAN_FALSE;
    });
}

} // namespace qel::topic::interpreter

namespace qel::domain {

using TypePluginNewFunction = PRESTypePlugin *(*)();
using TypePluginDeleteFunction = void (*)(PRESTypePlugin *);

// Registers the plug-in that new_plugin makes under `name` with the participant
// (DDS_DomainParticipant_register_type_pluginI). delete_plugin runs once with the record, when the
// registration ends (unregistration or the participant's deletion). The same plug-in registered
// twice is counted; another type under the same name raises PreconditionNotMetError.
VESKCPP2_API void register_type_plugin(const dds::domain::DomainParticipant &participant, const std::string &name,
                                       TypePluginNewFunction new_plugin, TypePluginDeleteFunction delete_plugin);

} // namespace qel::domain

namespace dds::topic {

// Type support of a class-mapped topic type. Generated code may specialise it (register_type
// with its own plug-in); the members here serve every type that has a native_type_code.
template <typename T>
struct topic_type_support {
    // Serialises `sample` (header included) into `buffer`, resized to exactly the size.
    static std::vector<char> &to_cdr_buffer(std::vector<char> &buffer, const T &sample,
                                            DDS_DataRepresentationId_t representation = DDS_AUTO_DATA_REPRESENTATION)
    {
        DDS_UnsignedLong size = 0;
        if (!qel::topic::interpreter::serialize_to_cdr_buffer<T>(nullptr, &size, &sample, representation))
            qel::core::detail::throw_return_code_ex(DDS_RETCODE_ERROR, "Failed to calculate cdr buffer size");
        buffer.resize(size);
        DDS_UnsignedLong length = size;
        if (!qel::topic::interpreter::serialize_to_cdr_buffer<T>(buffer.data(), &length, &sample, representation))
            qel::core::detail::throw_return_code_ex(DDS_RETCODE_ERROR, "Failed to copy cdr buffer");
        return buffer;
    }

    // Reads `buffer` into `sample`; throws "Failed to create ::<type> from cdr buffer".
    static void from_cdr_buffer(T &sample, const std::vector<char> &buffer)
    {
        if (!qel::topic::interpreter::deserialize_from_cdr_buffer<T>(&sample, buffer.data(),
                                                                     static_cast<DDS_UnsignedLong>(buffer.size()))) {
            const DDS_TypeCode *tc = qel::topic::native_type_code<T>::get();
            std::string message = std::string("Failed to create ::") + (tc && tc->name ? tc->name : "?") + " from cdr buffer";
            qel::core::detail::throw_return_code_ex(DDS_RETCODE_ERROR, message.c_str());
        }
    }

    // Back to the default value: numbers zero, strings and sequences emptied (capacity kept),
    // optional members absent.
    static void reset_sample(T &sample)
    {
        QELXCdrInterpreterPrograms *programs = qel::xcdr::ConversionPrograms<T>::get_instance().get();
        if (programs == nullptr || !QELXCdrInterpreter_reset_sample(programs, &sample)) sample = T();
    }

    // Reservations are the generated specialisations' business; the generic form has none.
    static void allocate_sample(T &, int, int) {}

    // Registers T with the participant under `type_name` through T's own type plug-in. The
    // generated code of a topic type declares its own version; a type that is never a topic type
    // (a nested structure or union) has no type plug-in, and registering it does not compile.
    static void register_type(const dds::domain::DomainParticipant &, const std::string &)
    {
        static_assert(sizeof(T) == 0,
                      "register_type: this type has no type plug-in (it is a nested type, not a topic type); "
                      "register the topic type that contains it, or include the generated header that declares "
                      "the type's register_type");
    }
};

} // namespace dds::topic
