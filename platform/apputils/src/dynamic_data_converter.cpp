// Dynamic-data converter: serialisation into a lent buffer, conversion to another type.
#include "vesk/apputils/dynamic_data_converter.h"

#include <cstdlib>
#include <cstring>

#include "apputils_internal.h"
#include "vesk/core/log_templates.h"
#include "vesk/types/cdr.h"

// Serialises dynamic-data samples into one reusable buffer, which is either lent to the caller or
// read back into a sample of the destination type. Both get_buffer and convert go through
// serialize, which may overwrite or move the buffer, so they refuse to run while it is lent. The
// lent flags are set only on success and cleared by the matching return call.
#define CONV_FAIL(text) QELLog_error(&RODIDAVE_g_logModule, RODIDAVE_SUBMODULE_UTILS, &QEL_LOG_ANY_FAILURE_s, text)

extern "C" {

DDS_Boolean RODIDAVEDynamicDataConverter_initialize(RODIDAVEDynamicDataConverter *self, const DDS_TypeCode *type,
                                                    DDS_UnsignedLong initial, DDS_UnsignedLong max_size)
{
    if (!self || !type) {
        CONV_FAIL("dynamic-data converter without a type");
        return DDS_BOOLEAN_FALSE;
    }
    memset(self, 0, sizeof *self);
    // The fixed cap comes first, then the caller's limit: a request for 100000 bytes with a limit
    // of 5000 becomes 65536 and then 5000.
    if (initial > RODIDAVE_DYNAMIC_DATA_CONVERTER_INITIAL_BUFFER_MAX) initial = RODIDAVE_DYNAMIC_DATA_CONVERTER_INITIAL_BUFFER_MAX;
    if (max_size && initial > max_size) initial = max_size;
    // The representation is chosen on each call, so the larger of the two maxima is kept to cover
    // both.
    const DDS_UnsignedLong x1 = DDS_TypeCode_get_cdr_serialized_sample_max_size_all_representationI(type, DDS_XCDR_DATA_REPRESENTATION);
    const DDS_UnsignedLong x2 = DDS_TypeCode_get_cdr_serialized_sample_max_size_all_representationI(type, DDS_XCDR2_DATA_REPRESENTATION);
    self->_sample_max_size = x1 > x2 ? x1 : x2;
    // A buffer larger than the type's largest sample would never be used: a service makes one
    // converter per route, and thousands of 64 KiB buffers are most of its memory.
    if (self->_sample_max_size != 0 && (initial == 0 || self->_sample_max_size < initial)) initial = self->_sample_max_size;
    self->_type = DDS_TypeCodeFactory_clone_tc(DDS_TypeCodeFactory_get_instance(), type, nullptr);
    self->_converted = self->_type ? DDS_DynamicData_new(self->_type, nullptr) : nullptr;
    // The 64-byte fallback applies only when both the requested size and the type's computed
    // maximum are zero.
    self->_buffer = static_cast<char *>(malloc(initial ? initial : 64));
    if (!self->_type || !self->_converted || !self->_buffer) {
        CONV_FAIL("allocate the dynamic-data converter");
        RODIDAVEDynamicDataConverter_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    self->_capacity = initial ? initial : 64;
    self->_max_size = max_size;
    return DDS_BOOLEAN_TRUE;
}

void RODIDAVEDynamicDataConverter_finalize(RODIDAVEDynamicDataConverter *self)
{
    if (!self) return;
    // The sample goes before the type it was created from.
    DDS_DynamicData_delete(self->_converted);
    DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), self->_type, nullptr);
    free(self->_buffer);
    // The null buffer and sample pointers make get_buffer and convert fail after this.
    memset(self, 0, sizeof *self);
}

