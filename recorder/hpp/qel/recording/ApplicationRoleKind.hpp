// The role of one run of the recording tools.
#ifndef QEL_RECORDING_APPLICATION_ROLE_KIND_HPP
#define QEL_RECORDING_APPLICATION_ROLE_KIND_HPP

#include <cstdint>

namespace qel::recording {

enum ApplicationRoleKind : int32_t {
    RECORDER = 0,       // record
    REPLAY = 1,         // replay
    CONVERTER = 2,      // convert
    XML_CONVERTER = 3,  // xmlconvert
    INDEXER = 4,        // index
    NO_ROLE = 5         // an XML element that names no role
};

}  // namespace qel::recording

#endif
