/* Support functions of the generated procedural C type support. */
#include "qelgen_support.h"

#include <malloc.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vesk/core/heap.h"
#include "vesk/core/log.h"
#include "vesk/types/print.h"

/* Failures of generated type support are logged by the middleware's logger under their own
 * module, at error level. */
QEL_LOG_MODULE_DEFINE(QELGen_g_logModule, "TYPESUPPORT", 0x1F0000u, QEL_LOG_SERVICE_KIND_MIDDLEWARE)

static const QELLogMessageTemplate QELGen_g_failureTemplate = {0x1F0001u, "%s"};

/* The message is formatted here first and then handed to the logger as the argument of a plain
   "%s" template, so a percent sign inside the finished text is not interpreted a second time. */
void QELGen_log_failure(const char *file, int line, const char *func, const char *fmt, ...)
{
    /* Tested before any formatting, so a disabled error level costs only this check. */
    if (!QELLogModule_isEnabled(&QELGen_g_logModule, QEL_LOG_BIT_EXCEPTION, 0x1u)) return;
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    /* A longer message is cut to 511 characters plus the terminator; it never runs past the
       buffer. */
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    QELLogModule_print(&QELGen_g_logModule, QEL_LOG_BIT_EXCEPTION, file, line, func, &QELGen_g_failureTemplate, msg);
}

DDS_Boolean QELGen_string_initialize(char **member, size_t bound, DDS_Boolean allocate_memory, const char *what)
{
    if (!allocate_memory) {
        /* Only the first byte changes: the buffer stays with the member, and a later copy can use
           its room again. */
        if (*member) (*member)[0] = '\0';
        return DDS_BOOLEAN_TRUE;
    }
    *member = DDS_String_alloc(bound);
    if (!*member) {
        QELGEN_FAIL("out of memory for string %s (%zu characters)", what, bound);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean QELGen_bounded_string_copy(char **member, const char *src, size_t bound, const char *what)
{
    /* A null source counts as length 0, so it passes every bound and leaves the member empty. */
    if (!src) src = "";
    size_t len = strlen(src);
    /* The terminator is not counted. With bound 5, "hello" passes and takes 6 bytes, while a
       6-character string fails before the member is touched. */
    if (len > bound) {
        QELGEN_FAIL("string %s too long: %zu characters, at most %zu", what, len, bound);
        return DDS_BOOLEAN_FALSE;
    }
    /* The member may come from elsewhere than initialisation (deserialisation, a caller's string)
     * with less room than its bound: it is given room for the bound before the copy. */
    if (!*member || malloc_usable_size(*member) < bound + 1) {
        /* Allocated before the old string is released, so that running out of memory leaves the
           member as it was. */
        char *room = DDS_String_alloc(bound);
        if (!room) {
            QELGEN_FAIL("out of memory for string %s (%zu characters)", what, bound);
            return DDS_BOOLEAN_FALSE;
        }
        /* Copied before the free below, because src may point into the string being replaced. */
        memcpy(room, src, len + 1);
        DDS_String_free(*member);
        *member = room;
        return DDS_BOOLEAN_TRUE;
    }
    /* The source may be the member itself or a part of it, so the copy has to allow overlap. */
    memmove(*member, src, len + 1);
    return DDS_BOOLEAN_TRUE;
}

DDS_Boolean QELGen_string_copy(char **member, const char *src, const char *what)
{
    if (!src) src = "";
    /* Assigning a member to itself ends here, before memcpy could be given identical ranges. */
    if (*member == src) return DDS_BOOLEAN_TRUE;
    size_t len = strlen(src);
    /* The current length serves as a lower limit of the room. A member "abcdef" takes "xyz" in
       place; after that its length is 3, so "abcd" goes through the replacement below even though
       the old buffer could hold it. */
    if (*member && strlen(*member) >= len) {
        memcpy(*member, src, len + 1);
        return DDS_BOOLEAN_TRUE;
    }
    if (!DDS_String_replace(member, src)) {
        QELGEN_FAIL("out of memory for string %s (%zu characters)", what, len);
        return DDS_BOOLEAN_FALSE;
    }
    return DDS_BOOLEAN_TRUE;
}

/* The pointer is cleared after the free, so the member does not dangle and a later copy sees it as
   having no string. */
void QELGen_string_finalize(char **member)
{
    DDS_String_free(*member);
    *member = NULL;
}

void *QELGen_alloc(size_t size, const char *tag)
{
    void *p = NULL;
    if (!QELOsapiHeap_reallocateMemoryInternal(&p, size, -1, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE,
                                               "QELOsapiHeap_allocateStructure", tag)) {
        QELGEN_FAIL("out of memory for %s (%zu bytes)", tag, size);
        return NULL;
    }
    return p;
}

/* Counterpart of QELGen_alloc; string members are released through QELGen_string_finalize instead. */
void QELGen_free(void *p) { QELOsapiHeap_freeMemoryInternal(p, "QELOsapiHeap_freeStructure"); }

DDS_Boolean QELGen_host_is_big_endian(void)
{
    const unsigned int one = 1;
    /* Looks at the lowest-addressed byte of the value 1: little-endian stores 01 00 00 00 and
       gives false, big-endian stores 00 00 00 01 and gives true. */
    return *(const unsigned char *)&one == 0 ? DDS_BOOLEAN_TRUE : DDS_BOOLEAN_FALSE;
}

/* Printing goes through the middleware's print functions, so that every sample of the process
 * prints alike. */
void QELGen_print_indent(unsigned int level) { QELCdrType_printIndent((DDS_Long)level); }

/* Without a name the line is still ended, so nested values start on a line of their own. */
void QELGen_print_header(const char *name, unsigned int level)
{
    QELCdrType_printIndent((DDS_Long)level);
    if (name)
        printf("%s:\n", name);
    else
        printf("\n");
}

/* Uses the string printer with a null value, whatever type the missing member has. */
void QELGen_print_null(const char *name, unsigned int level) { QELCdrType_printString(NULL, name, (DDS_Long)level); }

void QELGen_print_long_long(const char *name, long long value, unsigned int level)
{
    const DDS_LongLong v = (DDS_LongLong)value;
    QELCdrType_printLongLong(&v, name, (DDS_Long)level);
}

void QELGen_print_unsigned_long_long(const char *name, unsigned long long value, unsigned int level)
{
    const DDS_UnsignedLongLong v = (DDS_UnsignedLongLong)value;
    QELCdrType_printUnsignedLongLong(&v, name, (DDS_Long)level);
}

void QELGen_print_double(const char *name, double value, unsigned int level)
{
    const DDS_Double v = value;
    QELCdrType_printDouble(&v, name, (DDS_Long)level);
}

void QELGen_print_string(const char *name, const char *value, unsigned int level)
{
    QELCdrType_printString(value, name, (DDS_Long)level);
}

void QELGen_print_enum(const char *name, const char *type_name, const void *value, unsigned int level)
{
    /* Read as the 32-bit integer it is stored as: a received value may lie outside the
     * enumeration. */
    DDS_Enum v;
    /* Copying the bytes needs no particular alignment or type of the pointer, but sizeof(DDS_Enum)
       bytes must be readable there. */
    memcpy(&v, value, sizeof v);
    QELCdrType_printEnum(&v, type_name, name, (DDS_Long)level);
}

void QELGen_print_octets(const char *name, const DDS_Octet *values, size_t count, unsigned int level)
{
    /* The count is narrowed to DDS_UnsignedLong, so it must fit that type. */
    QELCdrType_printOctetArray(values, (DDS_UnsignedLong)count, name, (DDS_Long)level);
}
