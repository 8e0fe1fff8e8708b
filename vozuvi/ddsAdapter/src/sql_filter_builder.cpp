// The SQL filter builder: combines DDS SQL content filters by union and intersection.
#include "vozuvi/ddsAdapter/sql_filter_builder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "basrel/log.h"
#include "vesk/apputils/string_buffer.h"
#include "vesk/core/log_templates.h"
#include "vesk/dds/sql_filter.h"

// Builds one SQL content filter out of several by joining them with OR or AND, and keeps the text
// and its parameters in step. Callers reach it through a table of function pointers filled in by
// the constructor function. Each operand is checked first, then constant cases are settled without
// touching the text, and what remains is wrapped in parentheses, renumbered and appended. The
// expression lives in one of two string buffers that take turns being active, while the parameter
// strings are packed in a single byte store. The text must be extended before the parameters,
// because renumbering uses the count of parameters already held.
#define VOZUVISqlLog_error(tmpl, ...) \
    QELLog_error(&VOZUVILog_g_module, VOZUVI_SUBMODULE_MASK_DDS_ADAPTER, tmpl, ##__VA_ARGS__)
// Used for rejected operands: a union still succeeds after one, so the rejection itself is logged
// as a warning, and an intersection adds an error of its own.
#define VOZUVISqlLog_warn(tmpl, ...) \
    QELLog_warn(&VOZUVILog_g_module, VOZUVI_SUBMODULE_MASK_DDS_ADAPTER, tmpl, ##__VA_ARGS__)

namespace {

// The suffix of the name spells the arguments in order, here one string and two integers. The log
// call is variadic, so a change to the format has to be matched at each place that uses the
// template.
const QELLogMessageTemplate VOZUVI_LOG_SQL_FILTER_MAX_PARAMETERS_sdd = {
    0x021C5108, "!%s: required number of parameters greater than maximum.\n required %d but maximum is %d\n"};
const QELLogMessageTemplate VOZUVI_LOG_SQL_FILTER_SNPRINTF_dd = {
    0x021C5109, "!format parameter reference (scratch size %d, returned %d)"};
const QELLogMessageTemplate VOZUVI_LOG_SQL_FILTER_INVALID_OPERAND_ss = {
    0x021C510A, "%s: operand is not one valid filter expression, %s"};

// Scratch for one renumbered reference: '%' and a decimal number.
constexpr int kReferenceScratchSize = 12;

} // namespace

// The parameters of the composed filter: all strings packed in one byte store (each followed by
// its NUL, one more NUL after the last) and a sequence whose elements point into the store.
struct VOZUVISqlParameterHandler {
    // Element size is 1, so its length counts bytes. It grows in appendParameters and is not
    // shrunk by a clear; the end of the live data therefore comes from walking the strings, not
    // from this length.
    RODIDAVEDynamicArray store;
    // Its maximum is set once during initialisation and serves as the hard limit on parameters.
    // Element i is what %i in the composed expression refers to, so the order must not change.
    DDS_StringSeq parameters;
    // Working position shared by findEnd and relink. Both restart the index at 0, so nothing is
    // carried from one walk to the next.
    struct {
        char *string;
        DDS_Long index;
    } cursor;
};

// Allocated with calloc and released with free, so no constructor or destructor runs for its
// members. Anything added here must work from zeroed memory and be released in the finalize
// function.
struct VOZUVISqlFilterBuilder {
    VOZUVIFilterBuilder table; // first: callers hold a pointer to it
    // Points at bufferA or bufferB inside this same struct, so the struct must not be copied or
    // moved bytewise: the pointer would still refer to the old place.
    RODIDAVEStringBuffer *active;
    RODIDAVEStringBuffer bufferA;
    RODIDAVEStringBuffer bufferB;
    VOZUVISqlParameterHandler parameterHandler;
};

// The cast is valid only because the table is the first member and so shares its address with the
// whole struct. Putting another field ahead of it would break each entry point.
static VOZUVISqlFilterBuilder *VOZUVISqlFilterBuilder_fromTable(VOZUVIFilterBuilder *table)
{
    return reinterpret_cast<VOZUVISqlFilterBuilder *>(table);
}

// ---- Parameter handler --------------------------------------------------------------------------

static void VOZUVISqlParameterHandler_clear(VOZUVISqlParameterHandler *self)
{
    // Elements point into the store: null them (all of them, so that finalising the sequence
    // never frees one) and keep the store's memory for the next append.
    DDS_String *elements = self->parameters._contiguous_buffer;
    for (DDS_UnsignedLong i = 0; elements != nullptr && i < self->parameters._maximum; i++) elements[i] = nullptr;
    // Runs after the loop above so that the slots beyond the new length are null too, not just
    // those in use.
    if (!DDS_StringSeq_set_length(&self->parameters, 0)) {
        VOZUVISqlLog_error(&QEL_LOG_ANY_FAILURE_s, "empty parameter sequence");
    }
    self->cursor.string = nullptr;
    self->cursor.index = 0;
}

static void VOZUVISqlParameterHandler_finalize(VOZUVISqlParameterHandler *self)
{
    // The elements have to be nulled before the sequence is finalised, and the store goes last
    // because they point into it.
    VOZUVISqlParameterHandler_clear(self);
    DDS_StringSeq_finalize(&self->parameters);
    RODIDAVEDynamicArray_finalize(&self->store);
}

// On failure everything set up so far is released, so the caller has nothing to finalise. A store
// size of zero or less is raised to one byte, and the store grows when parameters arrive.
static bool VOZUVISqlParameterHandler_initialize(VOZUVISqlParameterHandler *self, DDS_Long storeSize)
{
    if (!RODIDAVEDynamicArray_initialize(&self->store, 1, storeSize > 0 ? storeSize : 1)) {
        VOZUVISqlLog_error(&QEL_LOG_INIT_FAILURE_s, "RODIDAVEDynamicArray");
        VOZUVISqlLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVISqlParameterHandler");
        return false;
    }
    if (!DDS_StringSeq_initialize(&self->parameters)) {
        VOZUVISqlLog_error(&QEL_LOG_INIT_FAILURE_s, "DDS_StringSeq");
        VOZUVISqlLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVISqlParameterHandler");
        RODIDAVEDynamicArray_finalize(&self->store);
        return false;
    }
    // The elements are pointers into the store, never strings of their own.
    self->parameters._elementAllocParams.allocate_memory = DDS_BOOLEAN_FALSE;
    // The full capacity is reserved here, after element allocation has been switched off, so the
    // slots start without strings of their own. Later appends change only the length of the
    // sequence and compare against this maximum.
    if (!DDS_StringSeq_set_maximum(&self->parameters, VOZUVI_SQL_FILTER_MAX_PARAMETERS)) {
        VOZUVISqlLog_error(&QEL_LOG_ANY_FAILURE_s, "ensure length in sequence for the maximum number of parameters");
        VOZUVISqlLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVISqlParameterHandler");
        VOZUVISqlParameterHandler_finalize(self);
        return false;
    }
    self->cursor.string = nullptr;
    self->cursor.index = 0;
    return true;
}

static DDS_Long VOZUVISqlParameterHandler_count(const VOZUVISqlParameterHandler *self)
{
    return DDS_StringSeq_get_length(&self->parameters);
}

// Offset of the end of the packed strings (walking the held ones).
static size_t VOZUVISqlParameterHandler_findEnd(VOZUVISqlParameterHandler *self)
{
    char *start = static_cast<char *>(RODIDAVEDynamicArray_get_buffer(&self->store));
    size_t offset = 0;
    const DDS_Long held = VOZUVISqlParameterHandler_count(self);
    for (self->cursor.index = 0; self->cursor.index < held; self->cursor.index++) {
        self->cursor.string = start + offset;
        offset += strlen(self->cursor.string) + 1;
    }
    return offset;
}

// Points element i at the i-th packed string (the store may have moved while growing).
static void VOZUVISqlParameterHandler_relink(VOZUVISqlParameterHandler *self)
{
    char *start = static_cast<char *>(RODIDAVEDynamicArray_get_buffer(&self->store));
    const DDS_Long held = VOZUVISqlParameterHandler_count(self);
    self->cursor.string = start;
    for (self->cursor.index = 0; self->cursor.index < held; self->cursor.index++) {
        self->parameters._contiguous_buffer[self->cursor.index] = self->cursor.string;
        self->cursor.string += strlen(self->cursor.string) + 1;
    }
}

// Copies the given strings behind the held ones. The sequence length is raised only after all
// bytes are in place, so a failure while copying leaves the held count as it was. The given
// strings must not be null, since strlen is applied to each, and must not lie in this store, which
// can move while it grows.
static bool VOZUVISqlParameterHandler_appendParameters(VOZUVISqlParameterHandler *self, const DDS_StringSeq *given)
{
    const DDS_Long held = VOZUVISqlParameterHandler_count(self);
    const DDS_Long count = given != nullptr ? DDS_StringSeq_get_length(given) : 0;
    const DDS_Long maximum = DDS_StringSeq_get_maximum(&self->parameters);
    // Covers both a null sequence and an empty one: a filter without parameters is normal and
    // counts as success.
    if (count == 0) return true;
    // Checked before any byte is written, so a refusal leaves the handler untouched. With a
    // maximum of 100 and 98 held, two more fit but three give 101 and are refused.
    if (maximum < held + count) {
        VOZUVISqlLog_error(&VOZUVI_LOG_SQL_FILTER_MAX_PARAMETERS_sdd, "VOZUVISqlParameterHandler_appendParameters",
                           held + count, maximum);
        return false;
    }
    size_t end = VOZUVISqlParameterHandler_findEnd(self);
    for (DDS_Long i = 0; i < count; i++) {
        const char *parameter = given->_contiguous_buffer[i];
        const size_t length = strlen(parameter);
        // The two extra bytes are the string's own NUL and the one behind the last string. Adding
        // "x" at offset 6 needs 6 + 1 + 2 = 9 bytes and moves the end to 8, where the extra NUL
        // sits.
        const size_t needed = end + length + 2;
        // The upper bound comes first because the size is then cast to a signed DDS_Long; a larger
        // value would turn negative and slip past the length comparison.
        if (needed > 0x7fffffffu ||
            (static_cast<DDS_Long>(needed) > RODIDAVEDynamicArray_get_length(&self->store) &&
             !RODIDAVEDynamicArray_set_length(&self->store, static_cast<DDS_Long>(needed)))) {
            VOZUVISqlLog_error(&QEL_LOG_ADD_FAILURE_s, "parameter in stream");
            // The strings written so far are not yet in the sequence and the held ones are intact,
            // but an earlier growth in this loop may have moved the store: the held parameters
            // are pointed at it again.
            VOZUVISqlParameterHandler_relink(self);
            return false;
        }
        // Fetched again on each pass, after the possible growth, because growing the store may
        // move it and leave an earlier pointer dangling.
        char *store = static_cast<char *>(RODIDAVEDynamicArray_get_buffer(&self->store));
        memcpy(store + end, parameter, length);
        store[end + length] = '\0';
        store[end + length + 1] = '\0'; // the extra NUL behind the last string
        end += length + 1;
    }
    // Has to precede the relink, which reads the count from the sequence and would otherwise skip
    // the new strings.
    if (!DDS_StringSeq_set_length(&self->parameters, held + count)) {
        VOZUVISqlLog_error(&QEL_LOG_SET_FAILURE_s, "new length of parameter sequence");
        return false;
    }
    VOZUVISqlParameterHandler_relink(self);
    return true;
}

// Clearing first makes the append start at offset 0 and element 0, so the operand's references
// need no renumbering. The old parameters are gone even if the append then fails.
static bool VOZUVISqlParameterHandler_replaceParameters(VOZUVISqlParameterHandler *self, const DDS_StringSeq *given)
{
    VOZUVISqlParameterHandler_clear(self);
    if (!VOZUVISqlParameterHandler_appendParameters(self, given)) {
        VOZUVISqlLog_error(&QEL_LOG_SET_FAILURE_s, "parameter sequence");
        VOZUVISqlLog_error(&QEL_LOG_ANY_FAILURE_s, "replace composed expression parameters");
        return false;
    }
    return true;
}

// ---- Builder ------------------------------------------------------------------------------------

static bool VOZUVISqlFilterBuilder_isText(const char *expression, const char *text)
{
    return expression != nullptr && strcmp(expression, text) == 0;
}

static const char *VOZUVISqlFilterBuilder_current(const VOZUVISqlFilterBuilder *self)
{
    return RODIDAVEStringBuffer_get_string(self->active);
}

// Replaces the whole filter with a constant text. The parameters are dropped along with the
// expression, so a later operand is numbered from 0 again.
static DDS_Boolean VOZUVISqlFilterBuilder_reset(VOZUVISqlFilterBuilder *self, const char *text, const char *step)
{
    RODIDAVEStringBuffer_clear(self->active);
    VOZUVISqlParameterHandler_clear(&self->parameterHandler);
    if (!RODIDAVEStringBuffer_set(self->active, text)) {
        VOZUVISqlLog_error(&QEL_LOG_SET_FAILURE_s, step);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

static DDS_Boolean VOZUVISqlFilterBuilder_setStopBand(VOZUVIFilterBuilder *table)
{
    if (table == nullptr) {
        VOZUVISqlLog_error(&QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    return VOZUVISqlFilterBuilder_reset(VOZUVISqlFilterBuilder_fromTable(table), VOZUVI_SQL_FILTER_STOP_BAND,
                                        "expression to stop-band");
}

static DDS_Boolean VOZUVISqlFilterBuilder_setAllPass(VOZUVIFilterBuilder *table)
{
    if (table == nullptr) {
        VOZUVISqlLog_error(&QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    return VOZUVISqlFilterBuilder_reset(VOZUVISqlFilterBuilder_fromTable(table), VOZUVI_SQL_FILTER_ALL_PASS,
                                        "expression to all-pass");
}

// Into the buffer that is not active: "(" current ")"; that buffer becomes the active one.
static bool VOZUVISqlFilterBuilder_addDelimitersToExpression(VOZUVISqlFilterBuilder *self)
{
    // A second buffer is needed because the current text is the source of the copy and cannot be
    // cleared or shifted while it is read. "x > %0" in one buffer becomes "(x > %0)" in the other.
    RODIDAVEStringBuffer *target = self->active == &self->bufferA ? &self->bufferB : &self->bufferA;
    RODIDAVEStringBuffer_clear(target);
    const char *failed = nullptr;
    if (!RODIDAVEStringBuffer_append(target, "(")) {
        failed = "append expression left delimiter";
    } else if (!RODIDAVEStringBuffer_append(target, VOZUVISqlFilterBuilder_current(self))) {
        failed = "append expression from source buffer";
    } else if (!RODIDAVEStringBuffer_append(target, ")")) {
        failed = "append expression right delimiter";
    }
    if (failed != nullptr) {
        VOZUVISqlLog_error(&QEL_LOG_ANY_FAILURE_s, failed);
        VOZUVISqlLog_error(&QEL_LOG_ANY_FAILURE_s, "add expression delimiters");
        return false;
    }
    // Switched only once all three appends have succeeded; until then the active buffer still
    // holds the unwrapped expression.
    self->active = target;
    return true;
}

// Appends "(" operand ")" with every parameter reference %n renumbered to %(base + n). Quoted
// literals ('...', a quote inside doubled) are copied unchanged: a '%' there is text (a LIKE
// wildcard, say), not a reference.
static bool VOZUVISqlFilterBuilder_appendExpression(VOZUVISqlFilterBuilder *self, const char *operand)
{
    RODIDAVEStringBuffer *out = self->active;
    // Taken before the operand's own parameters are added, so it is the index its first parameter
    // will get. Appending the parameters first would shift each reference too far.
    const DDS_Long base = VOZUVISqlParameterHandler_count(&self->parameterHandler);
    const char *failed = nullptr;
    if (!RODIDAVEStringBuffer_append(out, "(")) failed = "append expression left delimiter";
    bool inQuote = false;
    const char *copied = operand; // start of the text not yet copied
    const char *p = operand;
    while (failed == nullptr && *p != '\0') {
        if (*p == '\'') {
            // A doubled quote flips the flag twice and so leaves the scan inside the literal, with
            // no special case needed.
            inQuote = !inQuote;
            p++;
            continue;
        }
        // A '%' outside quotes with no digit behind it is not a reference either and stays in the
        // run to be copied.
        if (inQuote || *p != '%' || p[1] < '0' || p[1] > '9') {
            p++;
            continue;
        }
        if (!RODIDAVEStringBuffer_append_n(out, copied, static_cast<size_t>(p - copied))) {
            failed = "append sub-expression";
            break;
        }
        const char *digits = p + 1;
        long number = 0;
        while (*digits >= '0' && *digits <= '9') {
            // The operand was checked: its references are below 100. Saturate regardless.
            if (number < 100000000L) number = number * 10 + (*digits - '0');
            digits++;
        }
        char scratch[kReferenceScratchSize];
        // The scratch holds '%', up to ten digits and the NUL. snprintf returns the length it
        // wanted to write, so a result equal to the size already means a digit was cut off.
        const int written = snprintf(scratch, sizeof scratch, "%%%ld", static_cast<long>(base) + number);
        if (written < 0 || written >= kReferenceScratchSize) {
            VOZUVISqlLog_error(&VOZUVI_LOG_SQL_FILTER_SNPRINTF_dd, kReferenceScratchSize, written);
            failed = "append sub-expression";
            break;
        }
        if (!RODIDAVEStringBuffer_append(out, scratch)) {
            failed = "append sub-expression";
            break;
        }
        p = digits;
        copied = p;
    }
    if (failed == nullptr && !RODIDAVEStringBuffer_append_n(out, copied, static_cast<size_t>(p - copied))) {
        failed = "append sub-expression";
    }
    if (failed == nullptr && !RODIDAVEStringBuffer_append(out, ")")) failed = "append expression right delimiter";
    if (failed != nullptr) {
        VOZUVISqlLog_error(&QEL_LOG_ANY_FAILURE_s, failed);
        VOZUVISqlLog_error(&QEL_LOG_ANY_FAILURE_s, "append expression");
        return false;
    }
    return true;
}

// Joins a checked operand to the current expression. For a union of "a = %0 AND b < %1" with "c =
// %0" the result is "(a = %0 AND b < %1) OR (c = %2)". The parentheses keep each side whole, since
// AND binds tighter than OR in SQL.
static bool VOZUVISqlFilterBuilder_applyOperator(VOZUVISqlFilterBuilder *self, const VOZUVIFilterDescriptor *operand,
                                                 const char *op)
{
    const char *current = VOZUVISqlFilterBuilder_current(self);
    // Testing for both constants is enough here: combine has already returned when the current
    // text is the absorbing one, so a match can only be the identity.
    if (VOZUVISqlFilterBuilder_isText(current, VOZUVI_SQL_FILTER_STOP_BAND) ||
        VOZUVISqlFilterBuilder_isText(current, VOZUVI_SQL_FILTER_ALL_PASS)) {
        // The identity of the operator: the operand replaces it.
        if (!RODIDAVEStringBuffer_set(self->active, operand->filterExpression)) {
            VOZUVISqlLog_error(&QEL_LOG_ANY_FAILURE_s, "replace composed filter expression");
            return false;
        }
        return VOZUVISqlParameterHandler_replaceParameters(&self->parameterHandler, operand->expressionParameters);
    }
    if (!VOZUVISqlFilterBuilder_addDelimitersToExpression(self)) return false;
    if (!RODIDAVEStringBuffer_append(self->active, op)) {
        VOZUVISqlLog_error(&QEL_LOG_ANY_FAILURE_s, "append filter operator");
        return false;
    }
    // Must run before the parameters are appended, because the renumbering reads the held count.
    if (!VOZUVISqlFilterBuilder_appendExpression(self, operand->filterExpression)) return false;
    if (!VOZUVISqlParameterHandler_appendParameters(&self->parameterHandler, operand->expressionParameters)) {
        VOZUVISqlLog_error(&QEL_LOG_ANY_FAILURE_s, "append expression parameters to composed sequence");
        return false;
    }
    return true;
}

// An operand is combined only when it is exactly one expression of the grammar whose references
// stay within its own parameters, with no null parameter.
static bool VOZUVISqlFilterBuilder_isValidOperand(const VOZUVIFilterDescriptor *operand, const char *function)
{
    const DDS_StringSeq *parameters = operand->expressionParameters;
    const DDS_Long count = parameters != nullptr ? DDS_StringSeq_get_length(parameters) : 0;
    for (DDS_Long i = 0; i < count; i++) {
        if (parameters->_contiguous_buffer[i] == nullptr) {
            VOZUVISqlLog_warn(&VOZUVI_LOG_SQL_FILTER_INVALID_OPERAND_ss, function, "null parameter");
            return false;
        }
    }
    DDS_SqlFilterError error;
    if (!DDS_SqlFilter_check_expression(operand->filterExpression, count, &error)) {
        VOZUVISqlLog_warn(&VOZUVI_LOG_SQL_FILTER_INVALID_OPERAND_ss, function, error.message);
        return false;
    }
    return true;
}

// A copy of an operand that points into the builder itself (its own descriptor handed back):
// the builder's buffers and store change while it combines.
struct VOZUVISqlOperandCopy {
    std::string expression;
    std::vector<std::string> strings;
    std::vector<DDS_String> pointers;
    DDS_StringSeq sequence = DDS_SEQUENCE_INITIALIZER;
    VOZUVIFilterDescriptor descriptor{};
};

static bool VOZUVISqlFilterBuilder_aliases(const VOZUVISqlFilterBuilder *self, const VOZUVIFilterDescriptor *operand)
{
    auto inside = [](const void *p, const void *start, size_t size) {
        return start != nullptr && p >= start && p < static_cast<const char *>(start) + size;
    };
    if (operand->expressionParameters == &self->parameterHandler.parameters) return true;
    // Both buffers are tested, not just the active one: a descriptor obtained earlier can still
    // refer to the buffer that has since become inactive.
    return inside(operand->filterExpression, self->bufferA.buffer, self->bufferA.capacity) ||
           inside(operand->filterExpression, self->bufferB.buffer, self->bufferB.capacity);
}

static const VOZUVIFilterDescriptor *VOZUVISqlFilterBuilder_copyOperand(const VOZUVIFilterDescriptor *operand,
                                                                        VOZUVISqlOperandCopy *copy)
{
    copy->expression = operand->filterExpression;
    const DDS_Long count = operand->expressionParameters ? DDS_StringSeq_get_length(operand->expressionParameters) : 0;
    for (DDS_Long i = 0; i < count; i++) copy->strings.emplace_back(operand->expressionParameters->_contiguous_buffer[i]);
    // A separate loop on purpose: while the vector of strings grows it may move them, and short
    // strings keep their characters inside the object, so pointers taken earlier could go stale.
    for (auto &s : copy->strings) copy->pointers.push_back(s.data());
    // Lends the pointer array to the sequence without giving up ownership; combine takes the loan
    // back before the copy is destroyed.
    DDS_StringSeq_loan_contiguous(&copy->sequence, copy->pointers.data(), count, count);
    copy->descriptor.filterClassName = operand->filterClassName;
    copy->descriptor.filterExpression = copy->expression.c_str();
    copy->descriptor.expressionParameters = &copy->sequence;
    return &copy->descriptor;
}

// Shared body of union and intersection. All-pass absorbs a union and stop-band leaves it
// unchanged; for an intersection the roles are swapped. Validation comes before these shortcuts,
// so an invalid operand makes an intersection fail even when the current filter is already
// stop-band.
static DDS_Boolean VOZUVISqlFilterBuilder_combine(VOZUVIFilterBuilder *table, const VOZUVIFilterDescriptor *descriptor,
                                                  bool isUnion)
{
    const char *function = isUnion ? "VOZUVISqlFilterBuilder_union" : "VOZUVISqlFilterBuilder_intersection";
    if (table == nullptr) {
        VOZUVISqlLog_error(&QEL_LOG_BAD_PARAMETER_s, "self");
        return DDS_BOOLEAN_FALSE;
    }
    if (descriptor == nullptr || descriptor->filterExpression == nullptr) {
        VOZUVISqlLog_error(&QEL_LOG_BAD_PARAMETER_s, "descriptor");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVISqlFilterBuilder *self = VOZUVISqlFilterBuilder_fromTable(table);
    const char *absorbing = isUnion ? VOZUVI_SQL_FILTER_ALL_PASS : VOZUVI_SQL_FILTER_STOP_BAND;
    const char *identity = isUnion ? VOZUVI_SQL_FILTER_STOP_BAND : VOZUVI_SQL_FILTER_ALL_PASS;

    const char *operandText = descriptor->filterExpression;
    if (!VOZUVISqlFilterBuilder_isValidOperand(descriptor, function)) {
        if (!isUnion) {
            VOZUVISqlLog_error(&QEL_LOG_ANY_FAILURE_s,
                               "apply intersection operator against specified filter descriptor");
            return DDS_BOOLEAN_FALSE;
        }
        // A union with a filter that cannot be read lets everything through: forwarding more is
        // safe, dropping samples a reader wants is not.
        operandText = VOZUVI_SQL_FILTER_ALL_PASS;
    }

    // The order of these tests matters: after them neither side is absorbing and the operand is
    // not the identity, which is what applyOperator relies on.
    if (VOZUVISqlFilterBuilder_isText(operandText, identity)) return DDS_BOOLEAN_TRUE;
    if (VOZUVISqlFilterBuilder_isText(VOZUVISqlFilterBuilder_current(self), absorbing)) return DDS_BOOLEAN_TRUE;
    if (VOZUVISqlFilterBuilder_isText(operandText, absorbing)) {
        // A failure of the reset is logged there and not reported.
        VOZUVISqlFilterBuilder_reset(self, absorbing, isUnion ? "expression to all-pass" : "expression to stop-band");
        return DDS_BOOLEAN_TRUE;
    }

    VOZUVISqlOperandCopy copy;
    const VOZUVIFilterDescriptor *operand = descriptor;
    // Copied only when needed, since wrapping clears one buffer and appending may move the store.
    // Without the copy, combining a builder with its own descriptor would read text and parameters
    // that are being rewritten.
    if (VOZUVISqlFilterBuilder_aliases(self, descriptor)) operand = VOZUVISqlFilterBuilder_copyOperand(descriptor, &copy);
    const bool applied = VOZUVISqlFilterBuilder_applyOperator(self, operand, isUnion ? " OR " : " AND ");
    // The strings belong to the copy's vectors, so the sequence must let go of them. By now their
    // bytes have been packed into the builder's store.
    if (copy.sequence._contiguous_buffer != nullptr) DDS_Seq_unloan(reinterpret_cast<DDS_SeqHeader *>(&copy.sequence));
    if (!applied) {
        VOZUVISqlLog_error(&QEL_LOG_ANY_FAILURE_s, isUnion
                                                       ? "apply union operator against specified filter descriptor"
                                                       : "apply intersection operator against specified filter descriptor");
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

static DDS_Boolean VOZUVISqlFilterBuilder_union(VOZUVIFilterBuilder *table, const VOZUVIFilterDescriptor *descriptor)
{
    return VOZUVISqlFilterBuilder_combine(table, descriptor, true);
}

static DDS_Boolean VOZUVISqlFilterBuilder_intersection(VOZUVIFilterBuilder *table,
                                                       const VOZUVIFilterDescriptor *descriptor)
{
    return VOZUVISqlFilterBuilder_combine(table, descriptor, false);
}

// Hands out pointers into the builder, not copies. They hold only until the next change to the
// builder or its deletion, so a caller that needs the filter for longer has to copy it.
static DDS_Boolean VOZUVISqlFilterBuilder_getFilterDescriptor(VOZUVIFilterBuilder *table,
                                                              VOZUVIFilterDescriptor *descriptor)
{
    if (table == nullptr || descriptor == nullptr) {
        VOZUVISqlLog_error(&QEL_LOG_BAD_PARAMETER_s, table == nullptr ? "self" : "descriptor");
        return DDS_BOOLEAN_FALSE;
    }
    VOZUVISqlFilterBuilder *self = VOZUVISqlFilterBuilder_fromTable(table);
    descriptor->filterClassName = DDS_SQLFILTER_NAME;
    descriptor->filterExpression = VOZUVISqlFilterBuilder_current(self);
    if (descriptor->filterExpression == nullptr) {
        VOZUVISqlLog_error(&QEL_LOG_ANY_FAILURE_s, "Invalid filter descriptor expression");
    }
    descriptor->expressionParameters = &self->parameterHandler.parameters;
    return DDS_BOOLEAN_TRUE;
}

// Also serves as cleanup when setting the initial expression fails, so it relies on both buffers
// and the parameter handler having been initialised. It does not free the struct itself.
static void VOZUVISqlFilterBuilder_finalize(VOZUVISqlFilterBuilder *self)
{
    self->active = nullptr;
    RODIDAVEStringBuffer_finalize(&self->bufferA);
    RODIDAVEStringBuffer_finalize(&self->bufferB);
    VOZUVISqlParameterHandler_finalize(&self->parameterHandler);
}

static void VOZUVISqlFilterBuilder_delete(VOZUVIFilterBuilder *table)
{
    if (table == nullptr) return;
    VOZUVISqlFilterBuilder *self = VOZUVISqlFilterBuilder_fromTable(table);
    VOZUVISqlFilterBuilder_finalize(self);
    free(self);
}

// Sets up the handler, then the two buffers, and on failure undoes just the steps already
// completed. The memory of the struct stays with the caller, which frees it.
static bool VOZUVISqlFilterBuilder_initialize(VOZUVISqlFilterBuilder *self, DDS_Long expressionSize,
                                              DDS_Long parameterStoreSize)
{
    if (!VOZUVISqlParameterHandler_initialize(&self->parameterHandler, parameterStoreSize)) {
        VOZUVISqlLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVISqlFilterBuilder");
        return false;
    }
    const size_t size = expressionSize > 0 ? static_cast<size_t>(expressionSize) : 1;
    if (!RODIDAVEStringBuffer_initialize(&self->bufferA, size)) {
        VOZUVISqlLog_error(&QEL_LOG_INIT_FAILURE_s, "RODIDAVEStringBuffer");
        VOZUVISqlLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVISqlFilterBuilder");
        VOZUVISqlParameterHandler_finalize(&self->parameterHandler);
        return false;
    }
    if (!RODIDAVEStringBuffer_initialize(&self->bufferB, size)) {
        VOZUVISqlLog_error(&QEL_LOG_INIT_FAILURE_s, "RODIDAVEStringBuffer");
        VOZUVISqlLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVISqlFilterBuilder");
        RODIDAVEStringBuffer_finalize(&self->bufferA);
        VOZUVISqlParameterHandler_finalize(&self->parameterHandler);
        return false;
    }
    // Starts as stop-band, the identity of union, so the first union simply takes over its
    // operand. An intersection leaves stop-band as it is, so a caller that wants to build by
    // intersection has to call setAllPass first.
    self->active = &self->bufferA;
    if (!RODIDAVEStringBuffer_set(self->active, VOZUVI_SQL_FILTER_STOP_BAND)) {
        VOZUVISqlLog_error(&QEL_LOG_ANY_FAILURE_s, "set initial expression to stop-band");
        VOZUVISqlLog_error(&QEL_LOG_INIT_FAILURE_s, "VOZUVISqlFilterBuilder");
        VOZUVISqlFilterBuilder_finalize(self);
        return false;
    }
    // Filled in last, so the function pointers are set only on a builder that is ready for use.
    self->table.unionFilter = VOZUVISqlFilterBuilder_union;
    self->table.intersectionFilter = VOZUVISqlFilterBuilder_intersection;
    self->table.setStopBand = VOZUVISqlFilterBuilder_setStopBand;
    self->table.setAllPass = VOZUVISqlFilterBuilder_setAllPass;
    self->table.getFilterDescriptor = VOZUVISqlFilterBuilder_getFilterDescriptor;
    self->table.deleteBuilder = VOZUVISqlFilterBuilder_delete;
    return true;
}

// Both sizes are starting capacities, and values of zero or less are accepted. Returns null on
// failure with nothing left to release; otherwise the caller owns the builder and gives it back
// through deleteBuilder.
VOZUVIFilterBuilder *VOZUVISqlFilterBuilder_new(DDS_Long expressionSize, DDS_Long parameterStoreSize)
{
    auto *self = static_cast<VOZUVISqlFilterBuilder *>(calloc(1, sizeof(VOZUVISqlFilterBuilder)));
    if (self == nullptr) {
        VOZUVISqlLog_error(&QEL_OSAPI_MEMORY_LOG_OUT_OF_HEAP_STRUCT_d, static_cast<int>(sizeof(VOZUVISqlFilterBuilder)));
        return nullptr;
    }
    if (!VOZUVISqlFilterBuilder_initialize(self, expressionSize, parameterStoreSize)) {
        free(self);
        return nullptr;
    }
    // This address equals that of the whole allocation because the table is the first member,
    // which lets the delete function cast it back and pass it to free.
    return &self->table;
}
