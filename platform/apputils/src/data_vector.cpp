// Data vector: a growable vector of samples made by a type plug-in's sample functions.
#include "vesk/apputils/data_vector.h"

#include <cstdlib>
#include <cstring>

#include "apputils_internal.h"
#include "vesk/core/log_templates.h"

extern "C" {

// Keeps an array of pointers to samples that the caller's create function makes and its destroy
// function releases. Growth goes through grow_to, which enlarges the array and then makes samples
// one by one; ensure_length chooses the target by increments and caps it at the maximum. The
// length counts only samples actually made, so after a failure part-way finalize still destroys
// exactly those that exist.
static bool grow_to(RODIDAVEDataVector *self, DDS_Long n)
{
    if (n <= self->_length) return true;
    void **s = static_cast<void **>(realloc(self->_samples, sizeof(void *) * (size_t)n));
    if (!s) return false;
    // Stored before any sample is made, because realloc may have released the old array. Only the
    // pointer array moves; the samples keep their addresses.
    self->_samples = s;
    while (self->_length < n) {
        void *sample = nullptr;
        if (!self->_create(self->_endpoint_data, &sample) || !sample) return false;
        self->_samples[self->_length++] = sample;
    }
    return true;
}

DDS_Boolean RODIDAVEDataVector_initialize(RODIDAVEDataVector *self, void *endpoint_data,
                                          RODIDAVEDataVector_CreateSampleFunction create,
                                          RODIDAVEDataVector_DestroySampleFunction destroy,
                                          const RODIDAVEDataVectorProperty *property)
{
    // A negative maximum means no limit, so the initial count is checked against it only when it
    // is zero or more.
    if (!self || !create || !destroy || !property || property->initial < 0 ||
        (property->maximum >= 0 && property->initial > property->maximum)) {
        QELLog_error(&RODIDAVE_g_logModule, RODIDAVE_SUBMODULE_UTILS, &QEL_LOG_ANY_FAILURE_s, "data vector parameters");
        return DDS_BOOLEAN_FALSE;
    }
    memset(self, 0, sizeof *self);
    self->_endpoint_data = endpoint_data;
    self->_create = create;
    self->_destroy = destroy;
    self->_maximum = property->maximum;
    // An increment below 1 is raised rather than rejected; with zero, the loop in ensure_length
    // would never reach its target.
    self->_increment = property->increment > 0 ? property->increment : 1;
    if (!grow_to(self, property->initial)) {
        QELLog_error(&RODIDAVE_g_logModule, RODIDAVE_SUBMODULE_UTILS, &QEL_LOG_ANY_FAILURE_s, "data vector samples");
        // Destroys the samples made before the failure and leaves the structure zeroed.
        RODIDAVEDataVector_finalize(self);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

void RODIDAVEDataVector_finalize(RODIDAVEDataVector *self)
{
    if (!self) return;
    for (DDS_Long i = 0; i < self->_length; i++) self->_destroy(self->_endpoint_data, self->_samples[i]);
    free(self->_samples);
    // Zeroing makes a second finalize harmless, and the null create function makes ensure_length
    // refuse a finalized vector.
    memset(self, 0, sizeof *self);
}

DDS_Long RODIDAVEDataVector_get_length(const RODIDAVEDataVector *self) { return self ? self->_length : 0; }

void *RODIDAVEDataVector_get(const RODIDAVEDataVector *self, DDS_Long i)
{
    if (!self || i < 0 || i >= self->_length) return nullptr;
    return self->_samples[i];
}

DDS_Boolean RODIDAVEDataVector_ensure_length(RODIDAVEDataVector *self, DDS_Long length)
{
    if (!self || !self->_create) return DDS_BOOLEAN_FALSE;
    if (length <= self->_length) return DDS_BOOLEAN_TRUE;
    if (self->_maximum >= 0 && length > self->_maximum) {
        QELLog_error(&RODIDAVE_g_logModule, RODIDAVE_SUBMODULE_UTILS, &QEL_LOG_ANY_FAILURE_s,
                     "data vector at its maximum");
        return DDS_BOOLEAN_FALSE;
    }
    // Rounds up by whole increments, then caps. With length 4, increment 3 and maximum 9, a
    // request for 8 steps to 7 and 10 and is cut to 9, which still covers the request.
    DDS_Long target = self->_length;
    while (target < length) target += self->_increment;
    if (self->_maximum >= 0 && target > self->_maximum) target = self->_maximum;
    if (!grow_to(self, target)) {
        QELLog_error(&RODIDAVE_g_logModule, RODIDAVE_SUBMODULE_UTILS, &QEL_LOG_ANY_FAILURE_s, "grow the data vector");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

} // extern "C"
