/*
 * Turns a DDS type description into a flat list of named fields and later writes single values
 * back through those entries. The walk descends structures, unions, arrays and sequences, keeping
 * one shared text path and one stack of parent ids in step, and hands a temporary record to the
 * caller's callback for fields selected by the pattern. Writing binds the sample level by level
 * along the record's parent ids and sets the value in the innermost container. Both halves rely on
 * the same numbering of members, so neither can change it alone.
 */
#include "qel/recording/legacy/DrtDynamicType.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vesk/core/string_util.h"

namespace qel::recording::legacy {

// Adds no newline of its own. One message may take several calls, as DRT_FAIL does with its
// location prefix and its text, so output from other threads can land between the parts.
void DRT_Log(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
    // Flushing after each call moves the text out of the stdio buffer at once, so a message is not
    // lost if the process ends abnormally soon afterwards.
    fflush(stdout);
}

// One failure: where it happened, then the message, on one line.
#define DRT_FAIL(...)                                        \
    do {                                                     \
        DRT_Log("exception:[%s@%d]:", __func__, __LINE__);  \
        DRT_Log(__VA_ARGS__);                                \
    } while (0)
// Names the function but no line number. The text is an argument and not the format, so a percent
// sign in it prints as it stands; the newline is added here, unlike in DRT_FAIL.
#define DRT_PRECONDITION(text) DRT_Log("%s: %s\n", __func__, text)

// ---- string builder ----

int DRT_StringBuilder_initialize(DRT_StringBuilder *self, char *buffer, std::size_t capacity)
{
    if (self == nullptr || buffer == nullptr || capacity == 0) {
        DRT_PRECONDITION("self == NULL");
        return 0;
    }
    // The builder borrows the buffer and neither allocates nor frees it, so the buffer must
    // outlive the builder. From here on the text is null-terminated at length, and length stays
    // below capacity.
    self->buffer = buffer;
    self->capacity = capacity;
    self->length = 0;
    buffer[0] = '\0';
    return 1;
}

int DRT_StringBuilder_append(DRT_StringBuilder *self, const char *text)
{
    if (self == nullptr) {
        DRT_PRECONDITION("self == NULL");
        return 0;
    }
    // A null text adds nothing and counts as success.
    if (text == nullptr) return 1;
    const std::size_t n = strlen(text);
    // One byte stays reserved for the terminator, hence >= and not >. With capacity 8 and length
    // 5, two more characters fit (7 < 8) and three are refused (8 >= 8), leaving the text
    // unchanged.
    if (self->length + n >= self->capacity) return 0;
    if (QELOsapiUtility_strncat(self->buffer, self->capacity, text, n) == nullptr) {
        DRT_FAIL("Failed to append string\n");
        return 0;
    }
    self->length += n;
    return 1;
}

// Unlike the plain append, this one keeps as much of the text as fits when it reports failure. A
// caller who wants the old text back must remember the length and trim to it, as append_index
// does.
int DRT_StringBuilder_append_format(DRT_StringBuilder *self, const char *format, ...)
{
    if (self == nullptr) {
        DRT_PRECONDITION("self == NULL");
        return 0;
    }
    // The room includes the terminator and is at least 1, because length stays below capacity.
    const std::size_t room = self->capacity - self->length;
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(self->buffer + self->length, room, format, args);
    va_end(args);
    if (written < 0) {
        // vsnprintf may have written some output before it failed; putting the terminator back
        // restores the previous text.
        self->buffer[self->length] = '\0';
        return 0;
    }
    // vsnprintf returns the length the full text would have had, so a result equal to the room
    // already means a lost character. With room 4, the text [12] yields 4 and leaves [12 in the
    // buffer; length becomes capacity - 1 to agree with that.
    if (static_cast<std::size_t>(written) >= room) {
        self->length = self->capacity - 1;
        return 0;
    }
    self->length += static_cast<std::size_t>(written);
    return 1;
}

int DRT_StringBuilder_fnmatch(const DRT_StringBuilder *self, const char *pattern)
{
    if (self == nullptr) {
        DRT_PRECONDITION("self == NULL");
        return 0;
    }
    // The matcher follows the fnmatch convention of 0 for a match, which is turned round here into
    // 1 for a match and 0 otherwise.
    return REDAString_fnmatch(pattern, self->buffer, 0) == 0 ? 1 : 0;
}

int DRT_StringBuilder_trim(DRT_StringBuilder *self, std::size_t length)
{
    if (self == nullptr) {
        DRT_PRECONDITION("self == NULL");
        return 0;
    }
    // Trimming can only shorten. A length past the end is refused, since the bytes there are not
    // part of the text.
    if (length > self->length) return 0;
    self->buffer[length] = '\0';
    self->length = length;
    return 1;
}

const char *DRT_StringBuilder_get_string(const DRT_StringBuilder *self) { return self ? self->buffer : nullptr; }

std::size_t DRT_StringBuilder_length(const DRT_StringBuilder *self) { return self ? self->length : 0; }

// ---- member-id collection ----

int DRT_DynamicTypeMemberIdCollection_ensure_length(DRT_DynamicTypeMemberIdCollection *self, uint32_t capacity)
{
    if (self == nullptr) {
        DRT_PRECONDITION("self == NULL");
        return 0;
    }
    // The capacity is a total and not an increment. It may be below the present one as long as the
    // stored ids still fit.
    if (capacity < self->_count) return 0;
    // Each call allocates a new block and frees the old one only after the copy, so a failed
    // allocation leaves the collection as it was. Capacity 0 still allocates one element, because
    // malloc(0) may return null without having failed.
    auto *buffer = static_cast<DDS_DynamicDataMemberId *>(
            malloc(static_cast<std::size_t>(capacity == 0 ? 1 : capacity) * sizeof(DDS_DynamicDataMemberId)));
    if (buffer == nullptr) {
        DRT_FAIL("Failed to create buffer.\n");
        return 0;
    }
    if (self->_count != 0) memcpy(buffer, self->_buffer, self->_count * sizeof(DDS_DynamicDataMemberId));
    free(self->_buffer);
    self->_buffer = buffer;
    self->_max_size = capacity;
    return 1;
}

int DRT_DynamicTypeMemberIdCollection_push_member_id(DRT_DynamicTypeMemberIdCollection *self, DDS_DynamicDataMemberId id)
{
    if (self == nullptr) {
        DRT_PRECONDITION("self == NULL");
        return 0;
    }
    if (self->_count > self->_max_size) {
        DRT_FAIL("_count > _max_size\n");
        return 0;
    }
    if (self->_count == self->_max_size) {
        // Capacity grows by doubling, from 0 to 1, 2, 4, 8 and so on. This check keeps the
        // doubling from wrapping round to a smaller number.
        if (self->_max_size > UINT32_MAX / 2) return 0;
        if (!DRT_DynamicTypeMemberIdCollection_ensure_length(self, self->_max_size == 0 ? 1 : self->_max_size * 2))
            return 0;
    }
    self->_buffer[self->_count++] = id;
    return 1;
}

DDS_DynamicDataMemberId DRT_DynamicTypeMemberIdCollection_pop_member_id(DRT_DynamicTypeMemberIdCollection *self)
{
    if (self == nullptr) {
        DRT_PRECONDITION("self == NULL");
        return -1;
    }
    if (self->_count == 0) {
        DRT_PRECONDITION("self->_count == 0");
        return -1;
    }
    // The buffer keeps its size, so the next push reuses the slot without allocating.
    return self->_buffer[--self->_count];
}

int DRT_DynamicTypeMemberIdCollection_copy(DRT_DynamicTypeMemberIdCollection *destination,
                                           const DRT_DynamicTypeMemberIdCollection *source)
{
    if (destination == nullptr) {
        DRT_PRECONDITION("self == NULL");
        return 0;
    }
    if (source == nullptr) {
        DRT_PRECONDITION("src == NULL");
        return 0;
    }
    if (destination == source) return 1;
    if (destination->_max_size < source->_count) {
        // Clearing the count first keeps ensure_length from copying old ids that are about to be
        // overwritten. If the allocation then fails, the destination is left empty with its old
        // buffer.
        destination->_count = 0;
        if (!DRT_DynamicTypeMemberIdCollection_ensure_length(destination, source->_count)) {
            DRT_FAIL("Failed to ensure length of a DRT_DynamicTypeMemberIdCollection.\n");
            return 0;
        }
    }
    destination->_count = source->_count;
    if (source->_count != 0)
        memcpy(destination->_buffer, source->_buffer, source->_count * sizeof(DDS_DynamicDataMemberId));
    return 1;
}

int32_t DRT_DynamicTypeMemberIdCollection_get_count(const DRT_DynamicTypeMemberIdCollection *self)
{
    // A missing collection gives -1, which tells it apart from an empty one with 0.
    return self ? static_cast<int32_t>(self->_count) : -1;
}

DDS_DynamicDataMemberId DRT_DynamicTypeMemberIdCollection_get_index(const DRT_DynamicTypeMemberIdCollection *self,
                                                                    uint32_t index)
{
    if (self == nullptr) {
        DRT_PRECONDITION("self == NULL");
        return -1;
    }
    if (index >= self->_count) {
        DRT_PRECONDITION("index >= self->_count");
        return -1;
    }
    return self->_buffer[index];
}

void DRT_DynamicTypeMemberIdCollection_finalize(DRT_DynamicTypeMemberIdCollection *self)
{
    if (self == nullptr) return;
    // After the release the fields are reset to the empty state, so finalizing twice does no harm
    // and the collection can be filled again.
    free(self->_buffer);
    *self = {0, 0, nullptr};
}

// ---- member record ----

int DRT_DynamicTypeMemberInfo_initialize_ex(DRT_DynamicTypeMemberInfo *self)
{
    if (self == nullptr) {
        DRT_PRECONDITION("self == NULL");
        return 0;
    }
    // Whatever the record held before is overwritten and not freed, so a record in use must be
    // finalized before it is initialized again. The zero bytes stand for null texts and an empty
    // id collection, and only the labels need a setup call of their own.
    memset(static_cast<void *>(self), 0, sizeof *self);
    if (!DDS_LongSeq_initialize(&self->labels)) {
        DRT_FAIL("Failed to initialize label sequence.\n");
        return 0;
    }
    return 1;
}

int DRT_DynamicTypeMemberInfo_finalize_ex(DRT_DynamicTypeMemberInfo *self)
{
    if (self == nullptr) {
        DRT_PRECONDITION("self == NULL");
        return 0;
    }
    DDS_String_free(self->member_name);
    self->member_name = nullptr;
    DDS_String_free(self->path);
    self->path = nullptr;
    DRT_DynamicTypeMemberIdCollection_finalize(&self->parents_id);
    // The labels go last, so a failure here means that the texts and the parent ids have already
    // been released.
    if (!DDS_LongSeq_finalize(&self->labels)) {
        DRT_FAIL("Failed to deallocate label sequence.\n");
        return 0;
    }
    return 1;
}

namespace {

// A copy of the text in the record's field (a null text stays null).
int replace_text(char **field, const char *text)
{
    // The old text is freed before the new one is duplicated, so text must not point into the
    // field being replaced. If the duplication fails the field is left null.
    DDS_String_free(*field);
    *field = nullptr;
    if (text == nullptr) return 1;
    *field = DDS_String_dup(text);
    return *field != nullptr;
}

}  // namespace

// Makes a deep copy into a record that has been initialized before, reusing or replacing its
// texts, ids and labels. On failure the destination holds a mixture of new and old parts and still
// has to be finalized by its owner.
int DRT_DynamicTypeMemberInfo_copy(DRT_DynamicTypeMemberInfo *destination, const DRT_DynamicTypeMemberInfo *source)
{
    if (destination == nullptr) {
        DRT_PRECONDITION("self == NULL");
        return 0;
    }
    if (source == nullptr) {
        DRT_PRECONDITION("src == NULL");
        return 0;
    }
    // Copying a record onto itself has to end here, because replace_text would free the source
    // text before duplicating it.
    if (destination == source) return 1;
    destination->member_id = source->member_id;
    destination->kind = source->kind;
    destination->element_count = source->element_count;
    destination->element_kind = source->element_kind;
    destination->in_sequence = source->in_sequence;
    destination->is_blob = source->is_blob;
    if (!replace_text(&destination->member_name, source->member_name) ||
        !replace_text(&destination->path, source->path)) {
        DRT_FAIL("Failed to allocate memory.\n");
        return 0;
    }
    if (!DRT_DynamicTypeMemberIdCollection_copy(&destination->parents_id, &source->parents_id)) {
        DRT_FAIL("Failed to copy parents_id.\n");
        return 0;
    }
    if (DDS_LongSeq_copy(&destination->labels, &source->labels) == nullptr) {
        DRT_FAIL("Failed to copy labels.\n");
        return 0;
    }
    return 1;
}

// ---- flattening ----

namespace {

// Kinds that become a single entry and are written by a single setter. The list has to agree with
// the one in set_scalar: a kind accepted here but absent there would be listed by the walk and
// then rejected on writing.
bool is_leaf_kind(DDS_TCKind kind)
{
    switch (kind) {
    case DDS_TK_SHORT: case DDS_TK_LONG: case DDS_TK_USHORT: case DDS_TK_ULONG: case DDS_TK_FLOAT:
    case DDS_TK_DOUBLE: case DDS_TK_BOOLEAN: case DDS_TK_CHAR: case DDS_TK_OCTET: case DDS_TK_ENUM:
    case DDS_TK_STRING: case DDS_TK_LONGLONG: case DDS_TK_ULONGLONG: case DDS_TK_LONGDOUBLE: case DDS_TK_WCHAR:
    case DDS_TK_WSTRING: case DDS_TK_INT8: case DDS_TK_UINT8: return true;
    default: return false;
    }
}

// Kinds whose members are reached through a dot in the path; sequences and arrays are stepped into
// by index instead.
bool is_aggregate_kind(DDS_TCKind kind)
{
    return kind == DDS_TK_STRUCT || kind == DDS_TK_UNION || kind == DDS_TK_VALUE;
}

// The type with its aliases resolved, and its kind; 1 when a query fails.
int dealias(const DDS_TypeCode *&type, DDS_TCKind &kind)
{
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    // The bound ends the loop on a chain that never leaves aliases. The kind is tested before each
    // step, so 63 nested aliases are resolved and a 64th makes the call fail.
    for (int depth = 0; depth < 64; ++depth) {
        kind = DDS_TypeCode_kind(type, &ex);
        if (ex != DDS_NO_EXCEPTION_CODE) {
            DRT_FAIL("Failed to retrieve kind from DDS_TypeCode.\n");
            return 1;
        }
        if (kind != DDS_TK_ALIAS) return 0;
        type = DDS_TypeCode_content_type(type, &ex);
        if (ex != DDS_NO_EXCEPTION_CODE || type == nullptr) {
            DRT_FAIL("Failed to retrieve content type from DDS_TypeCode.\n");
            return 1;
        }
    }
    DRT_FAIL("Failed to de-alias type.\n");
    return 1;
}

// The element type of a collection with its aliases resolved.
int dealias_content(const DDS_TypeCode *collection, const DDS_TypeCode *&element, DDS_TCKind &kind)
{
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    element = DDS_TypeCode_content_type(collection, &ex);
    if (ex != DDS_NO_EXCEPTION_CODE || element == nullptr) {
        DRT_FAIL("Failed to retrieve content type from DDS_TypeCode.\n");
        return 1;
    }
    return dealias(element, kind);
}

// The type of member `index` of an aggregate with its aliases resolved.
int dealias_member_type(const DDS_TypeCode *aggregate, DDS_UnsignedLong index, const DDS_TypeCode *&type, DDS_TCKind &kind)
{
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    type = DDS_TypeCode_member_type(aggregate, index, &ex);
    if (ex != DDS_NO_EXCEPTION_CODE || type == nullptr) {
        DRT_FAIL("Failed to retrieve member type from DDS_TypeCode.\n");
        return 1;
    }
    if (dealias(type, kind) != 0) {
        DRT_FAIL("Failed to de-alias type.\n");
        return 1;
    }
    return 0;
}

// State of one traversal, passed by reference through the recursion. The path and the ids work as
// stacks: a step adds its part, descends and takes it off again, so siblings start from the same
// prefix. The path writes into a buffer owned by the entry function, while the ids own heap memory
// that has to be finalized. The two counters only grow, so their limits apply to the whole type
// and not to one collection.
struct Walk {
    const char *pattern;
    DRT_MatchingFieldCallback callback;
    int flags;
    void *user_data;
    uint32_t unbounded_elements;
    uint32_t entries;
    // Array and sequence elements stepped into (elements without leaves hand out no entry).
    uint32_t elements;
    DRT_StringBuilder path;
    DRT_DynamicTypeMemberIdCollection ids;
};

int walk_type(Walk &w, const DDS_TypeCode *type, const DDS_LongSeq *labels, const char *member_name);
int walk_struct(Walk &w, const DDS_TypeCode *type, const DDS_LongSeq *labels);
int expand_sequence(Walk &w, const DDS_TypeCode *type, const DDS_LongSeq *labels, const char *member_name);
int expand_array(Walk &w, const DDS_TypeCode *type, const DDS_LongSeq *labels, const char *member_name,
                 uint32_t dimension, uint32_t dimensions, uint32_t &counter);

// Tests the path as it stands at the moment of the call, so a name or index has to be appended
// first. Without a pattern every path matches.
bool matches(const Walk &w) { return w.pattern == nullptr || DRT_StringBuilder_fnmatch(&w.path, w.pattern) == 1; }

// Appends to the path; a part that does not fit fails the walk.
int append(Walk &w, const char *text)
{
    // The builder's 1 for success becomes 0 here, the convention of the walk functions, where
    // nonzero means failure and is passed up.
    if (DRT_StringBuilder_append(&w.path, text)) return 0;
    DRT_FAIL("Member path longer than %zu characters: %s%s\n", DRT_PATH_CAPACITY - 1, w.path.buffer, text);
    return 1;
}

int append_index(Walk &w, uint32_t index)
{
    const std::size_t before = w.path.length;
    if (DRT_StringBuilder_append_format(&w.path, "[%u]", index)) return 0;
    // The failed call left a cut index at the end of the path. Removing it lets the message below
    // show the path once, followed by the whole index.
    DRT_StringBuilder_trim(&w.path, before);
    DRT_FAIL("Member path longer than %zu characters: %s[%u]\n", DRT_PATH_CAPACITY - 1, w.path.buffer, index);
    return 1;
}

void trim(Walk &w, std::size_t length) { DRT_StringBuilder_trim(&w.path, length); }

// "<name>[<index>]" into a bounded buffer.
int element_name(char (&buffer)[DRT_ELEMENT_NAME_CAPACITY], const char *name, uint32_t index, const char *failure)
{
    // Names build up over array dimensions, because expand_array passes the result on as the name
    // for the next one: m, then m[1], then m[1][0]. A null name counts as empty text.
    const int n = snprintf(buffer, sizeof buffer, "%s[%u]", name ? name : "", index);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
        DRT_FAIL("%s\n", failure);
        return 1;
    }
    return 0;
}

// Moves the path to element `index` of the collection at `start` and names the element.
int element_step(Walk &w, std::size_t start, uint32_t index, const char *member_name,
                 char (&name)[DRT_ELEMENT_NAME_CAPACITY], const char *failure)
{
    // Each dimension of an array counts its own steps, so a 2 by 3 array uses 2 + 6 = 8. Once past
    // the limit the counter stays there, so a structure that goes on with its next members fails
    // at their first element and does not expand them.
    if (++w.elements > DRT_MAX_ENTRIES) {
        DRT_FAIL("Type has more than %u collection elements to flatten; stopped at %s\n", DRT_MAX_ENTRIES, w.path.buffer);
        return 1;
    }
    // Cutting back to start removes the previous element's index and anything appended below it,
    // so the new index directly follows the collection's path.
    trim(w, start);
    if (append_index(w, index) != 0) return 1;
    return element_name(name, member_name, index, failure);
}

int push(Walk &w, DDS_DynamicDataMemberId id)
{
    if (DRT_DynamicTypeMemberIdCollection_push_member_id(&w.ids, id)) return 0;
    DRT_FAIL("Failed to push parent ID into parent ID collection\n");
    return 1;
}

int pop(Walk &w)
{
    // Each push has to be paired with one pop around a descent. The ids pushed by the walk start
    // at 1, so the -1 returned for an empty collection cannot be mistaken for one of them.
    if (DRT_DynamicTypeMemberIdCollection_pop_member_id(&w.ids) >= 0) return 0;
    DRT_FAIL("Failed to pop parent ID from parent ID collection\n");
    return 1;
}

// A record owned by one walk step: set up, filled, handed to the callback, released.
class Entry {
public:
    // A constructor cannot return a status, so the result is kept in ok_: fill reports it, and the
    // destructor finalizes only a record that was set up.
    Entry() { ok_ = DRT_DynamicTypeMemberInfo_initialize_ex(&info) == 1; }
    ~Entry()
    {
        if (ok_) DRT_DynamicTypeMemberInfo_finalize_ex(&info);
    }
    // A copied entry would share the heap pointers in the record, and both destructors would free
    // them.
    Entry(const Entry &) = delete;
    Entry &operator=(const Entry &) = delete;

