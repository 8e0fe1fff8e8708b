// Arithmetic transformation: the average of one numeric member over batches of samples.
#include "tolvane/arithmetic_transformation.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "conversion.h"
#include "transformation_support.h"
#include "vesk/types/dynamicdata.h"

using tolvane::CallOutcome;

namespace {

// Averages one member over consecutive batches of input samples and emits one output sample for
// each full batch. Creation checks the two type codes, reads the properties and keeps its own
// copies of the member names. Each transform call then adds its inputs to a sum and a count held
// in the transformation object, so a batch left incomplete by one call is continued by the next.
// The outputs stay allocated until return_loan frees them, while a failed call frees its own and
// hands out none.
const char *const INPUT_FIELD = "qel.routingservice.arithmetictransformation.input_field";
const char *const CALCULATION_FIELD = "qel.routingservice.arithmetictransformation.calculation_field";
const char *const SAMPLE_BATCH = "qel.routingservice.arithmetictransformation.sample_batch";
// Used when the sample_batch property is absent: every two inputs then give one output.
const int DEFAULT_SAMPLE_BATCH = 2;

// The wording of the three ways memberKind can fail, so that one check serves both the input and
// the output member.
struct Messages {
    const char *notInType;
    const char *accessError;
    const char *wrongKind;
};
const Messages INPUT_MESSAGES = {"Input field not in type code", "Error accessing input field in type code",
                                 "The input field must be long or double"};
const Messages OUTPUT_MESSAGES = {"Output field not in type code", "Error accessing output field in type code",
                                  "The output field must be long or double"};

// The kind of top-level member `name` of `type` (aliases followed): long or double, else the
// error is recorded and DDS_TK_NULL returned.
DDS_TCKind memberKind(const DDS_TypeCode *type, const char *name, const Messages &messages,
                      QEL_RoutingServiceEnvironment *env)
{
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    const DDS_Long index = DDS_TypeCode_find_member_by_name(type, name, &ex);
    // A negative index has to be refused here because the next call casts it to unsigned, where -1
    // would become 4294967295.
    if (ex != DDS_NO_EXCEPTION_CODE || index < 0) {
        tolvane::fail(env, "%s", messages.notInType);
        return DDS_TK_NULL;
    }
    const DDS_TypeCode *memberType = DDS_TypeCode_member_type(type, (DDS_UnsignedLong)index, &ex);
    if (ex != DDS_NO_EXCEPTION_CODE || memberType == nullptr) {
        tolvane::fail(env, "%s", messages.accessError);
        return DDS_TK_NULL;
    }
    // When no resolved type comes back, the member's own type is examined instead.
    const DDS_TypeCode *resolved = DDS_TypeCode_resolve_alias(memberType);
    const DDS_TCKind kind = DDS_TypeCode_kind(resolved != nullptr ? resolved : memberType, &ex);
    if (ex != DDS_NO_EXCEPTION_CODE) {
        tolvane::fail(env, "%s", messages.accessError);
        return DDS_TK_NULL;
    }
    // readInput and makeAverage treat any kind other than long as double, so admitting a new kind
    // here means adding a branch to both of them.
    if (kind != DDS_TK_LONG && kind != DDS_TK_DOUBLE) {
        tolvane::fail(env, "%s", messages.wrongKind);
        return DDS_TK_NULL;
    }
    return kind;
}

// The batch size written in `text`: its leading base-ten integer, which must be at least 1
// (and fit in an int); 0 when it does not.
int parseBatch(const char *text)
{
    if (text == nullptr) {
        return 0;
    }
    // Parsing stops at the first character that is not a digit: "12 samples" gives 12, while "abc"
    // gives 0 and is refused. A number too large for long long is clamped by strtoll to its limit,
    // which then fails the INT_MAX test.
    const long long value = std::strtoll(text, nullptr, 10);
    return value >= 1 && value <= INT_MAX ? (int)value : 0;
}

// The copy comes from malloc, includes the terminator and is released with free in destroy. The
// text must not be null; a null result means that memory ran out.
char *copyText(const char *text)
{
    const size_t n = std::strlen(text);
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, n + 1);
    }
    return copy;
}

// Accepts null and a half-built object, since calloc leaves names not yet copied as null and free
// ignores those. The output type code is not freed because the object only borrows it.
void destroy(VOZUVIArithmeticTransformation *self)
{
    if (self != nullptr) {
        std::free(self->inputField);
        std::free(self->calculationField);
        std::free(self);
    }
}

// Deletes the first count samples and then the array itself. A null array is accepted, which
// happens when a call completed no batch.
void freeOutputs(QEL_RoutingServiceSample *samples, int count)
{
    for (int i = 0; samples != nullptr && i < count; ++i) {
        DDS_DynamicData_delete(static_cast<DDS_DynamicData *>(samples[i]));
    }
    std::free(samples);
}

