// Property lists: ordered {name, value} pairs that configure plug-ins.
#include <strings.h>

#include <cstring>

#include "basrel/records.h"
#include "basrel_platform.h"

namespace {

// Resizes of the pair array pass this tag on to the platform heap.
constexpr const char *kPairTag = "struct QEL_RoutingServiceNameValue";

// Frees the strings of one pair as the list's ownership says, leaving null pointers.
void release_pair(QEL_RoutingServiceNameValue *pair, bool owns_values)
{
    // Names are copies owned by the list whatever the ownership flag says; the flag covers only
    // the values.
    BASRELString_free(pair->name);
    pair->name = nullptr;
    if (owns_values) {
        BASRELString_free(pair->value);
    }
    pair->value = nullptr;
}

// The value to store: a copy for owning lists, the caller's pointer otherwise. `ok` is false
// when a copy was needed and could not be made (a null value copies to null).
char *stored_value(bool owns_values, const char *value, bool *ok)
{
    *ok = true;
    // The cast only fits the field's type. The list keeps the caller's pointer and never frees it,
    // so the value must outlive its stay in the list.
    if (!owns_values) {
        return const_cast<char *>(value);
    }
    // Null is a valid value and leaves `ok` true, so callers must test `ok` and not the returned
    // pointer.
    if (value == nullptr) {
        return nullptr;
    }
    char *copy = BASRELString_dup(value);
    *ok = copy != nullptr;
    return copy;
}

// Text that follows the first occurrence of `prefix` in `text`, or the whole text.
const char *after_prefix(const char *text, const char *prefix)
{
    // The match may sit anywhere in the text: prefix "p." turns both "p.size" and "x.p.size" into
    // "size". An empty prefix matches at the start and skips nothing, giving the whole text.
    const char *found = std::strstr(text, prefix);
    return found != nullptr ? found + std::strlen(prefix) : text;
}

bool same_value(const char *a, const char *b)
{
    // When at least one side is null, the pointers are equal only if both are.
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return std::strcmp(a, b) == 0;
}

} // namespace

