// Assign transformation: output samples made from input samples by a whole copy (same type
// name) and a list of member assignments from input members or literals.
#include "tolvane/assign_transformation.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "conversion.h"
#include "transformation_support.h"
#include "vesk/dds/infrastructure.h"

using tolvane::CallOutcome;
using tolvane::Value;

namespace {

// Builds one output sample for each input sample by running a list of member assignments.
// Configuration turns each property into a mapping from an input member or a literal to an output
// member, and resolves member names to leaves of two access trees, one per type. For each mapping,
// transform points the trees at the current samples, reads the source into a tagged Value, lets
// the conversion code store it in the destination, and unbinds the trees again. The trees are
// shared by all mappings, so mappings must run one at a time. If any sample fails, the outputs of
// the whole call are discarded.
const char *const CLEAR_HANDLE_PROPERTY = "instance.clear_handle";

bool isBlank(char c)
{
    // isspace is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A copy of `text` without white space at either end; null when memory runs out.
char *trimmedCopy(const char *text)
{
    // Null is treated as empty text, so a property without a name or value is later refused as an
    // invalid assignment.
    if (text == nullptr) {
        text = "";
    }
    while (isBlank(*text)) {
        ++text;
    }
    size_t n = std::strlen(text);
    // The test on n covers text that was entirely blank, where the first loop has already reached
    // the terminator. "  a b " becomes "a b": blanks inside are kept.
    while (n > 0 && isBlank(text[n - 1])) {
        --n;
    }
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, n);
        copy[n] = '\0';
    }
    return copy;
}

// A literal as written, without one leading and one trailing double quote.
char *literalCopy(const char *value)
{
    // The two quotes are removed independently of each other. A text that is a single quote loses
    // it here and leaves an empty literal, which the test on n below allows for.
    if (*value == '"') {
        ++value;
    }
    size_t n = std::strlen(value);
    if (n > 0 && value[n - 1] == '"') {
        --n;
    }
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (copy != nullptr) {
        std::memcpy(copy, value, n);
        copy[n] = '\0';
    }
    return copy;
}

// Frees the mapping and its literal but not the leaves it points to, which were obtained from the
// trees. Null is accepted.
void deleteMapping(VOZUVIAssignTransformationFieldMapping *mapping)
{
    if (mapping != nullptr) {
        std::free(mapping->literal);
        std::free(mapping);
    }
}

// Keeps the array and its capacity, so a new configuration can fill it again.
void removeMappings(VOZUVIAssignTransformation *self)
{
    for (int i = 0; i < self->mappingCount; ++i) {
        deleteMapping(self->mappings[i]);
    }
    self->mappingCount = 0;
}

// Also used on an object whose configuration stopped halfway. The type codes are borrowed and are
// not released.
void destroy(VOZUVIAssignTransformation *self)
{
    if (self == nullptr) {
        return;
    }
    removeMappings(self);
    std::free(self->mappings);
    VOZUVIDynamicDataAccessTree_delete(self->inputTree);
    VOZUVIDynamicDataAccessTree_delete(self->outputTree);
    std::free(self);
}