// Reads the input member of one sample as a double.
bool readInput(const VOZUVIArithmeticTransformation *self, const DDS_DynamicData *sample, double *value)
{
    // The long getter needs a DDS_Long to write to, hence the temporary. Every 32-bit integer is
    // exact in a double, so nothing is lost in widening it.
    if (self->inputKind == DDS_TK_LONG) {
        DDS_Long x = 0;
        if (DDS_DynamicData_get_long(sample, &x, self->inputField, DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED) !=
            DDS_RETCODE_OK) {
            return false;
        }
        *value = x;
        return true;
    }
    return DDS_DynamicData_get_double(sample, value, self->inputField, DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED) ==
           DDS_RETCODE_OK;
}

// A new output sample whose calculation member holds `average`.
DDS_DynamicData *makeAverage(const VOZUVIArithmeticTransformation *self, double average, QEL_RoutingServiceEnvironment *env,
                             CallOutcome &outcome)
{
    // The new sample belongs to this function until it is returned; from then on the caller must
    // store or delete it.
    DDS_DynamicData *sample = DDS_DynamicData_new(self->outputTypeCode, &DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE);
    if (sample == nullptr) {
        outcome.fail(env, "Error creating output dynamic data sample");
        return nullptr;
    }
    DDS_ReturnCode_t rc;
    if (self->outputKind == DDS_TK_LONG) {
        // Truncated toward zero; an average beyond the long range saturates.
        const int64_t truncated = tolvane::saturatedSigned(average);
        // The 64-bit step leaves room to compare before narrowing. An average of -2.7 becomes -2,
        // and 3000000000.0 is still 3000000000 here and is stored as 2147483647.
        const DDS_Long value = truncated > INT32_MAX   ? INT32_MAX
                               : truncated < INT32_MIN ? INT32_MIN
                                                       : static_cast<DDS_Long>(truncated);
        rc = DDS_DynamicData_set_long(sample, self->calculationField, DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, value);
    } else {
        rc = DDS_DynamicData_set_double(sample, self->calculationField, DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED, average);
    }
    if (rc != DDS_RETCODE_OK) {
        // The sample is not yet in the caller's array, so freeOutputs would not reach it and it
        // has to be deleted here.
        DDS_DynamicData_delete(sample);
        outcome.fail(env, "Error setting calculation field '%s'", self->calculationField);
        return nullptr;
    }
    return sample;
}

}  // namespace

