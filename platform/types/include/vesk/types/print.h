/* Printing samples as JSON, XML or text, and building samples from JSON. One printer serves every
 * user (websocket messages, JSON recordings, the web service's samples, log dumps).
 *
 * JSON form: an object per structure with the IDL member names; sequences and arrays as arrays;
 * enumerations as their enumerator names (numbers with enum_as_int); unions as an object with
 * "discriminator" and the selected branch; absent optional members omitted; booleans true/false;
 * char and wide strings as UTF-8 strings; octets and integers as numbers; float and double with
 * enough digits to read back the same value; long double as a 32-digit hexadecimal string.
 * XML form: one element per member named after it (sequence and array elements as <item>),
 * enumerations as names, strings escaped; the root element is the type's name with "::" replaced
 * by "_". Text form: one "name: value" line per member, nested members indented.
 * With include_root_elements off the JSON object braces (XML root element) are left out.
 *
 * Output buffers: a null buffer asks for the size; *length receives the size needed including the
 * terminating NUL; a buffer smaller than that gives DDS_RETCODE_OUT_OF_RESOURCES. */
#ifndef VESK_TYPES_PRINT_H
#define VESK_TYPES_PRINT_H

#include "vesk/core/basic_types.h"
#include "vesk/types/dynamicdata.h"

VESK_EXTERN_C_BEGIN

typedef enum DDS_PrintFormatKind {
    DDS_DEFAULT_PRINT_FORMAT = 0, /* text */
    DDS_XML_PRINT_FORMAT = 1,
    DDS_JSON_PRINT_FORMAT = 2
} DDS_PrintFormatKind;

typedef struct DDS_PrintFormatProperty {
    DDS_PrintFormatKind kind;
    DDS_Boolean pretty_print;
    DDS_Boolean enum_as_int;
    DDS_Boolean include_root_elements;
} DDS_PrintFormatProperty;

#define DDS_PrintFormatProperty_INITIALIZER {DDS_DEFAULT_PRINT_FORMAT, DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE, DDS_BOOLEAN_TRUE}

/* Appends text to an output; returns false to stop. */
typedef DDS_Boolean (*DDS_PrintWriteFn)(void *out, const char *text, size_t length);

typedef struct DDS_PrintFormat DDS_PrintFormat;
/* The element callbacks and texts of a format, for callers that print their own records in the
 * same form (open / close an element, separators, string marks). */
struct DDS_PrintFormat {
    DDS_PrintFormatKind kind;
    DDS_Boolean pretty_print;
    DDS_Boolean enum_as_int;
    DDS_Boolean include_root_elements;
    DDS_Boolean print_enclosing_element;   /* off: a nested member prints without its own name */
    const char *line_break;                /* "\n" when pretty, "" otherwise */
    const char *indent_unit;               /* "    " when pretty, "" otherwise */
    DDS_Long initial_indent;
    const char *string_open;               /* "\"" for JSON, "" for XML and text */
    const char *string_close;
    const char *member_separator;          /* "," for JSON, "" for XML, "" for text */
    const char *enum_prefix;               /* around enumerator names: quotes in JSON */
    const char *enum_suffix;
    DDS_Boolean (*begin_root)(const DDS_PrintFormat *f, DDS_PrintWriteFn w, void *out, const char *name);
    DDS_Boolean (*end_root)(const DDS_PrintFormat *f, DDS_PrintWriteFn w, void *out, const char *name);
    DDS_Boolean (*begin_element)(const DDS_PrintFormat *f, DDS_PrintWriteFn w, void *out, const char *name, DDS_Long indent);
    DDS_Boolean (*end_element)(const DDS_PrintFormat *f, DDS_PrintWriteFn w, void *out, const char *name, DDS_Long indent);
};

/* Fills a format from a property; DDS_RETCODE_BAD_PARAMETER for an unknown kind. */
VESKCORE_API DDS_ReturnCode_t DDS_PrintFormatProperty_to_print_format(const DDS_PrintFormatProperty *property,
                                                                      DDS_PrintFormat *format);

VESKCORE_API DDS_ReturnCode_t DDS_DynamicDataFormatter_to_string_w_format(const DDS_DynamicData *data, char *out,
                                                                          DDS_UnsignedLong *length,
                                                                          const DDS_PrintFormat *format);
/* The same text (without a terminator) handed to `write` in one call; DDS_RETCODE_ERROR when it
 * returns false. The text is built in storage the calling thread keeps for its next print. */
VESKCORE_API DDS_ReturnCode_t DDS_DynamicDataFormatter_write_w_format(const DDS_DynamicData *data,
                                                                      const DDS_PrintFormat *format,
                                                                      DDS_PrintWriteFn write, void *out);
/* property null: JSON, not pretty, enumerations as names, root included (the default JSON form). */
VESKCORE_API DDS_ReturnCode_t DDS_DynamicDataFormatter_to_json(const DDS_DynamicData *data, char *out,
                                                               DDS_UnsignedLong *length,
                                                               const DDS_PrintFormatProperty *property);
VESKCORE_API DDS_ReturnCode_t DDS_DynamicDataFormatter_to_xml(const DDS_DynamicData *data, char *out,
                                                              DDS_UnsignedLong *length,
                                                              const DDS_PrintFormatProperty *property);
/* Text form (the log dump). */
VESKCORE_API DDS_ReturnCode_t DDS_DynamicDataFormatter_to_string(const DDS_DynamicData *data, char *out,
                                                                 DDS_UnsignedLong *length);
/* Sets the sample from JSON text read up to its NUL: members present in the text are written,
 * the others reset to their defaults. Unknown members, wrong kinds, values out of range, unknown
 * enumerators and bounds exceeded fail with DDS_RETCODE_BAD_PARAMETER and a log line. */
VESKCORE_API DDS_ReturnCode_t DDS_DynamicDataFormatter_from_json(DDS_DynamicData *data, const char *json);

/* Print helpers of generated code (standard output), with indentation by level. */
VESKCORE_API void QELCdrType_printIndent(DDS_Long indent);
VESKCORE_API void QELCdrType_printLong(const DDS_Long *value, const char *desc, DDS_Long indent);
VESKCORE_API void QELCdrType_printUnsignedLong(const DDS_UnsignedLong *value, const char *desc, DDS_Long indent);
VESKCORE_API void QELCdrType_printLongLong(const DDS_LongLong *value, const char *desc, DDS_Long indent);
VESKCORE_API void QELCdrType_printUnsignedLongLong(const DDS_UnsignedLongLong *value, const char *desc, DDS_Long indent);
VESKCORE_API void QELCdrType_printFloat(const DDS_Float *value, const char *desc, DDS_Long indent);
VESKCORE_API void QELCdrType_printDouble(const DDS_Double *value, const char *desc, DDS_Long indent);
VESKCORE_API void QELCdrType_printBoolean(const DDS_Boolean *value, const char *desc, DDS_Long indent);
VESKCORE_API void QELCdrType_printOctet(const DDS_Octet *value, const char *desc, DDS_Long indent);
VESKCORE_API void QELCdrType_printString(const char *value, const char *desc, DDS_Long indent);
VESKCORE_API void QELCdrType_printOctetArray(const DDS_Octet *values, DDS_UnsignedLong length, const char *desc,
                                             DDS_Long indent);
/* "desc:" header, then the value labelled with the enumeration's C type name. */
VESKCORE_API void QELCdrType_printEnum(const DDS_Enum *value, const char *enum_name, const char *desc, DDS_Long indent);

VESK_EXTERN_C_END

#endif
