// The header of an SQLite write-ahead log, read from its file ("<database>-wal") as another
// program would: whether and how often the log started over, at any speed of the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace testsupport {

// The checkpoint sequence number of the write-ahead log `log` (header bytes 12..15, big-endian).
// SQLite counts it up each time the log starts over: once a checkpoint has copied the whole log
// into the database file, the next transaction writes the log from its start again with a new
// header. -1 while the file holds no valid header (no log yet, or a header being rewritten: its
// checksum does not match).
inline long long wal_checkpoint_sequence(const std::filesystem::path &log)
{
    unsigned char h[32];
    std::ifstream in(log, std::ios::binary);
    if (!in.read(reinterpret_cast<char *>(h), sizeof h)) return -1;
    const auto big_endian = [&](int at) {
        return static_cast<uint32_t>(h[at]) << 24 | static_cast<uint32_t>(h[at + 1]) << 16 |
               static_cast<uint32_t>(h[at + 2]) << 8 | static_cast<uint32_t>(h[at + 3]);
    };
    const uint32_t magic = big_endian(0);
    if (magic != 0x377f0682u && magic != 0x377f0683u) return -1;
    // The checksum of the first 24 bytes (bytes 24..31): words in big-endian order when the
    // magic number's last bit is set, else in little-endian order.
    const auto word = [&](int at) {
        if (magic & 1u) return big_endian(at);
        return static_cast<uint32_t>(h[at + 3]) << 24 | static_cast<uint32_t>(h[at + 2]) << 16 |
               static_cast<uint32_t>(h[at + 1]) << 8 | static_cast<uint32_t>(h[at]);
    };
    uint32_t s1 = 0, s2 = 0;
    for (int at = 0; at < 24; at += 8) {
        s1 += word(at) + s2;
        s2 += word(at + 4) + s1;
    }
    if (s1 != big_endian(24) || s2 != big_endian(28)) return -1;
    return big_endian(12);
}

}  // namespace testsupport
