// The holder accessor of optional members of class-mapped types (qel::core::optional layout).
#include <cstdlib>
#include <cstring>

#include "vesk/cpp2/type_support.hpp"

namespace qel::topic::interpreter {

namespace {

// Builds a default value of `type` in raw storage of `size` bytes.
bool construct_value(void *block, const DDS_TypeCode *type, DDS_UnsignedLong size)
{
    // Aliases are resolved first, so a typedef of a class type is built like the class itself. An
    // unresolved type gives a null access record and ends up as zeroed memory.
    const DDS_TypeCode *r = DDS_TypeCode_resolve_alias(type);
    const DDS_TypeCodeClassAccessInfo *c = DDS_TypeCodeSampleAccessInfo_as_class(r ? r->sample_access_info : nullptr);
    // Containers are tested before classes, and their own constructor decides whether the call
    // succeeds.
    if (c != nullptr && c->container_access != nullptr) return c->container_access->construct(block) != DDS_BOOLEAN_FALSE;
    if (c != nullptr && c->member_accessor != nullptr) {
        DDS_TCKind k = DDS_TypeCode_kind(r, nullptr);
        // Only structs and value types are built through the accessor; other kinds fall through to
        // the plain-data branch.
        if (k == DDS_TK_STRUCT || k == DDS_TK_VALUE)
            return c->member_accessor(block, DDS_TYPECODE_CLASS_CONSTRUCT, &c->base) != nullptr;
    }
    // plain data: numbers, enumerations (their default), arrays of those
    std::memset(block, 0, size);
    // Zero need not be a valid enumerator. The declared default is used if there is one, else the
    // ordinal of the first member: when that member is 3 and no default exists, the block holds 3.
    // The size test ensures that the copy below fits the block exactly.
    if (r != nullptr && DDS_TypeCode_kind(r, nullptr) == DDS_TK_ENUM && size == sizeof(DDS_Long)) {
        DDS_Long v = r->default_value.kind != DDS_TK_NULL ? r->default_value.u.int_value
                     : (r->member_count > 0 ? r->members[0].ordinal : 0);
        std::memcpy(block, &v, sizeof v);
    }
    return true;
}

// Mirrors construct_value and must make the same choices in the same order. Plain data needs no
// cleanup, and the storage itself is left for the caller to free.
void destroy_value(void *block, const DDS_TypeCode *type)
{
    const DDS_TypeCode *r = DDS_TypeCode_resolve_alias(type);
    const DDS_TypeCodeClassAccessInfo *c = DDS_TypeCodeSampleAccessInfo_as_class(r ? r->sample_access_info : nullptr);
    if (c != nullptr && c->container_access != nullptr) {
        c->container_access->destroy(block);
    } else if (c != nullptr && c->member_accessor != nullptr) {
        DDS_TCKind k = DDS_TypeCode_kind(r, nullptr);
        if (k == DDS_TK_STRUCT || k == DDS_TK_VALUE) c->member_accessor(block, DDS_TYPECODE_CLASS_DESTROY, &c->base);
    }
}

} // namespace

// The reference is the address of the holder pointer, and a null holder means the member is unset.
// GET returns the holder as it is, CREATE fills it when empty, and RELEASE empties it and returns
// null. Failures are reported as null, since the function is noexcept.
void *get_external_value_pointer(void *reference, DDS_Long operation, const DDS_TypeCode *value_type,
                                 DDS_UnsignedLong value_size) noexcept
{
    void **holder = static_cast<void **>(reference);
    switch (operation) {
    case QEL_XCDR_EXTERNAL_GET: return *holder;
    case QEL_XCDR_EXTERNAL_CREATE: {
        // Creating twice keeps the first value, so an existing member is neither leaked nor reset.
        if (*holder != nullptr) return *holder;
        // malloc(0) may return either null or a pointer, so a size of zero is refused outright.
        if (value_size == 0) return nullptr;
        void *block = std::malloc(value_size);
        if (block == nullptr) {
            qel::core::detail::log_exception_at_c_boundary(__FILE__, __LINE__, __func__, "out of memory for an optional member");
            return nullptr;
        }
        // The holder is set only after construction succeeded. On failure the raw block is freed
        // without being destroyed, and the member stays unset.
        if (!construct_value(block, value_type, value_size)) {
            std::free(block);
            return nullptr;
        }
        *holder = block;
        return block;
    }
    case QEL_XCDR_EXTERNAL_RELEASE: {
        void *block = *holder;
        if (block != nullptr) {
            *holder = nullptr;
            // The value is destroyed before its memory goes; free() alone would not run any
            // destructor.
            destroy_value(block, value_type);
            std::free(block);
        }
        return nullptr;
    }
    default: return nullptr;
    }
}

} // namespace qel::topic::interpreter

namespace qel::domain {

void register_type_plugin(const dds::domain::DomainParticipant &participant, const std::string &name,
                          TypePluginNewFunction new_plugin, TypePluginDeleteFunction delete_plugin)
{
    // Checked before the plug-in is created, so a refused call leaves nothing to give back.
    if (participant.is_nil() || new_plugin == nullptr)
        qel::core::detail::throw_return_code_ex(DDS_RETCODE_BAD_PARAMETER, "register_type_plugin: nil participant or plug-in");
    PRESTypePlugin *plugin = new_plugin();
    if (plugin == nullptr)
        qel::core::detail::throw_return_code_ex(DDS_RETCODE_OUT_OF_RESOURCES, ("Failed to create the type plug-in of " + name).c_str());
    DDS_ReturnCode_t rc = DDS_DomainParticipant_register_type_pluginI(participant->native_participant(), name.c_str(), plugin,
                                                                      nullptr, delete_plugin);
    if (rc != DDS_RETCODE_OK) {
        // After a failed registration the new plug-in still belongs to this function, so it is
        // given back before the throw. After success the delete function travels with the
        // registration.
        if (delete_plugin != nullptr) delete_plugin(plugin);
        qel::core::detail::throw_return_code_ex(rc, ("Failed to register type " + name).c_str());
    }
}

} // namespace qel::domain