extern "C" {

// All checks on types, properties and members come before the allocation, so those early returns
// have nothing to free. Each failure records an error and returns null.
QEL_RoutingServiceTransformation VOZUVIArithmeticTransformationPlugin_create_transformation(
        QEL_RoutingServiceTransformationPlugin *, const QEL_RoutingServiceTypeInfo *inputTypeInfo,
        const QEL_RoutingServiceTypeInfo *outputTypeInfo, const QEL_RoutingServiceProperties *properties,
        QEL_RoutingServiceEnvironment *env)
{
    if (!tolvane::isTypeCodeInfo(inputTypeInfo) || !tolvane::isTypeCodeInfo(outputTypeInfo)) {
        tolvane::fail(env, "Unsuported type format format");
        return nullptr;
    }
    // Both names point into the caller's properties until copyText duplicates them below.
    const char *inputField = nullptr;
    const char *calculationField = nullptr;
    int sampleBatch = DEFAULT_SAMPLE_BATCH;
    // Missing properties count as an empty list, which then fails on the required input field.
    const int count = properties != nullptr && properties->properties != nullptr ? properties->count : 0;
    for (int i = 0; i < count; ++i) {
        const char *name = properties->properties[i].name != nullptr ? properties->properties[i].name : "";
        const char *value = properties->properties[i].value;
        // Property names match without regard to case, and a repeated property overrides the
        // earlier one. A null name is read as empty text and so ends up as an unknown property.
        if (strcasecmp(name, INPUT_FIELD) == 0) {
            inputField = value;
        } else if (strcasecmp(name, CALCULATION_FIELD) == 0) {
            calculationField = value;
        } else if (strcasecmp(name, SAMPLE_BATCH) == 0) {
            sampleBatch = parseBatch(value);
            if (sampleBatch < 1) {
                tolvane::fail(env, "The property sample_batch must be an integer >= 1");
                return nullptr;
            }
        } else {
            tolvane::fail(env, "Unknown property '%s'", name);
            return nullptr;
        }
    }
    // A property that is present with a null value is also caught here.
    if (inputField == nullptr) {
        tolvane::fail(env, "Missing qel.routingservice.arithmetictransformation.input_field property");
        return nullptr;
    }
    // Without a calculation field, the result goes to the output member that has the same name as
    // the input member.
    if (calculationField == nullptr) {
        calculationField = inputField;
    }
    const auto *inputType = static_cast<const DDS_TypeCode *>(inputTypeInfo->type_representation);
    const auto *outputType = static_cast<const DDS_TypeCode *>(outputTypeInfo->type_representation);
    const DDS_TCKind inputKind = memberKind(inputType, inputField, INPUT_MESSAGES, env);
    if (inputKind == DDS_TK_NULL) {
        return nullptr;
    }
    const DDS_TCKind outputKind = memberKind(outputType, calculationField, OUTPUT_MESSAGES, env);
    if (outputKind == DDS_TK_NULL) {
        return nullptr;
    }
    auto *self = static_cast<VOZUVIArithmeticTransformation *>(std::calloc(1, sizeof(VOZUVIArithmeticTransformation)));
    // The order of the tests matters: self is checked before its members are written, and if
    // either copy fails, destroy frees whatever was already made.
    if (self == nullptr || (self->inputField = copyText(inputField)) == nullptr ||
        (self->calculationField = copyText(calculationField)) == nullptr) {
        destroy(self);
        tolvane::fail(env, "Memory allocation error");
        return nullptr;
    }
    self->sampleBatch = sampleBatch;
    self->inputKind = inputKind;
    self->outputKind = outputKind;
    // Just the pointer is kept, so the type code must outlive this object: makeAverage builds
    // every output sample from it.
    self->outputTypeCode = outputType;
    return self;
}

// A batch still incomplete at this point is dropped without an output.
void VOZUVIArithmeticTransformationPlugin_delete_transformation(QEL_RoutingServiceTransformationPlugin *,
                                                                QEL_RoutingServiceTransformation transformation,
                                                                QEL_RoutingServiceEnvironment *)
{
    destroy(static_cast<VOZUVIArithmeticTransformation *>(transformation));
}

void VOZUVIArithmeticTransformation_transform(QEL_RoutingServiceTransformation transformation,
                                              QEL_RoutingServiceSample **outSamples,
                                              QEL_RoutingServiceSampleInfo **outInfos, int *outCount,
                                              const QEL_RoutingServiceSample *inSamples,
                                              const QEL_RoutingServiceSampleInfo *, int inCount,
                                              QEL_RoutingServiceEnvironment *env)
{
    // The results are cleared first, so every early return below reports no samples.
    auto *self = static_cast<VOZUVIArithmeticTransformation *>(transformation);
    *outSamples = nullptr;
    *outInfos = nullptr;
    *outCount = 0;
    if (inCount < 1) {
        return;
    }
    // The addition is done in long long so that the check itself cannot overflow. Once it passes,
    // the same sum fits in an int on the division below.
    if ((long long)self->accumulated + inCount > INT_MAX) {
        tolvane::fail(env, "Overflow in the number of samples to process");
        return;
    }
    // The number of batches this call can complete. With 2 samples carried over, 5 new ones and a
    // batch of 3, this is 7 / 3 = 2, and 1 sample remains for the next call.
    const int expected = (self->accumulated + inCount) / self->sampleBatch;
    QEL_RoutingServiceSample *samples = nullptr;
    // No array is allocated when no batch will be completed; the caller then gets a null array
    // with a count of 0.
    if (expected > 0 && (samples = static_cast<QEL_RoutingServiceSample *>(
                             std::calloc((size_t)expected, sizeof(QEL_RoutingServiceSample)))) == nullptr) {
        tolvane::fail(env, "Memory allocation error");
        return;
    }
    // Collects failures from the loop and from makeAverage, so the choice between delivering and
    // discarding is made once, after the loop.
    CallOutcome outcome;
    int made = 0;
    for (int i = 0; i < inCount; ++i) {
        double value = 0;
        if (!readInput(self, static_cast<const DDS_DynamicData *>(inSamples[i]), &value)) {
            outcome.fail(env, "Error getting input field '%s'", self->inputField);
            break;
        }
        // The running sum stays finite in both directions.
        if (!std::isfinite(self->sum + value)) {
            // The test runs before the addition, so the offending value never enters the sum.
            // Besides overflow such as 1e308 + 1e308, it also stops on an input that is itself NaN
            // or infinite.
            outcome.fail(env, "Overflow in the sum of the samples");
            break;
        }
        self->sum += value;
        ++self->accumulated;
        // With a batch of 2 and inputs 1 and 4, the sum 5 gives the average 2.5, which a long
        // output member stores as 2.
        if (self->accumulated == self->sampleBatch) {
            DDS_DynamicData *average = makeAverage(self, self->sum / self->sampleBatch, env, outcome);
            if (average == nullptr) {
                break;
            }
            samples[made++] = average;
            // Count and sum are reset together, and only after the output is stored, so the next
            // sample opens a new batch.
            self->accumulated = 0;
            self->sum = 0;
        }
    }
    if (outcome.failed()) {
        // The engine neither writes nor returns the outputs of a failed call.
        freeOutputs(samples, made);
        return;
    }
    *outSamples = samples;
    *outCount = made;
}

// The samples and count must be those that transform handed out. The infos are ignored because
// transform always sets them to null.
void VOZUVIArithmeticTransformation_return_loan(QEL_RoutingServiceTransformation, QEL_RoutingServiceSample *samples,
                                                QEL_RoutingServiceSampleInfo *, int count,
                                                QEL_RoutingServiceEnvironment *)
{
    freeOutputs(samples, count);
}

}  // extern "C"
