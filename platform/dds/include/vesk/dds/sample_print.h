/* Printing what a read returns into a save context, in the XML or JSON form of a print format
 * (vesk/types/print.h): the members of a sample's information and of a dynamic-data sample. The
 * save context counts the whole length even when its buffer is too small, so a caller can grow
 * the buffer to the exact size and print again.
 *
 * Both print the members only (no enclosing element or braces), each on its own line at the
 * format's initial indentation when the format is pretty, separated by the format's member
 * separator. Strings are escaped for the output form by the platform printer. */
#ifndef VESK_DDS_SAMPLE_PRINT_H
#define VESK_DDS_SAMPLE_PRINT_H

#include "vesk/dds/export.h"
#include "vesk/dds/infrastructure.h"
#include "vesk/types/print.h"
#include "vesk/xml/xmlutils.h"

VESK_EXTERN_C_BEGIN

/* The members of DDS_SampleInfo, in declaration order: states as names ("NOT_READ", "NEW",
 * "ALIVE", ...; numbers with enum_as_int), timestamps as {sec, nanosec}, handles and GUIDs as
 * {value: [octets]}, sequence numbers as {high, low}, counts and ranks as numbers, valid_data
 * as a boolean. BAD_PARAMETER for a null argument or a format of another kind. */
VESKC_API DDS_ReturnCode_t DDS_SampleInfoFormatter_print(const DDS_SampleInfo *info, const DDS_PrintFormat *format,
                                                         QELXMLSaveContext *context);
/* The members of the sample (DDS_DynamicDataFormatter_to_string_w_format without the root). */
VESKC_API DDS_ReturnCode_t DDS_DynamicDataFormatter_print(const DDS_DynamicData *data, const DDS_PrintFormat *format,
                                                          QELXMLSaveContext *context);

VESK_EXTERN_C_END

#endif