// Writes the sample into the converter's buffer in one pass or, when the type's maximum does not
// fit the buffer or the limit, sizes it first. For a maximum of 400 and a capacity of 100, a
// sample needing 250 grows the buffer to 250; after one needing 400, later calls take the single
// pass.
static bool serialize(RODIDAVEDynamicDataConverter *self, const DDS_DynamicData *sample,
                      DDS_DataRepresentationId_t rep, DDS_UnsignedLong *length)
{
    // A buffer that holds the type's largest sample needs no sizing pass (bounded types).
    if (self->_sample_max_size != 0 && self->_sample_max_size <= self->_capacity &&
        (self->_max_size == 0 || self->_sample_max_size <= self->_max_size)) {
        *length = self->_capacity;
        // The length goes in as the buffer's capacity and comes back as the serialized size.
        if (DDS_DynamicData_to_cdr_buffer_ex(sample, self->_buffer, length, rep, DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
            CONV_FAIL("serialize the sample in the converter");
            return false;
        }
        return true;
    }
    // With a null buffer the call only reports the size needed.
    DDS_UnsignedLong need = 0;
    if (DDS_DynamicData_to_cdr_buffer_ex(sample, nullptr, &need, rep, DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
        CONV_FAIL("size the sample for the converter");
        return false;
    }
    // Checked before growing, so an oversized sample costs no allocation: with a limit of 1000, a
    // need of 1200 fails here and the buffer stays as it was.
    if (self->_max_size && need > self->_max_size) {
        QELLog_error(&RODIDAVE_g_logModule, RODIDAVE_SUBMODULE_UTILS, &QEL_LOG_ANY_FAILURE_s,
                     "serialized sample above the converter's size limit");
        return false;
    }
    if (need > self->_capacity) {
        // Held in a separate pointer because a failed realloc leaves the old buffer allocated and
        // still owned by the converter.
        char *b = static_cast<char *>(realloc(self->_buffer, need));
        if (!b) {
            CONV_FAIL("grow the converter's buffer");
            return false;
        }
        self->_buffer = b;
        self->_capacity = need;
    }
    *length = self->_capacity;
    if (DDS_DynamicData_to_cdr_buffer_ex(sample, self->_buffer, length, rep, DDS_BOOLEAN_FALSE) != DDS_RETCODE_OK) {
        CONV_FAIL("serialize the sample in the converter");
        return false;
    }
    return true;
}

DDS_Boolean RODIDAVEDynamicDataConverter_get_buffer(RODIDAVEDynamicDataConverter *self, const DDS_DynamicData *sample,
                                                    DDS_DataRepresentationId_t rep, char **buffer, DDS_UnsignedLong *length)
{
    if (!self || !self->_buffer || !sample || !buffer || !length) return DDS_BOOLEAN_FALSE;
    if (self->_buffer_lent) {
        CONV_FAIL("converter buffer still lent");
        return DDS_BOOLEAN_FALSE;
    }
    if (!serialize(self, sample, rep, length)) return DDS_BOOLEAN_FALSE;
    // Set only after success, so a failed call leaves nothing to return.
    self->_buffer_lent = DDS_BOOLEAN_TRUE;
    *buffer = self->_buffer;
    return DDS_BOOLEAN_TRUE;
}

void RODIDAVEDynamicDataConverter_return_buffer(RODIDAVEDynamicDataConverter *self, char *buffer)
{
    // A pointer other than the converter's own buffer is ignored and the loan stays in force.
    if (self && buffer == self->_buffer) self->_buffer_lent = DDS_BOOLEAN_FALSE;
}

DDS_DynamicData *RODIDAVEDynamicDataConverter_convert(RODIDAVEDynamicDataConverter *self, const DDS_DynamicData *sample,
                                                      DDS_DataRepresentationId_t rep)
{
    if (!self || !self->_converted || !sample) return nullptr;
    // Conversion rewrites both the buffer and the destination sample, so neither may be in the
    // caller's hands.
    if (self->_buffer_lent || self->_sample_lent) {
        CONV_FAIL("converter still lent");
        return nullptr;
    }
    DDS_UnsignedLong n = 0;
    if (!serialize(self, sample, rep, &n)) return nullptr;
    // The destination sample is reused, so it is cleared first; otherwise members absent from the
    // new data could keep values from the previous conversion.
    if (DDS_DynamicData_clear_all_members(self->_converted) != DDS_RETCODE_OK ||
        DDS_DynamicData_from_cdr_buffer(self->_converted, self->_buffer, n) != DDS_RETCODE_OK) {
        CONV_FAIL("convert the sample to the destination type");
        return nullptr;
    }
    self->_sample_lent = DDS_BOOLEAN_TRUE;
    // The converter still owns this sample; the caller hands it back with return_sample and must
    // not delete it.
    return self->_converted;
}

void RODIDAVEDynamicDataConverter_return_sample(RODIDAVEDynamicDataConverter *self, DDS_DynamicData *sample)
{
    if (self && sample == self->_converted) self->_sample_lent = DDS_BOOLEAN_FALSE;
}

} // extern "C"
