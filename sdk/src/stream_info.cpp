// Stream descriptions, string lists and versions.
#include <cstring>

#include "basrel/records.h"
#include "basrel_platform.h"

namespace {

constexpr const char *kStreamInfoTag = "struct QEL_RoutingServiceStreamInfo";

// Frees every non-null string among the `maximum` slots and the slot array.
void release_string_seq(QEL_RoutingServiceStringSeq *seq)
{
    // The loop runs to maximum, not length, because QEL_RoutingServiceStringSeq_copy leaves old
    // strings in the slots past a shorter new length. With maximum 5 and length 2, slots 2 to 4
    // may still own memory.
    if (seq->buffer != nullptr) {
        for (DDS_Long i = 0; i < seq->maximum; ++i) {
            BASRELCHeap_free(seq->buffer[i]);
            seq->buffer[i] = nullptr;
        }
    }
    BASRELCHeap_free(seq->buffer);
    seq->buffer = nullptr;
    seq->length = 0;
    seq->maximum = 0;
}

// Shared by the discovered and disposed constructors, which differ only in the values they pass.
// The caller owns the result and releases it with QEL_RoutingServiceStreamInfo_delete.
QEL_RoutingServiceStreamInfo *new_stream_info(DDS_Boolean disposed, const char *stream_name, const char *type_name,
                                              QEL_RoutingServiceTypeRepresentationKind kind,
                                              QEL_RoutingServiceTypeRepresentation representation)
{
    if (stream_name == nullptr) {
        BASREL_LOG_BAD_PARAMETER("stream_name");
        return nullptr;
    }
    auto *info = static_cast<QEL_RoutingServiceStreamInfo *>(
            BASRELHeap_allocateStructure(sizeof(QEL_RoutingServiceStreamInfo), kStreamInfoTag));
    if (info == nullptr) {
        BASREL_LOG_OUT_OF_HEAP_STRUCTURE(sizeof(QEL_RoutingServiceStreamInfo));
        return nullptr;
    }
    // A failed initialize has already finalized the record and released its strings, so only the
    // structure itself is left to free here.
    if (!QEL_RoutingServiceStreamInfo_initialize(info, disposed, stream_name, type_name, kind, representation)) {
        BASRELHeap_freeStructure(info, kStreamInfoTag);
        return nullptr;
    }
    return info;
}

} // namespace