extern "C" {

// Frees nothing, so it is meant for a list that holds no pairs yet; use finalize to empty a filled
// one. A list that borrows its values needs owns_values cleared after this call and before the
// first pair is added, because release goes by the flag's state at that later time.
BASREL_API DDS_Boolean QEL_RoutingServiceProperties_initialize(QEL_RoutingServiceProperties *self)
{
    if (self == nullptr) {
        BASREL_LOG_BAD_PARAMETER("self");
        return DDS_BOOLEAN_FALSE;
    }
    self->properties = nullptr;
    self->count = 0;
    self->owns_values = DDS_BOOLEAN_TRUE;
    return DDS_BOOLEAN_TRUE;
}

BASREL_API void QEL_RoutingServiceProperties_finalize(QEL_RoutingServiceProperties *self)
{
    if (self == nullptr) {
        BASREL_LOG_BAD_PARAMETER("self");
        return;
    }
    for (DDS_Long i = 0; i < self->count; ++i) {
        release_pair(&self->properties[i], self->owns_values != 0);
    }
    BASRELHeap_freeArray(self->properties, kPairTag);
    // Null array and zero count make this an empty list that add can fill again; owns_values keeps
    // its setting.
    self->properties = nullptr;
    self->count = 0;
}

// Appends without looking for the name, so duplicates are possible and lookups then return the
// earliest one. The array grows by one element per call and may move, so pointers to pairs don't
// survive an add.
BASREL_API DDS_Boolean QEL_RoutingServiceProperties_add(QEL_RoutingServiceProperties *self,
                                                        const char *name, const char *value)
{
    if (self == nullptr) {
        BASREL_LOG_BAD_PARAMETER("self");
        return DDS_BOOLEAN_FALSE;
    }
    if (name == nullptr) {
        BASREL_LOG_BAD_PARAMETER("name");
        return DDS_BOOLEAN_FALSE;
    }
    const std::size_t new_count = static_cast<std::size_t>(self->count) + 1;
    void *array = self->properties;
    if (!BASRELHeap_resizeArray(&array, new_count, sizeof(QEL_RoutingServiceNameValue), kPairTag)) {
        BASREL_LOG_OUT_OF_HEAP_ARRAY(new_count, sizeof(QEL_RoutingServiceNameValue));
        return DDS_BOOLEAN_FALSE;
    }
    // Stored before the string copies are tried, since the old address may be gone once the resize
    // succeeds.
    self->properties = static_cast<QEL_RoutingServiceNameValue *>(array);

    bool value_ok = false;
    char *name_copy = BASRELString_dup(name);
    // If the name copy failed the value isn't attempted, and value_ok stays false from its initial
    // setting.
    char *value_copy = name_copy != nullptr ? stored_value(self->owns_values != 0, value, &value_ok) : nullptr;
    if (name_copy == nullptr || !value_ok) {
        // Give the grown element back so that the array holds exactly `count` pairs again.
        BASRELString_free(name_copy);
        array = self->properties;
        // With count 0 this frees the array and sets it to null. If the shrink itself fails, the
        // larger array stays with an unused last slot, which count doesn't cover.
        if (BASRELHeap_resizeArray(&array, static_cast<std::size_t>(self->count),
                                   sizeof(QEL_RoutingServiceNameValue), kPairTag)) {
            self->properties = static_cast<QEL_RoutingServiceNameValue *>(array);
        }
        BASREL_LOG_OUT_OF_HEAP_ARRAY(new_count, sizeof(QEL_RoutingServiceNameValue));
        return DDS_BOOLEAN_FALSE;
    }
    self->properties[self->count].name = name_copy;
    self->properties[self->count].value = value_copy;
    // Raised only when both fields are filled, so that loops bounded by count never read an unset
    // slot.
    ++self->count;
    return DDS_BOOLEAN_TRUE;
}

BASREL_API DDS_Boolean QEL_RoutingServiceProperties_assert_w_override(QEL_RoutingServiceProperties *self,
                                                                      const char *name, const char *value,
                                                                      DDS_Boolean override_value)
{
    if (self == nullptr) {
        BASREL_LOG_BAD_PARAMETER("self");
        return DDS_BOOLEAN_FALSE;
    }
    if (name == nullptr) {
        BASREL_LOG_BAD_PARAMETER("name");
        return DDS_BOOLEAN_FALSE;
    }
    for (DDS_Long i = 0; i < self->count; ++i) {
        QEL_RoutingServiceNameValue *pair = &self->properties[i];
        // Case is ignored here, and the stored spelling stays: asserting "DEPTH" over "depth"
        // changes the value of "depth". Only the first match is touched.
        if (strcasecmp(pair->name, name) != 0) {
            continue;
        }
        // Success here means the property exists, not that the given value was stored.
        if (!override_value) {
            return DDS_BOOLEAN_TRUE;
        }
        // Copy first: the new value may be the old one, and a failed copy keeps the old value.
        bool value_ok = false;
        char *new_value = stored_value(self->owns_values != 0, value, &value_ok);
        if (!value_ok) {
            BASREL_LOG_ANY_FAILURE2("add property=", name);
            return DDS_BOOLEAN_FALSE;
        }
        if (self->owns_values) {
            BASRELString_free(pair->value);
        }
        pair->value = new_value;
        return DDS_BOOLEAN_TRUE;
    }
    // No pair matched, so append one. A failure is logged by add and again here, where the
    // property's name is known.
    if (!QEL_RoutingServiceProperties_add(self, name, value)) {
        BASREL_LOG_ANY_FAILURE2("add property=", name);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

BASREL_API DDS_Boolean QEL_RoutingServiceProperties_assert(QEL_RoutingServiceProperties *self,
                                                           const char *name, const char *value)
{
    return QEL_RoutingServiceProperties_assert_w_override(self, name, value, DDS_BOOLEAN_TRUE);
}

BASREL_API const char *QEL_RoutingServiceProperties_lookup_property(const QEL_RoutingServiceProperties *self,
                                                                    const char *name)
{
    if (self == nullptr) {
        BASREL_LOG_BAD_PARAMETER("self");
        return nullptr;
    }
    if (name == nullptr) {
        return nullptr;
    }
    for (DDS_Long i = 0; i < self->count; ++i) {
        // Case matters in this comparison, unlike in assert_w_override.
        if (std::strcmp(self->properties[i].name, name) == 0) {
            // The pointer still belongs to the list, or to the caller who lent it; for owned
            // values it dies when the value is replaced or the list finalized. A stored null value
            // looks the same as a missing property.
            return self->properties[i].value;
        }
    }
    return nullptr;
}

BASREL_API const char *QEL_RoutingServiceProperties_lookup_property_with_prefix(
        const QEL_RoutingServiceProperties *self, const char *prefix, const char *name)
{
    if (self == nullptr) {
        BASREL_LOG_BAD_PARAMETER("self");
        return nullptr;
    }
    if (name == nullptr) {
        return nullptr;
    }
    if (prefix == nullptr) {
        prefix = "";
    }
    // The prefix is stripped from both sides, so either may carry it: with prefix "a.", the name
    // "a.size" finds a pair called "size", and "size" finds "a.size". List order decides between
    // several matches, even if a later one is spelled exactly as asked.
    const char *wanted = after_prefix(name, prefix);
    for (DDS_Long i = 0; i < self->count; ++i) {
        if (std::strcmp(after_prefix(self->properties[i].name, prefix), wanted) == 0) {
            return self->properties[i].value;
        }
    }
    return nullptr;
}

BASREL_API DDS_Boolean QEL_RoutingServiceProperties_equals(const QEL_RoutingServiceProperties *a,
                                                           const QEL_RoutingServiceProperties *b)
{
    if (a == nullptr || b == nullptr) {
        BASREL_LOG_BAD_PARAMETER(a == nullptr ? "a" : "b");
        return DDS_BOOLEAN_FALSE;
    }
    if (a->count != b->count || (a->owns_values != 0) != (b->owns_values != 0)) {
        return DDS_BOOLEAN_FALSE;
    }
    // Pairs are compared by position, so the same pairs in another order are not equal.
    for (DDS_Long i = 0; i < a->count; ++i) {
        const QEL_RoutingServiceNameValue &pa = a->properties[i];
        const QEL_RoutingServiceNameValue &pb = b->properties[i];
        if (std::strcmp(pa.name, pb.name) != 0) {
            return DDS_BOOLEAN_FALSE;
        }
        // Borrowed values are compared by address: equal text at two addresses counts as
        // different.
        const bool values_equal = a->owns_values ? same_value(pa.value, pb.value) : pa.value == pb.value;
        if (!values_equal) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

// Makes dst, which must already be initialized, hold copies of src's pairs, reusing its array.
// Returns dst, or null on failure. A failure doesn't restore the old contents: dst may then mix
// new and old pairs, but remains a list that can be finalized.
BASREL_API QEL_RoutingServiceProperties *QEL_RoutingServiceProperties_copy(QEL_RoutingServiceProperties *dst,
                                                                           const QEL_RoutingServiceProperties *src)
{
    if (dst == nullptr || src == nullptr) {
        BASREL_LOG_BAD_PARAMETER(dst == nullptr ? "dst" : "src");
        return nullptr;
    }
    if ((dst->owns_values != 0) != (src->owns_values != 0)) {
        BASREL_LOG_ANY_FAILURE("cannot copy properties of different value type");
        return nullptr;
    }
    if (dst == src) {
        return dst;
    }
    const bool owns_values = dst->owns_values != 0;

    // Pairs beyond the source's count go away.
    for (DDS_Long i = src->count; i < dst->count; ++i) {
        release_pair(&dst->properties[i], owns_values);
    }
    DDS_Long kept = dst->count < src->count ? dst->count : src->count;
    // Lowered before the resize can fail, so that count covers only pairs that still have their
    // strings.
    dst->count = kept;

    void *array = dst->properties;
    if (!BASRELHeap_resizeArray(&array, static_cast<std::size_t>(src->count), sizeof(QEL_RoutingServiceNameValue),
                                kPairTag)) {
        BASREL_LOG_OUT_OF_HEAP_ARRAY(src->count, sizeof(QEL_RoutingServiceNameValue));
        return nullptr;
    }
    dst->properties = static_cast<QEL_RoutingServiceNameValue *>(array);
    // New slots have no old strings; null pointers keep the frees below from acting on leftover
    // memory. With 2 kept and 5 wanted, these are slots 2 to 4.
    for (DDS_Long i = kept; i < src->count; ++i) {
        dst->properties[i].name = nullptr;
        dst->properties[i].value = nullptr;
    }

    for (DDS_Long i = 0; i < src->count; ++i) {
        QEL_RoutingServiceNameValue *to = &dst->properties[i];
        const QEL_RoutingServiceNameValue *from = &src->properties[i];
        // Both copies are made before the old strings are freed, so a failure leaves pair i as it
        // was.
        char *name_copy = BASRELString_dup(from->name);
        bool value_ok = false;
        char *value_copy = name_copy != nullptr ? stored_value(owns_values, from->value, &value_ok) : nullptr;
        if (name_copy == nullptr || !value_ok) {
            // Keep a consistent list: every pair below `count` has a name.
            BASRELString_free(name_copy);
            // Pairs before i are new and those from i up to kept still hold their old strings, so
            // the larger of the two is the valid count. Failing at i = 1 with kept = 3 gives 3;
            // failing at i = 4 with kept = 2 gives 4.
            dst->count = i > kept ? i : kept;
            for (DDS_Long j = dst->count; j < src->count; ++j) {
                release_pair(&dst->properties[j], owns_values);
            }
            array = dst->properties;
            if (BASRELHeap_resizeArray(&array, static_cast<std::size_t>(dst->count),
                                       sizeof(QEL_RoutingServiceNameValue), kPairTag)) {
                dst->properties = static_cast<QEL_RoutingServiceNameValue *>(array);
            }
            BASREL_LOG_ANY_FAILURE2("copy property=", from->name);
            return nullptr;
        }
        BASRELString_free(to->name);
        to->name = name_copy;
        if (owns_values) {
            BASRELString_free(to->value);
        }
        to->value = value_copy;
    }
    // Until here count was only the kept pairs; now all of the source's slots are filled.
    dst->count = src->count;
    return dst;
}

} // extern "C"