    // Names, kinds and the current id path and labels; false (logged) when a copy fails.
    bool fill(const Walk &w, DDS_DynamicDataMemberId id, const char *name, DDS_TCKind kind, const DDS_LongSeq *labels)
    {
        if (!ok_) {
            DRT_FAIL("Failed to initialize DRT_DynamicTypeMemberInfo.\n");
            return false;
        }
        info.member_id = id;
        info.kind = kind;
        if (!replace_text(&info.member_name, name) || !replace_text(&info.path, w.path.buffer)) {
            DRT_FAIL("Failed to allocate memory.\n");
            return false;
        }
        // The ids are copied because the walk goes on changing its own stack. The record then
        // lists the containers from the outermost member down to the direct parent of the field,
        // which is the order in which the writer binds them.
        if (!DRT_DynamicTypeMemberIdCollection_copy(&info.parents_id, &w.ids)) {
            DRT_FAIL("Failed to copy parent member ID collection\n");
            return false;
        }
        // Without labels the sequence stays empty, as the constructor left it. Only fields below a
        // union branch are given any.
        if (labels != nullptr && DDS_LongSeq_copy(&info.labels, labels) == nullptr) {
            DRT_FAIL("Failed to copy labels.\n");
            return false;
        }
        return true;
    }

    DRT_DynamicTypeMemberInfo info;

private:
    bool ok_;
};

// Hands the entry to the callback, counting the entries of the walk.
int emit(Walk &w, Entry &entry)
{
    // Exactly DRT_MAX_ENTRIES entries get through; the next one is refused before the callback
    // sees it.
    if (++w.entries > DRT_MAX_ENTRIES) {
        DRT_FAIL("Type has more than %u members to flatten; stopped at %s\n", DRT_MAX_ENTRIES, w.path.buffer);
        return 1;
    }
    // The path buffer is rewritten by the next step and the record is released with its entry, so
    // a callback that wants to keep either must copy it. A nonzero result from the callback is
    // treated as a failure of the walk.
    return w.callback(w.user_data, w.path.buffer, &entry.info);
}

// Counts the members a value type inherits, which is the offset for the ids of its own members.
// Other kinds have none, and a base of kind DDS_TK_NULL counts as no base.
uint32_t base_member_count(const DDS_TypeCode *type)
{
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    const DDS_TypeCode *base = DDS_TypeCode_kind(type, &ex) == DDS_TK_VALUE ? DDS_TypeCode_concrete_base_type(type, &ex)
                                                                            : nullptr;
    if (ex != DDS_NO_EXCEPTION_CODE || base == nullptr) return 0;
    DDS_ExceptionCode_t kind_ex = DDS_NO_EXCEPTION_CODE;
    if (DDS_TypeCode_kind(base, &kind_ex) == DDS_TK_NULL) return 0;
    return DRT_DynamicType_total_member_count(base, &ex);
}

// The entry of a leaf member of a structure, value type or union.
int expand_field(Walk &w, const DDS_TypeCode *container, const DDS_LongSeq *labels, const char *name)
{
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    const DDS_Long index = DDS_TypeCode_find_member_by_name(container, name, &ex);
    if (ex != DDS_NO_EXCEPTION_CODE || index < 0) {
        DRT_FAIL("Failed to find member by name in type-code; member name = %s\n", name);
        return 1;
    }
    // Ids start at 1 and a type's own members follow the inherited ones: with 3 members in the
    // base, the own member at index 1 gets 1 + 1 + 3 = 5. The sum is formed in 64 bits so that the
    // range check below sees it before it is narrowed.
    const int64_t id = static_cast<int64_t>(index) + 1 + base_member_count(container);
    if (id >= INT32_MAX) {
        DRT_FAIL("Member id overflow when saving from member index; member index = %d\n", index);
        return 1;
    }
    const DDS_TypeCode *type = nullptr;
    DDS_TCKind kind = DDS_TK_NULL;
    if (dealias_member_type(container, static_cast<DDS_UnsignedLong>(index), type, kind) != 0) return 1;
    Entry entry;
    if (!entry.fill(w, static_cast<DDS_DynamicDataMemberId>(id), name, kind, labels)) return 1;
    return emit(w, entry);
}

// Structures and value types: the base's members first, then the own ones.
int walk_struct(Walk &w, const DDS_TypeCode *type, const DDS_LongSeq *labels)
{
    DDS_TCKind kind = DDS_TK_NULL;
    if (dealias(type, kind) != 0) return 1;
    if (kind != DDS_TK_STRUCT && kind != DDS_TK_VALUE) {
        DRT_PRECONDITION("Unexpected type-code kind");
        return 1;
    }
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    uint32_t base_count = 0;
    if (kind == DDS_TK_VALUE) {
        const DDS_TypeCode *base = DDS_TypeCode_concrete_base_type(type, &ex);
        if (ex != DDS_NO_EXCEPTION_CODE) {
            DRT_FAIL("Failed to get type-code concrete base type\n");
            return 1;
        }
        DDS_ExceptionCode_t base_ex = DDS_NO_EXCEPTION_CODE;
        if (base != nullptr && DDS_TypeCode_kind(base, &base_ex) != DDS_TK_NULL) {
            // Base members are walked at the same path level, without a prefix of their own, and
            // the recursion takes care of further bases. A failure there ends this type before its
            // own members are visited.
            const int result = walk_struct(w, base, labels);
            if (result != 0) return result;
            base_count = DRT_DynamicType_total_member_count(base, &ex);
        }
    }
    const std::size_t start = w.path.length;
    const DDS_UnsignedLong count = DDS_TypeCode_member_count(type, &ex);
    if (ex != DDS_NO_EXCEPTION_CODE) return 1;
    int failure = 0;
    for (DDS_UnsignedLong i = 0; i < count; ++i) {
        const char *name = DDS_TypeCode_member_name(type, i, &ex);
        if (ex != DDS_NO_EXCEPTION_CODE || name == nullptr) {
            DRT_FAIL("Failed to get type-code member name\n");
            return 1;
        }
        // Each member starts from the common prefix, even when a failed sibling has left text
        // behind in the path.
        trim(w, start);
        if (append(w, name) != 0) return 1;
        const DDS_Long index = DDS_TypeCode_find_member_by_name(type, name, &ex);
        if (ex != DDS_NO_EXCEPTION_CODE || index < 0) {
            DRT_FAIL("Failed to find member by name in type-code\n");
            return 1;
        }
        const DDS_TypeCode *member = nullptr;
        DDS_TCKind member_kind = DDS_TK_NULL;
        if (dealias_member_type(type, static_cast<DDS_UnsignedLong>(index), member, member_kind) != 0) return 1;
        if (is_leaf_kind(member_kind)) {
            // The pattern is applied to leaves here, while containers are entered without a test:
            // a path further down may match although the container's own path does not.
            if (matches(w)) {
                const int result = expand_field(w, type, labels, name);
                if (result != 0) {
                    DRT_FAIL("Failed to expand field.\n");
                    return result;
                }
            }
            continue;
        }
        // Uses the same sum as expand_field, so the parent stack and the leaf entries follow one
        // numbering.
        if (push(w, static_cast<DDS_DynamicDataMemberId>(index + 1 + static_cast<DDS_Long>(base_count))) != 0) return 1;
        const int result = walk_type(w, member, labels, name);
        if (result != 0) {
            DRT_FAIL("Internal process to get field matching fields failed.\n");
            // A failed container does not end the loop. Later members are still offered to the
            // callback, and the first error is returned at the end, whereas a failed leaf above
            // returns at once.
            if (failure == 0) failure = result;
        }
        // This runs after a failed descent too, because the next member needs the stack at its old
        // depth.
        if (pop(w) != 0) return 1;
    }
    trim(w, start);
    return failure;
}

// Reports the discriminator first and then the branches. For a union member called shape with a
// branch radius the paths are shape._d and shape.radius; for a union at the top they are ._d and
// radius.
int walk_union(Walk &w, const DDS_TypeCode *type, bool top)
{
    const std::size_t start = w.path.length;
    if (append(w, "._d") != 0) {
        DRT_FAIL("Failed to get discriminator for union field.\n");
        return 1;
    }
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    if (matches(w)) {
        const DDS_TypeCode *discriminator = DDS_TypeCode_discriminator_type(type, &ex);
        if (ex != DDS_NO_EXCEPTION_CODE || discriminator == nullptr) {
            DRT_FAIL("Failed to retrieve discriminator from DDS_TypeCode.\n");
            return 1;
        }
        DDS_TCKind kind = DDS_TK_NULL;
        if (dealias(discriminator, kind) != 0) {
            DRT_FAIL("Failed to de-alias type.\n");
            return 1;
        }
        Entry entry;
        // The discriminator has the fixed id 0 and the name _d, by which the writers recognise it.
        // It belongs to no branch and therefore gets no labels.
        const int result = entry.fill(w, 0, "_d", kind, nullptr) ? emit(w, entry) : 1;
        if (result != 0) {
            DRT_FAIL("Failed to get discriminator for union field.\n");
            return result;
        }
    }
    trim(w, start);
    // The dot for the branches is added here and not in walk_type, because the text of the
    // discriminator brings its own.
    if (!top && append(w, ".") != 0) return 1;
    const std::size_t branches_start = w.path.length;
    const DDS_UnsignedLong count = DDS_TypeCode_member_count(type, &ex);
    if (ex != DDS_NO_EXCEPTION_CODE) {
        DRT_FAIL("Failed to get type-code member count\n");
        return 1;
    }
    int failure = 0;
    // The first failure ends the loop, in contrast to walk_struct, which goes on with the next
    // member after a failed container.
    for (DDS_UnsignedLong i = 0; i < count && failure == 0; ++i) {
        trim(w, branches_start);
        const char *name = DDS_TypeCode_member_name(type, i, &ex);
        if (ex != DDS_NO_EXCEPTION_CODE || name == nullptr) {
            DRT_FAIL("Failed to get type-code member name\n");
            return 1;
        }
        if (append(w, name) != 0) return 1;
        const DDS_TypeCode *branch = nullptr;
        DDS_TCKind kind = DDS_TK_NULL;
        if (dealias_member_type(type, i, branch, kind) != 0) return 1;
        DDS_LongSeq labels;
        // Labels are collected anew for each branch and passed down to the fields below it,
        // replacing those of an outer union. From here to the finalize call an error is recorded
        // in failure and must not return directly, or the sequence would leak.
        DDS_LongSeq_initialize(&labels);
        const DDS_UnsignedLong label_count = DDS_TypeCode_member_label_count(type, i, &ex);
        // The sequence gets its full length first, so that the references taken in the loop point
        // at existing elements.
        if (ex == DDS_NO_EXCEPTION_CODE && DDS_LongSeq_ensure_length(&labels, static_cast<DDS_Long>(label_count),
                                                                     static_cast<DDS_Long>(label_count))) {
            for (DDS_UnsignedLong l = 0; l < label_count; ++l)
                *DDS_LongSeq_get_reference(&labels, static_cast<DDS_Long>(l)) = DDS_TypeCode_member_label(type, i, l, &ex);
        }
        if (is_leaf_kind(kind)) {
            if (matches(w)) {
                const int result = expand_field(w, type, &labels, name);
                if (result != 0) {
                    DRT_FAIL("Failed to expand field.\n");
                    failure = result;
                }
            }
        } else if (push(w, static_cast<DDS_DynamicDataMemberId>(i + 1)) != 0) {
            failure = 1;
        } else {
            // The branch was pushed as its index plus 1. set_field_value_internal subtracts that 1
            // again to look up the branch name.
            const int result = walk_type(w, branch, &labels, name);
            if (result != 0) {
                DRT_FAIL("Internal process to get field matching fields failed.\n");
                failure = result;
            }
            if (pop(w) != 0 && failure == 0) failure = 1;
        }
        DDS_LongSeq_finalize(&labels);
    }
    trim(w, start);
    return failure;
}

int walk_type(Walk &w, const DDS_TypeCode *type, const DDS_LongSeq *labels, const char *member_name)
{
    DDS_TCKind kind = DDS_TK_NULL;
    if (dealias(type, kind) != 0) {
        DRT_FAIL("Exception getting type-code kind\n");
        return 1;
    }
    const std::size_t start = w.path.length;
    // An empty path marks the type the walk was started with. Its members get no leading dot: x is
    // reported as x there, but as pos.x inside a member pos.
    const bool top = start == 0;
    int result = 0;
    switch (kind) {
    case DDS_TK_STRUCT:
    case DDS_TK_VALUE:
        if (!top && append(w, ".") != 0) return 1;
        result = walk_struct(w, type, labels);
        break;
    case DDS_TK_UNION: result = walk_union(w, type, top); break;
    case DDS_TK_SEQUENCE:
        result = expand_sequence(w, type, labels, member_name);
        if (result != 0) DRT_FAIL("Failed to process a sequence field.\n");
        break;
    case DDS_TK_ARRAY: {
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        const DDS_UnsignedLong dimensions = DDS_TypeCode_array_dimension_count(type, &ex);
        if (ex != DDS_NO_EXCEPTION_CODE) {
            DRT_FAIL("Failed to retrieve array length from DDS_TypeCode.\n");
            return 1;
        }
        uint32_t counter = 0;
        result = expand_array(w, type, labels, member_name, 0, dimensions, counter);
        if (result != 0) DRT_FAIL("Failed to process an array field.\n");
        break;
    }
    // Leaves are handled by the callers, which know the name and the id. A leaf kind passed in as
    // the top type therefore yields no entry and no error.
    default: break;
    }
    // Takes off the dot and anything a failed step left behind, so the caller finds the path as it
    // was.
    trim(w, start);
    return result;
}

// A collection is reported as one block only if its elements are char or octet and the caller has
// set the flag for that element kind and that collection kind.
bool compact(int flags, DDS_TCKind element, int char_flag, int octet_flag)
{
    return (element == DDS_TK_CHAR && (flags & char_flag) != 0) || (element == DDS_TK_OCTET && (flags & octet_flag) != 0);
}

// An element of a collection that is itself walked into: structure, union, sequence or array.
int walk_element(Walk &w, const DDS_TypeCode *element, DDS_TCKind kind, const DDS_LongSeq *labels, const char *name,
                 DDS_DynamicDataMemberId id)
{
    // An element of any other kind is passed over without an entry and without an error.
    if (!is_aggregate_kind(kind) && kind != DDS_TK_SEQUENCE && kind != DDS_TK_ARRAY) return 0;
    if (push(w, id) != 0) return 1;
    int result = 0;
    if (kind == DDS_TK_SEQUENCE) {
        result = expand_sequence(w, element, labels, name);
        if (result != 0) DRT_FAIL("Failed to process a sequence field.\n");
    } else if (kind == DDS_TK_ARRAY) {
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        const DDS_UnsignedLong dimensions = DDS_TypeCode_array_dimension_count(element, &ex);
        uint32_t counter = 0;
        if (ex != DDS_NO_EXCEPTION_CODE) {
            DRT_FAIL("Failed to retrieve length from DDS_TypeCode.\n");
            result = 1;
        } else {
            result = expand_array(w, element, labels, name, 0, dimensions, counter);
            if (result != 0) DRT_FAIL("Failed to process an array field.\n");
        }
    } else {
        result = walk_type(w, element, labels, name);
        if (result != 0) DRT_FAIL("Internal process to get field matching fields failed.\n");
    }
    // The parent id comes off after a failure as well; an error from the descent is kept in
    // preference to one from the pop.
    if (pop(w) != 0 && result == 0) result = 1;
    return result;
}

// Handles one dimension per call and recurses with the same type for the next one, so only the
// innermost dimension reports or enters elements. The counter is shared by all these calls and has
// to start at 0 for each array.
int expand_array(Walk &w, const DDS_TypeCode *type, const DDS_LongSeq *labels, const char *member_name,
                 uint32_t dimension, uint32_t dimensions, uint32_t &counter)
{
    DDS_TCKind kind = DDS_TK_NULL;
    const DDS_TypeCode *element = nullptr;
    DDS_TCKind element_kind = DDS_TK_NULL;
    if (dealias(type, kind) != 0 || dealias_content(type, element, element_kind) != 0) {
        DRT_FAIL("Failed to de-alias type.\n");
        return 1;
    }
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    const DDS_UnsignedLong length = DDS_TypeCode_array_dimension(type, dimension, &ex);
    if (ex != DDS_NO_EXCEPTION_CODE) {
        DRT_FAIL("Failed to get array dimension from type-code\n");
        return 1;
    }
    // This test comes before any recursion, so a compact array gives one entry covering all its
    // dimensions and its indices never appear in the path.
    if (compact(w.flags, element_kind, DRT_COMPACT_CHAR_ARRAY, DRT_COMPACT_OCTET_ARRAY)) {
        if (!matches(w)) return 0;
        uint64_t total = 1;
        for (DDS_UnsignedLong d = 0; d < dimensions; ++d) {
            const DDS_UnsignedLong n = DDS_TypeCode_array_dimension(type, d, &ex);
            if (ex != DDS_NO_EXCEPTION_CODE) {
                DRT_FAIL("Failed to get array dimension from type-code\n");
                return 1;
            }
            // Both factors are at most UINT32_MAX, so the product fits into 64 bits and can be
            // clamped afterwards. A 2 by 3 array gives 6.
            total = total * n > UINT32_MAX ? UINT32_MAX : total * n;
        }
        Entry entry;
        if (!entry.fill(w, 1, member_name, DDS_TK_ARRAY, labels)) return 1;
        entry.info.element_count = static_cast<uint32_t>(total);
        entry.info.element_kind = element_kind;
        entry.info.is_blob = DDS_BOOLEAN_TRUE;
        return emit(w, entry);
    }
    const std::size_t start = w.path.length;
    int failure = 0;
    for (DDS_UnsignedLong i = 0; i < length; ++i) {
        char name[DRT_ELEMENT_NAME_CAPACITY];
        if (element_step(w, start, i, member_name, name, "Failed to generate array field name") != 0) return 1;
        if (dimension + 1 < dimensions) {
            const int result = expand_array(w, type, labels, name, dimension + 1, dimensions, counter);
            if (result != 0) {
                DRT_FAIL("Internal process to get field matching fields failed.\n");
                return result;
            }
            continue;
        }
        // Ids run through the array with the last index fastest, starting at 1: in a 2 by 3 array,
        // [1][0] comes after the three elements of row 0 and gets 4. The counter also advances for
        // elements the pattern rejects, so an id does not depend on the pattern.
        ++counter;
        if (is_leaf_kind(element_kind)) {
            if (!matches(w)) continue;
            Entry entry;
            if (!entry.fill(w, static_cast<DDS_DynamicDataMemberId>(counter), name, element_kind, labels)) return 1;
            const int result = emit(w, entry);
            // A failing callback does not end the innermost dimension: its remaining elements are
            // still offered and the first error is returned afterwards.
            if (result != 0 && failure == 0) failure = result;
            // Past the entry limit every further call would fail and log again, so the loop ends
            // here.
            if (w.entries > DRT_MAX_ENTRIES) return failure;
            continue;
        }
        const int result = walk_element(w, element, element_kind, labels, is_aggregate_kind(element_kind) ? "" : name,
                                        static_cast<DDS_DynamicDataMemberId>(counter));
        if (result != 0) return result;
    }
    trim(w, start);
    return failure;
}

int expand_sequence(Walk &w, const DDS_TypeCode *type, const DDS_LongSeq *labels, const char *member_name)
{
    DDS_TCKind kind = DDS_TK_NULL;
    if (dealias(type, kind) != 0) {
        DRT_FAIL("Failed to de-alias type.\n");
        return 1;
    }
    DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
    const DDS_UnsignedLong bound = DDS_TypeCode_length(type, &ex);
    if (ex != DDS_NO_EXCEPTION_CODE) {
        DRT_FAIL("Failed to retrieve length from DDS_TypeCode.\n");
        return 1;
    }
    const DDS_TypeCode *element = nullptr;
    DDS_TCKind element_kind = DDS_TK_NULL;
    if (dealias_content(type, element, element_kind) != 0) {
        DRT_FAIL("Failed to de-alias type.\n");
        return 1;
    }
    const std::size_t start = w.path.length;
    // The length entry is selected by the sequence's own path, before .length is appended: the
    // pattern data lets data.length through, whereas a pattern naming data.length itself does not
    // match here.
    if (matches(w)) {
        if (append(w, ".length") != 0) return 1;
        Entry entry;
        if (!entry.fill(w, 1, "length", DDS_TK_ULONG, labels)) return 1;
        // The count is the bound declared in the type, not the number of elements in a sample.
        // Together with the element kind it describes the sequence to the callback.
        entry.info.element_count = bound;
        entry.info.element_kind = element_kind;
        entry.info.in_sequence = DDS_BOOLEAN_TRUE;
        const int result = emit(w, entry);
        if (result != 0) return result;
        // The suffix has to go before the test for a compact sequence, which again looks at the
        // sequence's own path.
        trim(w, start);
    }
    if (compact(w.flags, element_kind, DRT_COMPACT_CHAR_SEQUENCE, DRT_COMPACT_OCTET_SEQUENCE)) {
        if (!matches(w)) return 0;
        Entry entry;
        // A compact sequence yields this entry besides the one for its length. Id 1 belongs to the
        // length, so the contents start at id 2.
        if (!entry.fill(w, 2, member_name, DDS_TK_SEQUENCE, labels)) return 1;
        entry.info.element_count = bound;
        entry.info.element_kind = element_kind;
        entry.info.in_sequence = DDS_BOOLEAN_TRUE;
        entry.info.is_blob = DDS_BOOLEAN_TRUE;
        return emit(w, entry);
    }
    // An unbounded sequence is expanded only as far as the caller has room for.
    const uint32_t count = bound >= DDS_TYPECODE_BOUND_UNLIMITED && bound > w.unbounded_elements ? w.unbounded_elements
                                                                                                 : bound;
    // A bounded sequence is expanded to its full bound even if the caller's figure is smaller:
    // with 4 given for unbounded sequences, a bound of 10 still yields ten elements and an
    // unlimited one yields four.
    for (uint32_t i = 0; i < count; ++i) {
        char name[DRT_ELEMENT_NAME_CAPACITY];
        if (element_step(w, start, i, member_name, name, "Failed to generate sequence element name") != 0) return 1;
        if (is_leaf_kind(element_kind)) {
            if (!matches(w)) continue;
            Entry entry;
            // Id 1 is taken by the length, so element 0 gets 2, element 1 gets 3 and so on. The
            // in_sequence flag set below tells set_data_value to subtract 1 again.
            if (!entry.fill(w, static_cast<DDS_DynamicDataMemberId>(i + 2), name, element_kind, labels)) return 1;
            entry.info.in_sequence = DDS_BOOLEAN_TRUE;
            const int result = emit(w, entry);
            // A failing callback ends the sequence at once, in contrast to an array of leaves.
            if (result != 0) return result;
            continue;
        }
        // Parent ids are used for binding as they are, hence i + 1 here, without the shift for the
        // length. Structures and unions inside a sequence do not inherit the labels of an
        // enclosing union branch; nested arrays and sequences do.
        const int result = walk_element(w, element, element_kind, is_aggregate_kind(element_kind) ? nullptr : labels,
                                        name, static_cast<DDS_DynamicDataMemberId>(i + 1));
        if (result != 0) return result;
    }
    trim(w, start);
    return 0;
}

}  // namespace

