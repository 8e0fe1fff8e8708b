/* Types defined in XML: the `types` elements that the DDS XML parser reads (vesk/xml/qos_profile.h)
 * become type codes made with the type-code factory.
 *
 * Supported: `module`, `struct` (with `baseType`: a value type with that base), `valuetype`,
 * `union` (`discriminator`, `case` with `caseDiscriminator value` and one `member`; "default"
 * marks the default branch), `enum` (`enumerator` with optional `value`), `typedef`, `const`
 * (usable in bounds, dimensions, ids and labels). Members: `type` (boolean, char8/char, wchar/
 * char16, octet/byte, int8, uint8, int16/short, uint16/unsignedShort, int32/long, uint32/
 * unsignedLong, int64/longLong, uint64/unsignedLongLong, float32/float, float64/double,
 * float128/longDouble, string, wstring, nonBasic with `nonBasicTypeName`), `stringMaxLength`,
 * `sequenceMaxLength` (-1: unbounded), `arrayDimensions` ("2,3"), `key`, `optional`, `id`.
 * Aggregates: `extensibility` (final, appendable/extensible, mutable; default appendable),
 * `autoid` (sequential, hash), `nested`, `topLevel`. Names resolve from the enclosing module
 * outwards; "::A::B" is absolute. A type used before its definition, a duplicate name or a bad
 * value fails the document with the file and line. */
#ifndef VESK_XML_XML_TYPES_H
#define VESK_XML_XML_TYPES_H

#include "vesk/types/typecode.h"
#include "vesk/xml/qos_profile.h"

VESK_EXTERN_C_BEGIN

/* The type code with the fully qualified name (leading "::" optional) from the `types` objects
 * below `root`, the first loaded first; null when none. The type code belongs to the tree (take
 * a reference with DDS_TypeCode_retain to keep it longer). */
QELXML2_API DDS_TypeCode *DDS_XMLParser_lookup_type_code(const DDS_XMLObject *root, const char *name);
/* The type codes of one `types` object, in definition order. */
QELXML2_API DDS_Long DDS_XMLTypes_get_type_count(const DDS_XMLObject *types);
QELXML2_API DDS_TypeCode *DDS_XMLTypes_get_type_code(const DDS_XMLObject *types, DDS_Long index);

/* Removes the definition of a type ("M::T" inside module M) from a `types` object and rebuilds
 * its type codes (earlier type codes stay valid as long as references to them are held). Refused
 * (false, logged) when the type is not there or another type of the object uses it. */
QELXML2_API DDS_Boolean DDS_XMLTypes_remove_type(DDS_XMLObject *types, const char *name);

VESK_EXTERN_C_END

#endif
