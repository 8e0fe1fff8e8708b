/*
 * Hands out the storage formats, each tying a kind and a name to a DDS data representation id, or
 * to -1 for JSON_SQLITE and DESERIALIZED. Each function builds its static object on the first call
 * and returns a copy, so callers need no initialisation order.
 */
#include "qel/recording/storage/EStorageFormat.hpp"

#include "vesk/types/cdr.h"

namespace qel::recording::storage {

EStorageFormat EStorageFormat::XCDR()
{
    static const EStorageFormat format(XCDR_KIND, "XCDR", DDS_XCDR_DATA_REPRESENTATION);
    return format;
}

EStorageFormat EStorageFormat::XCDR2()
{
    static const EStorageFormat format(XCDR2_KIND, "XCDR2", DDS_XCDR2_DATA_REPRESENTATION);
    return format;
}

EStorageFormat EStorageFormat::XCDR_AUTO()
{
    static const EStorageFormat format(XCDR_AUTO_KIND, "XCDR_AUTO", DDS_AUTO_DATA_REPRESENTATION);
    return format;
}

EStorageFormat EStorageFormat::JSON_SQLITE()
{
    static const EStorageFormat format(JSON_SQLITE_KIND, "JSON_SQLITE", -1);
    return format;
}

EStorageFormat EStorageFormat::DESERIALIZED()
{
    static const EStorageFormat format(DESERIALIZED_KIND, "DESERIALIZED", -1);
    return format;
}

}  // namespace qel::recording::storage