// Returns 0 when the whole type has been walked, otherwise 1 or the nonzero value of a failing
// callback. Entries already handed out before a failure are not taken back, so the caller must be
// ready for a partial list.
int DRT_DynamicType_get_matching_fields_v3(const DDS_TypeCode *type, const char *pattern,
                                           DRT_MatchingFieldCallback callback, int compact_flags, void *user_data,
                                           uint32_t unbounded_elements)
{
    if (type == nullptr) {
        DRT_PRECONDITION("NULL type-code");
        return 1;
    }
    if (callback == nullptr) {
        DRT_PRECONDITION("NULL callback");
        return 1;
    }
    char buffer[DRT_PATH_CAPACITY] = {};
    Walk w{pattern, callback, compact_flags, user_data, unbounded_elements, 0, 0, {}, {0, 0, nullptr}};
    // The path in the aggregate above starts without a buffer; it has to be attached before the
    // walk, which measures and compares the path from its first step.
    DRT_StringBuilder_initialize(&w.path, buffer, sizeof buffer);
    const int result = walk_type(w, type, nullptr, "");
    // The walk state has no destructor, so the id stack is released here on success and failure
    // alike.
    DRT_DynamicTypeMemberIdCollection_finalize(&w.ids);
    return result;
}

// Adds up the members of a type and of its chain of bases: 2 own and 3 inherited members give 5. A
// failure shows in ex while the result is 0, so a caller who must tell it from an empty type has
// to look at ex.
uint32_t DRT_DynamicType_total_member_count(const DDS_TypeCode *type, DDS_ExceptionCode_t *ex)
{
    DDS_ExceptionCode_t local = DDS_NO_EXCEPTION_CODE;
    // Callers may pass null if they do not need the code; the local variable then takes its place
    // in the calls below.
    if (ex == nullptr) ex = &local;
    *ex = DDS_NO_EXCEPTION_CODE;
    uint32_t total = 0;
    // The limit ends a chain of bases that leads back to itself. Levels beyond 64 are not counted.
    for (int depth = 0; type != nullptr && depth < 64; ++depth) {
        DDS_TCKind kind = DDS_TK_NULL;
        if (dealias(type, kind) != 0) {
            DRT_FAIL("Failed to get type-code kind\n");
            *ex = DDS_BAD_TYPECODE_SYSTEM_EXCEPTION_CODE;
            return 0;
        }
        // A base of this kind marks the end of the chain, as in base_member_count.
        if (kind == DDS_TK_NULL) return total;
        const DDS_UnsignedLong own = DDS_TypeCode_member_count(type, ex);
        if (*ex != DDS_NO_EXCEPTION_CODE) {
            DRT_FAIL("Failed to get type-code member count\n");
            return 0;
        }
        total += own;
        if (kind != DDS_TK_VALUE) return total;
        type = DDS_TypeCode_concrete_base_type(type, ex);
        if (*ex != DDS_NO_EXCEPTION_CODE) {
            DRT_FAIL("Failed to get type-code content kind\n");
            return 0;
        }
    }
    return total;
}

