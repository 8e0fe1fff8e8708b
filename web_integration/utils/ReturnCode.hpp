// The outcome of every operation of the web integration service; the REST front end turns it
// into an HTTP status.
#ifndef QEL_TAMSEL_RETURN_CODE_HPP
#define QEL_TAMSEL_RETURN_CODE_HPP

#include "utils/Export.hpp"

namespace qel::tamsel {

enum ReturnCode_t {
    OK = 0,
    OK_CREATED = 1,
    OK_NO_CONTENT = 2,
    DDS_ERROR = 3,
    OBJECT_ALREADY_EXISTS = 4,
    INVALID_INPUT = 5,
    INVALID_OBJECT = 6,
    ACCESS_DENIED = 7,
    INVALID_SESSION_ID = 8,
    PERMISSIONS_ERROR = 9,
    GENERIC_SERVICE_ERROR = 10,
    NOT_IMPLEMENTED = 11,
    MALFORMED_MESSAGE = 12,
    CONTENT_LENGTH_REQUIRED = 13
};

namespace ReturnCode {
constexpr int COUNT = 14;
// The names of the codes, indexed by value.
TAMSEL_API extern const char *const STR_VALUE[COUNT];
} // namespace ReturnCode

} // namespace qel::tamsel

#endif
