// Test helper: Cyclone DDS's serializer and idlc's type information for the types of
// test/idl/*.idl, behind an interface free of Cyclone headers (whose DDS_RETCODE_* macros clash
// with the platform's).
#pragma once

#include <string>
#include <vector>

namespace cycref {

using Bytes = std::vector<unsigned char>;

struct Sample;

// A Cyclone sample of the named case, filled with that case's values (see cyclone_ref.cpp).
Sample *make(const std::string &case_id);
void destroy(Sample *s);
// Body bytes (no encapsulation header) written by Cyclone.
Bytes write(const Sample *s, int xcdr_version, bool big_endian);
// Reads a body with Cyclone into a fresh sample of the same type, then writes it again.
Bytes read_and_rewrite(const Sample *like, const Bytes &body, int xcdr_version, bool big_endian);
bool keyed(const Sample *s);
// Cyclone's key hash of the sample in XCDR2.
Bytes keyhash(const Sample *s);
// idlc's TYPE_INFO_CDR_<T> and TYPE_MAP_CDR_<T> of a type ("X_Outer").
Bytes type_info(const std::string &c_name);
Bytes type_map(const std::string &c_name);

std::string hex(const Bytes &b);

// Benchmark support: Cyclone's dds_stream_write_sample / dds_stream_read_sample on a sample made
// by make(); the stream and the read target are kept between calls, as a writer and a reader would.
size_t bench_write(const Sample *s, int xcdr_version);
bool bench_read(Sample *target, const Bytes &body, int xcdr_version);

} // namespace cycref