// One assignment property: false with the error recorded when it is not valid.
bool addAssignment(VOZUVIAssignTransformation *self, const char *name, const char *value,
                   QEL_RoutingServiceEnvironment *env)
{
    // These trimmed copies last only for this call and are freed at its end on every path. A
    // literal therefore gets a copy of its own.
    char *output = trimmedCopy(name);
    char *input = trimmedCopy(value);
    bool ok = false;
    VOZUVIAssignTransformationFieldMapping *mapping = nullptr;
    if (output == nullptr || input == nullptr) {
        tolvane::fail(env, "Memory allocation error");
    } else if (output[0] == '\0' || input[0] == '\0') {
        // Both sides need at least one character that is not blank, which also makes it valid to
        // look at input[0] below.
        tolvane::fail(env, "invalid assignment: %s:=%s", output, input);
    } else if ((mapping = static_cast<VOZUVIAssignTransformationFieldMapping *>(
                    std::calloc(1, sizeof(VOZUVIAssignTransformationFieldMapping)))) == nullptr) {
        tolvane::fail(env, "Memory allocation error");
    } else if ((mapping->outputLeaf = VOZUVIDynamicDataAccessTree_addBranch(self->outputTree, output,
                                                                            self->outputTypeCode)) == nullptr) {
        // The output member is resolved before the source is examined, so when both are wrong it
        // is the output that gets reported.
        tolvane::fail(env, "invalid field in output type: %s", output);
    } else if (std::isalpha(static_cast<unsigned char>(input[0])) || input[0] == '_') {
        // A leading letter or underscore marks the source as an input member; anything else, such
        // as 3.5, -2 or quoted text, is a literal. An unquoted true is therefore looked up as a
        // member, and the literal has to be written "true" with its quotes.
        mapping->inputLeaf = VOZUVIDynamicDataAccessTree_addBranch(self->inputTree, input, self->inputTypeCode);
        if (mapping->inputLeaf == nullptr) {
            tolvane::fail(env, "invalid field in input type: %s", input);
        } else {
            ok = true;
        }
    } else if ((mapping->literal = literalCopy(input)) == nullptr) {
        tolvane::fail(env, "Memory allocation error");
    } else {
        ok = true;
    }
    // Once appended, the mapping belongs to the list and is freed by removeMappings; until then
    // this function must free it.
    if (ok && !tolvane::append(self->mappings, self->mappingCount, self->mappingCapacity, mapping)) {
        tolvane::fail(env, "Memory allocation error");
        ok = false;
    }
    if (!ok) {
        // The mapping may still be null here, when a copy failed, a side was empty or its own
        // allocation failed.
        deleteMapping(mapping);
    }
    std::free(output);
    std::free(input);
    return ok;
}

// The result of one step of a mapping. Any value other than Done skips the write and ends the
// mappings of the current sample. Whether the whole call fails is decided separately by
// CallOutcome, which is why StopSample can occur with or without a recorded failure.
enum class Step { Done, StopSample, Abort };