extern "C" {

BASREL_API DDS_Boolean QEL_RoutingServiceStreamInfo_initialize(QEL_RoutingServiceStreamInfo *self,
                                                               DDS_Boolean disposed, const char *stream_name,
                                                               const char *type_name,
                                                               QEL_RoutingServiceTypeRepresentationKind kind,
                                                               QEL_RoutingServiceTypeRepresentation representation)
{
    // If both arguments are null, only "self" is reported.
    if (self == nullptr || stream_name == nullptr) {
        BASREL_LOG_BAD_PARAMETER(self == nullptr ? "self" : "stream_name");
        return DDS_BOOLEAN_FALSE;
    }
    // Both name pointers must be null before the first copy, because each failure path below calls
    // finalize, which frees whatever they hold.
    self->stream_name = nullptr;
    self->type_info.type_name = nullptr;
    self->disposed = disposed;
    self->type_info.type_info_flag = 1;
    self->type_info.type_representation_kind = kind;
    // The representation is stored as given and finalize does not release it, so it stays the
    // caller's to manage. The two names, by contrast, are private copies.
    self->type_info.type_representation = representation;

    self->stream_name = BASRELCHeap_strdup(stream_name);
    if (self->stream_name == nullptr) {
        BASREL_LOG_ANY_FAILURE("copy stream name");
        QEL_RoutingServiceStreamInfo_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    // A null type name is allowed and simply leaves the field null, as happens for disposed
    // streams.
    if (type_name != nullptr) {
        self->type_info.type_name = BASRELCHeap_strdup(type_name);
        if (self->type_info.type_name == nullptr) {
            BASREL_LOG_ANY_FAILURE("copy type name");
            QEL_RoutingServiceStreamInfo_finalize(self);
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

BASREL_API QEL_RoutingServiceStreamInfo *QEL_RoutingServiceStreamInfo_new_discovered(
        const char *stream_name, const char *type_name, QEL_RoutingServiceTypeRepresentationKind kind,
        QEL_RoutingServiceTypeRepresentation representation)
{
    return new_stream_info(DDS_BOOLEAN_FALSE, stream_name, type_name, kind, representation);
}

BASREL_API QEL_RoutingServiceStreamInfo *QEL_RoutingServiceStreamInfo_new_disposed(const char *stream_name)
{
    // A disposed description needs only the stream name to identify it, so the type name and
    // representation are null and the kind is just a filler.
    return new_stream_info(DDS_BOOLEAN_TRUE, stream_name, nullptr, QEL_ROUTING_SERVICE_TYPE_REPRESENTATION_DYNAMIC_TYPE,
                           nullptr);
}

BASREL_API void QEL_RoutingServiceStreamInfo_finalize(QEL_RoutingServiceStreamInfo *self)
{
    if (self == nullptr) {
        return;
    }
    // Every pointer is cleared once freed, so finalizing the same record again does not free the
    // same memory twice. The record itself is not freed, which lets it live inside storage the
    // caller owns.
    release_string_seq(&self->partition);
    BASRELCHeap_free(self->stream_name);
    self->stream_name = nullptr;
    BASRELCHeap_free(self->type_info.type_name);
    self->type_info.type_name = nullptr;
}

BASREL_API void QEL_RoutingServiceStreamInfo_delete(QEL_RoutingServiceStreamInfo *self)
{
    if (self == nullptr) {
        return;
    }
    QEL_RoutingServiceStreamInfo_finalize(self);
    BASRELHeap_freeStructure(self, kStreamInfoTag);
}

BASREL_API QEL_RoutingServiceStringSeq *QEL_RoutingServiceStringSeq_copy(QEL_RoutingServiceStringSeq *dst,
                                                                         const QEL_RoutingServiceStringSeq *src)
{
    if (dst == nullptr || src == nullptr) {
        BASREL_LOG_BAD_PARAMETER(dst == nullptr ? "dst" : "src");
        return nullptr;
    }
    // A null buffer is accepted only together with length 0, since the loop below reads a slot for
    // every counted element.
    if (src->length < 0 || (src->length > 0 && src->buffer == nullptr)) {
        BASREL_LOG_BAD_PARAMETER("src");
        return nullptr;
    }
    // Copying a list onto itself would hand memcpy the same string as source and target, so it
    // ends here.
    if (dst == src) {
        return dst;
    }
    // The slot array only grows. With maximum 2 and a source of 5 strings, it is resized to 5 and
    // slots 2, 3 and 4 are set to null, because the loop below passes every slot to realloc or
    // free.
    if (dst->maximum < src->length) {
        void *grown = BASRELCHeap_realloc(dst->buffer, sizeof(char *) * static_cast<std::size_t>(src->length));
        // On failure the old array is still valid and dst still points to it, so dst is unchanged.
        if (grown == nullptr) {
            BASREL_LOG_OUT_OF_HEAP_ARRAY(src->length, sizeof(char *));
            return nullptr;
        }
        dst->buffer = static_cast<char **>(grown);
        const DDS_Long first_new = dst->maximum > 0 ? dst->maximum : 0;
        for (DDS_Long i = first_new; i < src->length; ++i) {
            dst->buffer[i] = nullptr;
        }
        dst->maximum = src->length;
    }
    // If a string copy fails later, dst has the new length but a mix of new and old strings. Each
    // slot still holds null or a string it owns, so the list can be released as usual.
    dst->length = src->length;
    for (DDS_Long i = 0; i < src->length; ++i) {
        const char *from = src->buffer[i];
        if (from == nullptr) {
            // Nothing to copy: the slot keeps no string.
            BASRELCHeap_free(dst->buffer[i]);
            dst->buffer[i] = nullptr;
            continue;
        }
        const std::size_t size = std::strlen(from) + 1;
        // The slot's old string is resized in place of a free and a new allocation. The result
        // goes to a local first, so a failure leaves the old string in its slot.
        void *resized = BASRELCHeap_realloc(dst->buffer[i], size);
        if (resized == nullptr) {
            BASREL_LOG_ANY_FAILURE("copy string");
            return nullptr;
        }
        dst->buffer[i] = static_cast<char *>(resized);
        std::memcpy(dst->buffer[i], from, size);
    }
    return dst;
}

BASREL_API int QEL_RoutingServiceVersion_compare(const QEL_RoutingServiceVersion *a,
                                                 const QEL_RoutingServiceVersion *b)
{
    if (a == nullptr || b == nullptr) {
        BASREL_LOG_BAD_PARAMETER(a == nullptr ? "a" : "b");
        return 0;
    }
    const DDS_Long left[] = {a->major, a->minor, a->release};
    const DDS_Long right[] = {b->major, b->minor, b->release};
    // The first differing part decides: 7.7.0 against 7.10.0 ties on major, then 7 is less than 10
    // and gives -1. The revision takes no part, so versions that differ only there compare equal.
    for (int i = 0; i < 3; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i] ? -1 : 1;
        }
    }
    return 0;
}

} // extern "C"
