// Values read from a sample member or a literal, and their conversion into the kind of the
// member they are assigned to.
#pragma once

#include <cstdint>

#include "vesk/types/dynamicdata.h"

namespace tolvane {

// A source value. `kind` is the member's kind (aliases followed); a literal has the string kind.
struct Value {
    DDS_TCKind kind = DDS_TK_NULL;
    int64_t s = 0;             // short, long, enumeration, char, int8, long long
    uint64_t u = 0;            // unsigned short, wchar, unsigned long, octet, uint8, unsigned long long
    double d = 0;              // float, double
    bool b = false;            // boolean
    const char *text = nullptr; // string or literal
};

// Sets member `member` (by name) of `container`, whose kind is `destination`, to `value`
// converted. False when the combination is not supported or the setter fails.
bool assignValue(DDS_DynamicData *container, const char *member, DDS_TCKind destination, const Value &value);

// Conversions with a defined result for every value (exposed for the tests).
int64_t saturatedSigned(double d);   // truncation toward zero; NaN gives 0; the 64-bit range saturates
uint64_t saturatedUnsigned(double d); // the same into the unsigned 64-bit range

}  // namespace tolvane