// Reads the input member of `leaf` into `value`.
Step readSource(const VOZUVIDynamicDataAccessTreeLeaf *leaf, Value &value, QEL_RoutingServiceEnvironment *env,
                CallOutcome &outcome)
{
    // The container is found through the tree, so the root must already point at the current
    // sample and a nested branch must be bound before this runs.
    const DDS_DynamicData *dd = VOZUVIDynamicDataAccessTreeLeaf_container(leaf);
    const char *m = VOZUVIDynamicDataAccessTreeLeaf_memberName(leaf);
    const DDS_DynamicDataMemberId id = DDS_DYNAMIC_DATA_MEMBER_ID_UNSPECIFIED;
    // The kind also tells the conversion code which field of the value to use: s for signed kinds,
    // u for unsigned, d for floating, b for boolean and text for strings. Each case below must
    // fill the field that groupOf implies for its kind.
    value.kind = leaf->node->kind;
    DDS_ReturnCode_t rc = DDS_RETCODE_OK;
    const char *failure = nullptr;
    // Reads the member with `getter` into `slot` of the value; `message` names the getter.
    auto read = [&](auto getter, auto &slot, auto zero, const char *message) {
        // The getter needs a variable of its exact DDS type, while the slot may be wider. The zero
        // argument supplies that type and the starting value.
        decltype(zero) x = zero;
        rc = getter(dd, &x, m, id);
        slot = static_cast<std::remove_reference_t<decltype(slot)>>(x);
        failure = message;
    };
    switch (value.kind) {
    case DDS_TK_SHORT:
        read(DDS_DynamicData_get_short, value.s, DDS_Short{}, "!get short: %s");
        break;
    case DDS_TK_LONG:
    case DDS_TK_ENUM:
        // Enumerations share the long getter, and assignValue likewise writes them with the long
        // setter.
        read(DDS_DynamicData_get_long, value.s, DDS_Long{}, "!get long: %s");
        break;
    case DDS_TK_USHORT:
        read(DDS_DynamicData_get_ushort, value.u, DDS_UnsignedShort{}, "!get unsigned short: %s");
        break;
    case DDS_TK_ULONG:
        read(DDS_DynamicData_get_ulong, value.u, DDS_UnsignedLong{}, "!get unsigned long: %s");
        break;
    case DDS_TK_FLOAT:
        read(DDS_DynamicData_get_float, value.d, DDS_Float{}, "!get float: %s");
        break;
    case DDS_TK_DOUBLE:
        read(DDS_DynamicData_get_double, value.d, DDS_Double{}, "!get double: %s");
        break;
    case DDS_TK_BOOLEAN:
        read(DDS_DynamicData_get_boolean, value.b, DDS_Boolean{}, "!get boolean: %s");
        break;
    case DDS_TK_CHAR: {
        // Going through signed char gives the same result whether plain char is signed or not:
        // byte 0xE9 becomes -23. The conversion code counts char among the signed kinds.
        DDS_Char c = 0;
        read(DDS_DynamicData_get_char, c, DDS_Char{}, "!get char: %s");
        value.s = static_cast<signed char>(c);
        break;
    }
    case DDS_TK_OCTET:
        read(DDS_DynamicData_get_octet, value.u, DDS_Octet{}, "!get octet: %s");
        break;
    case DDS_TK_STRING:
        // The text in place: the input sample does not change while it is used.
        rc = DDS_DynamicData_get_string_reference(dd, &value.text, m, id);
        failure = "!get string: %s";
        break;
    case DDS_TK_LONGLONG:
        read(DDS_DynamicData_get_longlong, value.s, DDS_LongLong{}, "!get long long: %s");
        break;
    case DDS_TK_ULONGLONG:
        read(DDS_DynamicData_get_ulonglong, value.u, DDS_UnsignedLongLong{}, "!get unsigned long long: %s");
        break;
    case DDS_TK_WCHAR:
        read(DDS_DynamicData_get_wchar, value.u, DDS_Wchar{}, "!get wchar: %s");
        // Keeps 16 bits, as the wide character setter in assignValue does: 0x10041 becomes 0x0041.
        value.u &= 0xFFFFu;
        break;
    case DDS_TK_INT8:
        read(DDS_DynamicData_get_int8, value.s, DDS_Int8{}, "!get int8: %s");
        break;
    case DDS_TK_UINT8:
        read(DDS_DynamicData_get_uint8, value.u, DDS_UInt8{}, "!get uint8: %s");
        break;
    case DDS_TK_LONGDOUBLE:
        // Ends the mappings of this sample without recording a failure, so the sample is still
        // delivered with what was assigned before. The two cases below do record one, which fails
        // the call.
        return Step::StopSample;
    case DDS_TK_WSTRING:
        outcome.fail(env, "!get wchar: %s", m);
        return Step::StopSample;
    default:
        outcome.fail(env, "unknown type: %s", m);
        return Step::StopSample;
    }
    if (rc != DDS_RETCODE_OK) {
        // Each case that calls a getter also sets failure, a format with one placeholder for the
        // member name.
        outcome.fail(env, failure, m);
        return Step::Abort;
    }
    return Step::Done;
}

// Runs after every mapping, whatever its result, so the next mapping or sample does not start from
// branches bound for this one.
Step unbindTrees(VOZUVIAssignTransformation *self, QEL_RoutingServiceEnvironment *env, CallOutcome &outcome)
{
    if (!VOZUVIDynamicDataAccessTree_unbindAll(self->inputTree) ||
        !VOZUVIDynamicDataAccessTree_unbindAll(self->outputTree)) {
        outcome.fail(env, "Unbinding error");
        return Step::Abort;
    }
    return Step::Done;
}