// ---- writing ----

namespace {

// Frees a scratch dynamic data on every path.
struct Scratch {
    Scratch()
    {
        const DDS_DynamicDataProperty_t property = {0, 1073741824, 1024, DDS_BOOLEAN_TRUE, 1, DDS_BOOLEAN_FALSE};
        // No type is given here; the object serves as the target of a bind and is then asked for
        // the kind of the member it was bound to. The pointer may be null after a failed
        // allocation, which the user of the struct has to test.
        data = DDS_DynamicData_new(nullptr, &property);
    }
    ~Scratch() { DDS_DynamicData_delete(data); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    DDS_DynamicData *data;
};

// The scalar setters shared by the member writer (by id) and the union writer (by name); 2 for a
// kind without one.
int set_scalar(DDS_DynamicData *data, const char *name, DDS_DynamicDataMemberId id, const DRT_DynamicDataValue &v,
               DDS_ReturnCode_t &rc)
{
    // The return value only says whether the kind has a setter; the outcome of the call itself is
    // in rc, which is left untouched for an unsupported kind. Callers have to look at both.
    switch (v.kind) {
    case DDS_TK_SHORT: rc = DDS_DynamicData_set_short(data, name, id, v.value.short_value); return 0;
    case DDS_TK_LONG:
    case DDS_TK_ENUM: rc = DDS_DynamicData_set_long(data, name, id, v.value.long_value); return 0;
    case DDS_TK_USHORT:
        // Signed and unsigned kinds share one field of the value union, and the cast recovers the
        // unsigned number: 65535 held as -1 in the short becomes 65535 again.
        rc = DDS_DynamicData_set_ushort(data, name, id, static_cast<DDS_UnsignedShort>(v.value.short_value));
        return 0;
    case DDS_TK_ULONG:
        rc = DDS_DynamicData_set_ulong(data, name, id, static_cast<DDS_UnsignedLong>(v.value.long_value));
        return 0;
    case DDS_TK_FLOAT: rc = DDS_DynamicData_set_float(data, name, id, v.value.float_value); return 0;
    case DDS_TK_DOUBLE: rc = DDS_DynamicData_set_double(data, name, id, v.value.double_value); return 0;
    case DDS_TK_BOOLEAN: rc = DDS_DynamicData_set_boolean(data, name, id, v.value.octet_value); return 0;
    case DDS_TK_CHAR: rc = DDS_DynamicData_set_char(data, name, id, static_cast<DDS_Char>(v.value.octet_value)); return 0;
    case DDS_TK_OCTET: rc = DDS_DynamicData_set_octet(data, name, id, v.value.octet_value); return 0;
    case DDS_TK_STRING: rc = DDS_DynamicData_set_string(data, name, id, v.value.string_value); return 0;
    case DDS_TK_LONGLONG: rc = DDS_DynamicData_set_longlong(data, name, id, v.value.longlong_value); return 0;
    case DDS_TK_ULONGLONG:
        rc = DDS_DynamicData_set_ulonglong(data, name, id, static_cast<DDS_UnsignedLongLong>(v.value.longlong_value));
        return 0;
    case DDS_TK_LONGDOUBLE: rc = DDS_DynamicData_set_longdouble(data, name, id, v.value.longdouble_value); return 0;
    case DDS_TK_WCHAR:
        // The step through uint16_t prevents sign extension if the target type is wider: a short
        // of -1 becomes 65535 and not a negative or very large value.
        rc = DDS_DynamicData_set_wchar(data, name, id, static_cast<DDS_Wchar>(static_cast<uint16_t>(v.value.short_value)));
        return 0;
    case DDS_TK_WSTRING: rc = DDS_DynamicData_set_wstring(data, name, id, v.value.wstring_value); return 0;
    case DDS_TK_INT8: rc = DDS_DynamicData_set_int8(data, name, id, static_cast<DDS_Int8>(v.value.octet_value)); return 0;
    case DDS_TK_UINT8: rc = DDS_DynamicData_set_uint8(data, name, id, v.value.octet_value); return 0;
    default: return 2;
    }
}

// Elements 1..n of the bound collection, one by one; the first failing set stops.
DDS_ReturnCode_t set_elements(DDS_DynamicData *data, DDS_TCKind element_kind, const unsigned char *bytes, uint32_t n)
{
    // With n equal to 0 the bytes are not touched, so the null pointer passed for a missing
    // sequence is acceptable. Elements set before a failure stay written.
    for (uint32_t i = 0; i < n; ++i) {
        const auto id = static_cast<DDS_DynamicDataMemberId>(i + 1);
        const DDS_ReturnCode_t rc = element_kind == DDS_TK_CHAR
                                            ? DDS_DynamicData_set_char(data, nullptr, id, static_cast<DDS_Char>(bytes[i]))
                                            : DDS_DynamicData_set_octet(data, nullptr, id, bytes[i]);
        if (rc != DDS_RETCODE_OK) return rc;
    }
    return DDS_RETCODE_OK;
}

uint32_t array_elements(const DRT_DynamicDataValue &v, const DRT_DynamicTypeMemberInfo &info)
{
    // Takes the smaller of what the value holds and what the type allows: 10 bytes for an array of
    // 6 write 6, and 4 bytes write 4, leaving the other elements as they are.
    return v.array_length < info.element_count ? v.array_length : info.element_count;
}

int set_data_value(DDS_DynamicData *data, const DRT_DynamicDataValue &v, const DRT_DynamicTypeMemberInfo &info)
{
    // Undoes the shift of expand_sequence, where id 1 is the length: element 0 was listed as 2 and
    // is written as member 1. Other fields keep their id.
    const DDS_DynamicDataMemberId id = info.in_sequence ? info.member_id - 1 : info.member_id;
    DDS_ReturnCode_t rc = DDS_RETCODE_OK;
    // Whole collections reach this point from compact entries. The data is then bound to the
    // collection itself, so the elements are written from 1 up and the id computed above is not
    // used.
    if (v.kind == DDS_TK_SEQUENCE || v.kind == DDS_TK_ARRAY) {
        if (info.element_kind != DDS_TK_CHAR && info.element_kind != DDS_TK_OCTET) {
            DRT_FAIL("Internal process to set data value to DDS_DynamicData instance.\n");
            return 1;
        }
        if (v.kind == DDS_TK_SEQUENCE) {
            const auto *seq = static_cast<const DDS_OctetSeq *>(v.value.sequence_value);
            // A null sequence pointer is treated as an empty sequence: nothing is written and the
            // result is success.
            rc = set_elements(data, info.element_kind, seq ? seq->_contiguous_buffer : nullptr, seq ? seq->_length : 0);
        } else {
            rc = set_elements(data, info.element_kind, v.value.array_value, array_elements(v, info));
        }
    } else if (set_scalar(data, nullptr, id, v, rc) != 0) {
        DRT_FAIL("Kind is not supported.\n");
        return 2;
    }
    if (rc != DDS_RETCODE_OK) {
        DRT_FAIL("Internal process to set data value to DDS_DynamicData instance.\n");
        return rc;
    }
    return 0;
}

int set_data_value_union(DDS_DynamicData *data, const DRT_DynamicDataValue &v, const DRT_DynamicTypeMemberInfo &info)
{
    // The discriminator is not written from its own entry; the call reports success without
    // touching the sample.
    if (info.member_name != nullptr && strcmp(info.member_name, "_d") == 0) return 0;
    if (DDS_DynamicData_get_type_kind(data) != DDS_TK_UNION) return 2;
    const char *name = info.member_name;
    DDS_ReturnCode_t rc = DDS_RETCODE_OK;
    // Branches are addressed by name with id 0, and a collection is set by one call for the whole
    // of it, not element by element as in set_data_value.
    if (v.kind == DDS_TK_SEQUENCE) {
        switch (info.element_kind) {
        case DDS_TK_CHAR: rc = DDS_DynamicData_set_char_seq(data, name, 0, static_cast<const DDS_CharSeq *>(v.value.sequence_value)); break;
        case DDS_TK_OCTET: rc = DDS_DynamicData_set_octet_seq(data, name, 0, static_cast<const DDS_OctetSeq *>(v.value.sequence_value)); break;
        case DDS_TK_INT8: rc = DDS_DynamicData_set_int8_seq(data, name, 0, static_cast<const DDS_Int8Seq *>(v.value.sequence_value)); break;
        case DDS_TK_UINT8: rc = DDS_DynamicData_set_uint8_seq(data, name, 0, static_cast<const DDS_UInt8Seq *>(v.value.sequence_value)); break;
        default: DRT_FAIL("Error adding data to sample.\n"); return 1;
        }
    } else if (v.kind == DDS_TK_ARRAY) {
        // Gives the element count passed to the array setters, limited in the same way as for
        // arrays outside a union.
        const uint32_t n = array_elements(v, info);
        const unsigned char *bytes = v.value.array_value;
        switch (info.element_kind) {
        case DDS_TK_CHAR: rc = DDS_DynamicData_set_char_array(data, name, 0, n, reinterpret_cast<const DDS_Char *>(bytes)); break;
        case DDS_TK_OCTET: rc = DDS_DynamicData_set_octet_array(data, name, 0, n, bytes); break;
        case DDS_TK_INT8: rc = DDS_DynamicData_set_int8_array(data, name, 0, n, reinterpret_cast<const DDS_Int8 *>(bytes)); break;
        case DDS_TK_UINT8: rc = DDS_DynamicData_set_uint8_array(data, name, 0, n, bytes); break;
        default: DRT_FAIL("Error adding data to sample.\n"); return 1;
        }
    } else if (set_scalar(data, name, 0, v, rc) != 0) {
        DRT_FAIL("Kind of member %s is not supported.\n", name ? name : "");
        return 2;
    }
    if (rc != DDS_RETCODE_OK) {
        DRT_FAIL("Error adding data to sample.\n");
        return rc;
    }
    return 0;
}

int set_container_value(DDS_DynamicData *data, const DRT_DynamicDataValue &v, const DRT_DynamicTypeMemberInfo &info)
{
    // The choice depends on the container that data is bound to at this moment, not on the record:
    // branches of a union are set by name, other members by id.
    return DDS_DynamicData_get_type_kind(data) == DDS_TK_UNION ? set_data_value_union(data, v, info)
                                                                : set_data_value(data, v, info);
}

// Goes one parent deeper per call. With parent ids 3 and 1, depth 0 binds member 3 of the sample,
// depth 1 binds member 1 inside it, and depth 2 equals the count and writes the field; the levels
// are then unbound in reverse order.
int set_field_value_internal(const DRT_DynamicDataValue &v, DDS_DynamicData *data, const DRT_DynamicTypeMemberInfo &info,
                             uint32_t depth)
{
    if (depth == info.parents_id._count) return set_container_value(data, v, info);
    const DDS_DynamicDataMemberId id = info.parents_id._buffer[depth];
    // Each level needs its own object, because the outer ones stay bound while the inner one is in
    // use.
    Scratch member;
    if (member.data == nullptr) {
        DRT_FAIL("Failed to allocate DDS_DynamicData instance.\n");
        return 1;
    }
    DDS_ReturnCode_t rc = DDS_RETCODE_OK;
    if (DDS_DynamicData_get_type_kind(data) == DDS_TK_UNION) {
        DDS_ExceptionCode_t ex = DDS_NO_EXCEPTION_CODE;
        // A parent id inside a union is the branch index plus 1, as pushed by walk_union, so id 2
        // names the branch at index 1. An id below 1 has no branch and ends in the error below.
        const char *branch = id >= 1 ? DDS_TypeCode_member_name(DDS_DynamicData_get_type(data),
                                                                static_cast<DDS_UnsignedLong>(id - 1), &ex)
                                     : nullptr;
        if (branch == nullptr || ex != DDS_NO_EXCEPTION_CODE) {
            DRT_FAIL("Failed to retrieve member name from DDS_TypeCode.\n");
            return 1;
        }
        rc = DDS_DynamicData_bind_complex_member(data, member.data, branch, 0);
    } else {
        rc = DDS_DynamicData_bind_complex_member(data, member.data, nullptr, id);
    }
    if (rc != DDS_RETCODE_OK) {
        DRT_FAIL("Failed to bind complex member.\n");
        return rc;
    }
    int result = 0;
    // For the discriminator of the union just bound there is nothing to write, so the descent is
    // left out. The last-parent test matters, because a union further up the chain still has to be
    // passed through.
    const bool discriminator = info.member_name != nullptr && strcmp(info.member_name, "_d") == 0;
    if (!(discriminator && DDS_DynamicData_get_type_kind(member.data) == DDS_TK_UNION &&
          depth + 1 == info.parents_id._count)) {
        result = set_field_value_internal(v, member.data, info, depth + 1);
        if (result != 0) DRT_FAIL("Internal process to set field value failed.\n");
    }
    // Unbinding also follows a failed write, so that the container is not left with a bound
    // member, and it has to happen before the scratch object is deleted on return.
    rc = DDS_DynamicData_unbind_complex_member(data, member.data);
    if (rc != DDS_RETCODE_OK) {
        DRT_FAIL("Failed to unbind complex member.\n");
        // The error from the write comes first; the unbind result counts only if the write
        // succeeded.
        if (result == 0) result = rc;
    }
    return result;
}

}  // namespace

// Writes one value at the place described by a record from the walk. Returns 0 on success and also
// where there is deliberately nothing to write; other values are 1, 2 for an unsupported kind, or
// the return code of the failing DDS call.
int DRT_DynamicData_set_field_value(DDS_DynamicData *sample, const DRT_DynamicDataValue *value,
                                    const DRT_DynamicTypeMemberInfo *info)
{
    if (sample == nullptr || value == nullptr || info == nullptr) {
        DRT_PRECONDITION("self == NULL");
        return 1;
    }
    // A value of this kind stands for no data, so the field keeps what the sample already holds.
    if (value->kind == DDS_TK_NULL) return 0;
    // A sequence's length is never written: the sequence grows with the elements written. A
    // compact sequence whose own name is "length" is not a length entry.
    if (info->in_sequence && !info->is_blob && info->member_name != nullptr && strcmp(info->member_name, "length") == 0)
        return 0;
    // Without parents the field is a direct member of the sample, so no scratch object and no
    // binding are needed.
    if (info->parents_id._count == 0) {
        const int result = set_container_value(sample, *value, *info);
        if (result != 0)
            DRT_FAIL(DDS_DynamicData_get_type_kind(sample) == DDS_TK_UNION ? "Failed to set value for member of type union.\n"
                                                                           : "Failed to set a value in a field.\n");
        return result;
    }
    const int result = set_field_value_internal(*value, sample, *info, 0);
    if (result != 0) DRT_FAIL("Internal process to set field value failed.\n");
    return result;
}

}  // namespace qel::recording::legacy
