/* Data vector: a growable vector of samples of one type, made and released with the sample
 * functions of a type plug-in's endpoint data (key holders of a stream reader, for example). */
#ifndef VESK_APPUTILS_DATA_VECTOR_H
#define VESK_APPUTILS_DATA_VECTOR_H

#include "vesk/apputils/export.h"
#include "vesk/core/basic_types.h"

VESK_EXTERN_C_BEGIN

typedef DDS_Boolean (*RODIDAVEDataVector_CreateSampleFunction)(void *endpoint_data, void **sample);
typedef void (*RODIDAVEDataVector_DestroySampleFunction)(void *endpoint_data, void *sample);

/* initial samples made at once, maximum (-1: unlimited), growth increment (at least 1). */
typedef struct RODIDAVEDataVectorProperty {
    DDS_Long initial;
    DDS_Long maximum;
    DDS_Long increment;
} RODIDAVEDataVectorProperty;

typedef struct RODIDAVEDataVector {
    void *_endpoint_data;
    RODIDAVEDataVector_CreateSampleFunction _create;
    RODIDAVEDataVector_DestroySampleFunction _destroy;
    void **_samples;
    DDS_Long _length;
    DDS_Long _maximum;
    DDS_Long _increment;
} RODIDAVEDataVector;

QELRODIDAVEC_API DDS_Boolean RODIDAVEDataVector_initialize(RODIDAVEDataVector *self, void *endpoint_data,
                                                           RODIDAVEDataVector_CreateSampleFunction create,
                                                           RODIDAVEDataVector_DestroySampleFunction destroy,
                                                           const RODIDAVEDataVectorProperty *property);
QELRODIDAVEC_API void RODIDAVEDataVector_finalize(RODIDAVEDataVector *self);
QELRODIDAVEC_API DDS_Long RODIDAVEDataVector_get_length(const RODIDAVEDataVector *self);
/* Sample i, null outside 0..length-1. */
QELRODIDAVEC_API void *RODIDAVEDataVector_get(const RODIDAVEDataVector *self, DDS_Long i);
/* Grows to at least `length` samples (by whole increments, never beyond the maximum). */
QELRODIDAVEC_API DDS_Boolean RODIDAVEDataVector_ensure_length(RODIDAVEDataVector *self, DDS_Long length);

VESK_EXTERN_C_END

#endif
