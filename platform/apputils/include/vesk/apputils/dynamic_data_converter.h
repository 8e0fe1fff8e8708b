/* Dynamic-data converter: serialises a dynamic-data sample in a chosen representation into a
 * buffer it owns (lent to the caller until returned), and converts a sample to another type
 * (a writer's) through that serialisation, with a limit on the serialized size.
 *
 * Conversion keeps what the XTypes rules keep: an appendable destination ignores members the
 * source has beyond its own, a mutable one matches members by id, a final one needs the same
 * layout; a failure is reported, never a partial sample. Plain C, with a class wrapper for C++. */
#ifndef VESK_APPUTILS_DYNAMIC_DATA_CONVERTER_H
#define VESK_APPUTILS_DYNAMIC_DATA_CONVERTER_H

#include "vesk/apputils/export.h"
#include "vesk/types/dynamicdata.h"

VESK_EXTERN_C_BEGIN

#define RODIDAVE_DYNAMIC_DATA_CONVERTER_INITIAL_BUFFER_MAX 65536u

typedef struct RODIDAVEDynamicDataConverter {
    DDS_TypeCode *_type;           /* destination type (a reference) */
    DDS_DynamicData *_converted;   /* sample of the destination type, lent by _convert */
    char *_buffer;
    DDS_UnsignedLong _capacity;
    DDS_UnsignedLong _max_size;    /* 0: unlimited */
    DDS_Boolean _buffer_lent;
    DDS_Boolean _sample_lent;
    /* The largest serialized sample of the type in either representation (header included);
     * while the buffer holds that many bytes a sample is serialized in one pass. */
    DDS_UnsignedLong _sample_max_size;
} RODIDAVEDynamicDataConverter;

/* type: the destination type; initial_buffer_size is capped at 65536; max_size limits the
 * serialized size (0: no limit). */
QELRODIDAVEC_API DDS_Boolean RODIDAVEDynamicDataConverter_initialize(RODIDAVEDynamicDataConverter *self,
                                                                     const DDS_TypeCode *type,
                                                                     DDS_UnsignedLong initial_buffer_size,
                                                                     DDS_UnsignedLong max_size);
QELRODIDAVEC_API void RODIDAVEDynamicDataConverter_finalize(RODIDAVEDynamicDataConverter *self);
/* Serialises `sample` (with its encapsulation header) in `representation` and lends the buffer
 * and its length; false (and a log line) above the size limit. One buffer is lent at a time. */
QELRODIDAVEC_API DDS_Boolean RODIDAVEDynamicDataConverter_get_buffer(RODIDAVEDynamicDataConverter *self,
                                                                     const DDS_DynamicData *sample,
                                                                     DDS_DataRepresentationId_t representation,
                                                                     char **buffer, DDS_UnsignedLong *length);
QELRODIDAVEC_API void RODIDAVEDynamicDataConverter_return_buffer(RODIDAVEDynamicDataConverter *self, char *buffer);
/* The sample converted to the destination type through `representation`; lent until
 * _return_sample. Null on failure. */
QELRODIDAVEC_API DDS_DynamicData *RODIDAVEDynamicDataConverter_convert(RODIDAVEDynamicDataConverter *self,
                                                                       const DDS_DynamicData *sample,
                                                                       DDS_DataRepresentationId_t representation);
QELRODIDAVEC_API void RODIDAVEDynamicDataConverter_return_sample(RODIDAVEDynamicDataConverter *self,
                                                                 DDS_DynamicData *sample);

VESK_EXTERN_C_END

#ifdef __cplusplus
#include <cstring>
#include <stdexcept>

namespace qel::rodidave {

/* Class wrapper: set() initialises (throws std::runtime_error on failure), buffer() lends a
 * ScopedBuffer that gives the buffer back when destroyed. */
class DynamicDataConverter {
public:
    class ScopedBuffer {
    public:
        ScopedBuffer() = default;
        ScopedBuffer(RODIDAVEDynamicDataConverter *c, char *b, DDS_UnsignedLong n) : c_(c), b_(b), n_(n) {}
        ScopedBuffer(ScopedBuffer &&o) noexcept : c_(o.c_), b_(o.b_), n_(o.n_) { o.c_ = nullptr; o.b_ = nullptr; o.n_ = 0; }
        ScopedBuffer &operator=(ScopedBuffer &&o) noexcept
        {
            if (this != &o) {
                release();
                c_ = o.c_; b_ = o.b_; n_ = o.n_;
                o.c_ = nullptr; o.b_ = nullptr; o.n_ = 0;
            }
            return *this;
        }
        ScopedBuffer(const ScopedBuffer &) = delete;
        ScopedBuffer &operator=(const ScopedBuffer &) = delete;
        ~ScopedBuffer() { release(); }
        const char *data() const { return b_; }
        DDS_UnsignedLong length() const { return n_; }
        void release()
        {
            if (c_ && b_) RODIDAVEDynamicDataConverter_return_buffer(c_, b_);
            c_ = nullptr;
            b_ = nullptr;
            n_ = 0;
        }

    private:
        RODIDAVEDynamicDataConverter *c_ = nullptr;
        char *b_ = nullptr;
        DDS_UnsignedLong n_ = 0;
    };

    DynamicDataConverter() { memset(&c_, 0, sizeof c_); }
    ~DynamicDataConverter()
    {
        if (set_) RODIDAVEDynamicDataConverter_finalize(&c_);
    }
    DynamicDataConverter(const DynamicDataConverter &) = delete;
    DynamicDataConverter &operator=(const DynamicDataConverter &) = delete;

    void set(const DDS_TypeCode *type, DDS_UnsignedLong initial_buffer_size, DDS_UnsignedLong max_size = 0)
    {
        if (set_) RODIDAVEDynamicDataConverter_finalize(&c_);
        set_ = RODIDAVEDynamicDataConverter_initialize(&c_, type, initial_buffer_size, max_size);
        if (!set_) throw std::runtime_error("cannot initialize the dynamic-data converter");
    }
    ScopedBuffer buffer(const DDS_DynamicData *sample, DDS_DataRepresentationId_t representation)
    {
        char *b = nullptr;
        DDS_UnsignedLong n = 0;
        if (!set_ || !RODIDAVEDynamicDataConverter_get_buffer(&c_, sample, representation, &b, &n))
            throw std::runtime_error("cannot serialize the sample");
        return ScopedBuffer(&c_, b, n);
    }

private:
    RODIDAVEDynamicDataConverter c_;
    bool set_ = false;
};

} // namespace qel::rodidave
#endif

#endif
