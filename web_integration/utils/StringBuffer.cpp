/*
 * Formats printf-style text through the middleware's save context, in a second pass after growing
 * the buffer when the first did not fit.
 */
#include "utils/StringBuffer.hpp"

#include <cstdarg>

#include "vesk/xml/xmlutils.h"

namespace qel::tamsel {

namespace {

// One formatting pass into the buffer; the length of the whole output.
std::size_t format_into(GenericStringBuffer<1000> &buffer, const char *format, va_list args)
{
    QELXMLSaveContext context = QELXMLSaveContext_INITIALIZER;
    context.buffer = buffer.data();
    context.capacity = static_cast<DDS_UnsignedLong>(buffer.capacity());
    QELXMLSaveContext_initialize(&context);
    QELXMLSaveContext_freeform_v(&context, format, args);
    if (context.error || static_cast<DDS_Long>(context.length) == -1) {
        throw Exception(INVALID_INPUT, "Error formatting string", "StringBuffer_save_freeform");
    }
    return context.length;
}

} // namespace

std::size_t StringBuffer_save_freeform(GenericStringBuffer<1000> &buffer, const char *format, ...)
{
    // The context holds its capacity in 32 bits, so a larger one is refused instead of being cut
    // by the cast.
    if (buffer.capacity() > 4294967295u) {
        throw Exception(INVALID_INPUT, "Error allocating string", "StringBuffer_save_freeform");
    }
    va_list args;
    va_start(args, format);
    va_list again;
    // The first pass uses up args; the second needs its own copy.
    va_copy(again, args);
    std::size_t length = 0;
    try {
        length = format_into(buffer, format, args);
        // The length leaves out the terminator: 999 characters fit the inline 1000 bytes, 1000
        // grow the buffer to 1001.
        if (length + 1 > buffer.capacity()) {
            buffer.ensure_capacity(length + 1);
            length = format_into(buffer, format, again);
        }
    } catch (...) {
        va_end(again);
        va_end(args);
        throw;
    }
    va_end(again);
    va_end(args);
    return length;
}

} // namespace qel::tamsel
