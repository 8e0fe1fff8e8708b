// What Cyclone handles as a "sample" of the platform's sertype: references to a serialized
// sample. It is what dds_lookup_instance receives and what a topic filter (the reader-side
// filter hook for content filters) gets from to_sample: the filter decodes the bytes with the
// type's codec when it needs member values. The pointers stay valid while the serdata lives
// (for the duration of the filter call).
#pragma once

#include <cstdint>

struct ddsi_serdata;

namespace veskc {

struct SampleRef {
    const uint8_t *keyhash = nullptr; // 16 bytes, null for keyless types
    const uint8_t *bytes = nullptr;   // encapsulation header + XCDR, or null
    uint32_t size = 0;
    bool key_only = false;            // bytes hold only the key members
    const ddsi_serdata *serdata = nullptr;
};

} // namespace veskc