// Runs one mapping from `input` into `output`.
Step assign(VOZUVIAssignTransformation *self, const VOZUVIAssignTransformationFieldMapping *mapping,
            DDS_DynamicData *input, DDS_DynamicData *output, QEL_RoutingServiceEnvironment *env, CallOutcome &outcome)
{
    Value value;
    Step step = Step::Done;
    if (mapping->inputLeaf != nullptr) {
        // The root is set again for each mapping because the tree outlives the samples. Only a
        // nested leaf needs its branch bound; a top-level member is reached from the root
        // directly.
        self->inputTree->root->dynamicData = input;
        if (VOZUVIDynamicDataAccessTreeLeaf_isNested(mapping->inputLeaf) &&
            !VOZUVIDynamicDataAccessTreeNode_bindBranch(self->inputTree->root, mapping->inputLeaf->path)) {
            outcome.fail(env, "Binding error");
            step = Step::Abort;
        } else {
            step = readSource(mapping->inputLeaf, value, env, outcome);
        }
    } else {
        // A literal travels as a string and is converted by the kind of its destination: 12 is
        // stored as the number 12 in a long member and as the text 12 in a string member.
        value.kind = DDS_TK_STRING;
        value.text = mapping->literal;
    }
    if (step == Step::Done) {
        // The source has been read completely before the output tree is touched.
        self->outputTree->root->dynamicData = output;
        const VOZUVIDynamicDataAccessTreeLeaf *leaf = mapping->outputLeaf;
        if (VOZUVIDynamicDataAccessTreeLeaf_isNested(leaf) &&
            !VOZUVIDynamicDataAccessTreeNode_bindBranch(self->outputTree->root, leaf->path)) {
            outcome.fail(env, "Error binding output");
            step = Step::Abort;
        } else if (!tolvane::assignValue(VOZUVIDynamicDataAccessTreeLeaf_container(leaf),
                                         VOZUVIDynamicDataAccessTreeLeaf_memberName(leaf), leaf->node->kind, value)) {
            outcome.fail(env, "Assignment not supported: %s\n", VOZUVIDynamicDataAccessTreeLeaf_memberName(leaf));
            step = Step::Abort;
        }
    }
    // Unbinding has to follow the write, because a string source is borrowed from the input sample
    // and the output container is found through the bound tree.
    const Step unbound = unbindTrees(self, env, outcome);
    // An earlier stop or failure takes precedence; the result of unbinding counts only if all else
    // went well.
    return step == Step::Done ? unbound : step;
}

// Either array may be null. An info entry may be null as well, for an input that came without one,
// and free ignores it. Infos are released with free because transform allocates them with malloc.
void freeOutputs(QEL_RoutingServiceSample *samples, QEL_RoutingServiceSampleInfo *infos, int count)
{
    for (int i = 0; i < count; ++i) {
        if (samples != nullptr) {
            DDS_DynamicData_delete(static_cast<DDS_DynamicData *>(samples[i]));
        }
        if (infos != nullptr) {
            std::free(infos[i]);
        }
    }
    std::free(samples);
    std::free(infos);
}

}  // namespace

