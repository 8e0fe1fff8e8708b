// GUIDs for the synchronisation tests: made from their first and last bytes, and written as the
// filters write them.
#ifndef PERSISTENCE_SYNC_TEST_SYNC_TEST_GUIDS_H
#define PERSISTENCE_SYNC_TEST_SYNC_TEST_GUIDS_H

#include <cstdio>
#include <string>

#include "vesk/dds/infrastructure.h"

namespace synctest {

inline DDS_GUID_t guid(unsigned char first, unsigned char last = 0)
{
    DDS_GUID_t g{};
    g.value[0] = first;
    g.value[15] = last;
    return g;
}

// 32 upper-case hexadecimal digits, byte 0 first.
inline std::string hex(const DDS_GUID_t &g)
{
    char text[40];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02X", g.value[i]);
    return text;
}

}  // namespace synctest

#endif