extern "C" {

QEL_RoutingServiceTransformation VOZUVIAssignTransformationPlugin_create_transformation(
        QEL_RoutingServiceTransformationPlugin *, const QEL_RoutingServiceTypeInfo *inputTypeInfo,
        const QEL_RoutingServiceTypeInfo *outputTypeInfo, const QEL_RoutingServiceProperties *properties,
        QEL_RoutingServiceEnvironment *env)
{
    if (!tolvane::isTypeCodeInfo(inputTypeInfo) || !tolvane::isTypeCodeInfo(outputTypeInfo)) {
        tolvane::fail(env, "Unsupported type format format");
        return nullptr;
    }
    // The zeroed object lets configure treat a new transformation like one being updated: there
    // are no mappings to remove yet.
    auto *self = static_cast<VOZUVIAssignTransformation *>(std::calloc(1, sizeof(VOZUVIAssignTransformation)));
    if (self == nullptr) {
        tolvane::fail(env, "Memory allocation error");
        return nullptr;
    }
    // Both type codes are borrowed and must outlive the transformation: a later update resolves
    // names against them, and each output sample is built from one.
    self->inputTypeCode = static_cast<const DDS_TypeCode *>(inputTypeInfo->type_representation);
    self->outputTypeCode = static_cast<const DDS_TypeCode *>(outputTypeInfo->type_representation);
    if (!VOZUVIAssignTransformation_configure(self, properties, env)) {
        destroy(self);
        return nullptr;
    }
    return self;
}

void VOZUVIAssignTransformationPlugin_delete_transformation(QEL_RoutingServiceTransformationPlugin *,
                                                            QEL_RoutingServiceTransformation transformation,
                                                            QEL_RoutingServiceEnvironment *)
{
    destroy(static_cast<VOZUVIAssignTransformation *>(transformation));
}

// Serves both creation and update. It discards the previous mappings and trees, then adds the
// properties in order, stopping at the first invalid one. Mappings run in that same order, so if
// two of them write the same output member, the later one wins.
DDS_Boolean VOZUVIAssignTransformation_configure(VOZUVIAssignTransformation *self,
                                                 const QEL_RoutingServiceProperties *properties,
                                                 QEL_RoutingServiceEnvironment *env)
{
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    const char *inputName = DDS_TypeCode_name(self->inputTypeCode, &ex);
    // The second name is requested only if the first lookup succeeded, so its call cannot hide the
    // first error.
    const char *outputName = ex == DDS_NO_EXCEPTION_CODE ? DDS_TypeCode_name(self->outputTypeCode, &ex) : nullptr;
    if (ex != DDS_NO_EXCEPTION_CODE || inputName == nullptr || outputName == nullptr) {
        tolvane::fail(env, "get type code name");
        return DDS_BOOLEAN_FALSE;
    }
    // The mappings go before the trees because they hold pointers to leaves of those trees.
    removeMappings(self);
    // Only the type names are compared, not their members. Equal names make transform start each
    // output as a full copy of the input.
    self->sameType = std::strcmp(inputName, outputName) == 0;
    VOZUVIDynamicDataAccessTree_delete(self->inputTree);
    VOZUVIDynamicDataAccessTree_delete(self->outputTree);
    // If creating the input tree fails, the function returns before the output tree is replaced.
    // Without this line, destroy would then delete the old output tree a second time.
    self->outputTree = nullptr;
    if ((self->inputTree = VOZUVIDynamicDataAccessTree_new()) == nullptr) {
        tolvane::fail(env, "Error creating input tree");
        return DDS_BOOLEAN_FALSE;
    }
    if ((self->outputTree = VOZUVIDynamicDataAccessTree_new()) == nullptr) {
        tolvane::fail(env, "Error creating output tree");
        return DDS_BOOLEAN_FALSE;
    }
    const int count = properties != nullptr && properties->properties != nullptr ? properties->count : 0;
    for (int i = 0; i < count; ++i) {
        const QEL_RoutingServiceNameValue &property = properties->properties[i];
        // The presence of this property is enough, as its value is not examined. Any other name,
        // including one in different letter case, is taken as an output member to assign.
        if (property.name != nullptr && std::strcmp(property.name, CLEAR_HANDLE_PROPERTY) == 0) {
            self->clearInstanceHandle = DDS_BOOLEAN_TRUE;
            continue;
        }
        if (!addAssignment(self, property.name, property.value, env)) {
            return DDS_BOOLEAN_FALSE;
        }
    }
    return DDS_BOOLEAN_TRUE;
}

void VOZUVIAssignTransformation_transform(QEL_RoutingServiceTransformation transformation,
                                          QEL_RoutingServiceSample **outSamples,
                                          QEL_RoutingServiceSampleInfo **outInfos, int *outCount,
                                          const QEL_RoutingServiceSample *inSamples,
                                          const QEL_RoutingServiceSampleInfo *inInfos, int inCount,
                                          QEL_RoutingServiceEnvironment *env)
{
    auto *self = static_cast<VOZUVIAssignTransformation *>(transformation);
    *outCount = 0;
    *outSamples = nullptr;
    *outInfos = nullptr;
    // An empty call leaves the results as null arrays with a count of 0.
    if (inCount < 1) {
        return;
    }
    CallOutcome outcome;
    auto *samples = static_cast<QEL_RoutingServiceSample *>(std::calloc((size_t)inCount, sizeof(QEL_RoutingServiceSample)));
    QEL_RoutingServiceSampleInfo *infos = nullptr;
    // Infos are produced only if the caller supplied some. When their allocation fails, the sample
    // array already exists and must be freed.
    if (samples == nullptr || (inInfos != nullptr && (infos = static_cast<QEL_RoutingServiceSampleInfo *>(std::calloc(
                                                           (size_t)inCount, sizeof(QEL_RoutingServiceSampleInfo)))) == nullptr)) {
        std::free(samples);
        tolvane::fail(env, "Memory allocation error");
        return;
    }
    int made = 0;
    // The loop condition tests the outcome, so a failure recorded anywhere in the body, even one
    // followed by continue, ends the loop before the next sample.
    for (int i = 0; i < inCount && !outcome.failed(); ++i) {
        auto *input = static_cast<DDS_DynamicData *>(inSamples[i]);
        DDS_DynamicData *output = DDS_DynamicData_new(self->outputTypeCode, &DDS_DYNAMIC_DATA_PROPERTY_DEFAULT_VALUE);
        if (output == nullptr) {
            outcome.fail(env, "Error creating output dynamic data sample");
            break;
        }
        // An input without an info keeps the null entry that calloc left, so both arrays stay
        // aligned by index.
        if (infos != nullptr && inInfos[i] != nullptr) {
            auto *info = static_cast<DDS_SampleInfo *>(std::malloc(sizeof(DDS_SampleInfo)));
            if (info == nullptr) {
                // The output is not yet in the array that freeOutputs walks, so it is deleted
                // here.
                DDS_DynamicData_delete(output);
                outcome.fail(env, "Error creating output sample info");
                break;
            }
            DDS_SampleInfo_copy(info, static_cast<const DDS_SampleInfo *>(inInfos[i]));
            if (self->clearInstanceHandle) {
                // The change is made in the copied info. The handle and its validity flag are
                // cleared together so that they agree.
                info->instance_handle = DDS_HANDLE_NIL;
                info->instance_handle_valid = DDS_BOOLEAN_FALSE;
            }
            infos[i] = info;
        }
        samples[i] = output;
        // Counted before the copy and the mappings run, so that a failure in either still frees
        // this sample and its info. After a call without failures, made equals inCount.
        made = i + 1;
        // The whole copy must come first, since it would otherwise overwrite the assigned members.
        // With different type names, the mappings alone fill the new sample.
        if (self->sameType && DDS_DynamicData_copy(output, input) != DDS_RETCODE_OK) {
            outcome.fail(env, "!dynamic data copy");
            continue;
        }
        for (int m = 0; m < self->mappingCount; ++m) {
            const Step step = assign(self, self->mappings[m], input, output, env, outcome);
            if (step != Step::Done) {
                break;
            }
        }
    }
    // One failed sample discards all of them, including those already finished. The results then
    // remain null with a count of 0.
    if (outcome.failed()) {
        // The engine neither writes nor returns the outputs of a failed call.
        freeOutputs(samples, infos, made);
        return;
    }
    *outSamples = samples;
    *outInfos = infos;
    *outCount = inCount;
}

// The arrays and count must be those from one transform call, and they must not be used
// afterwards.
void VOZUVIAssignTransformation_return_loan(QEL_RoutingServiceTransformation, QEL_RoutingServiceSample *samples,
                                            QEL_RoutingServiceSampleInfo *infos, int count,
                                            QEL_RoutingServiceEnvironment *)
{
    freeOutputs(samples, infos, count);
}

// Replaces the earlier assignments instead of adding to them; errors are reported through env
// alone. It frees trees and mappings that transform reads, and nothing here takes a lock, so the
// two must not overlap on one object.
void VOZUVIAssignTransformation_update(QEL_RoutingServiceTransformation transformation,
                                       const QEL_RoutingServiceProperties *properties,
                                       QEL_RoutingServiceEnvironment *env)
{
    VOZUVIAssignTransformation_configure(static_cast<VOZUVIAssignTransformation *>(transformation), properties, env);
}

}  // extern "C"
