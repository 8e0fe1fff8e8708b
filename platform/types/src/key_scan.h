// Key hash of a whole serialized sample read from its bytes without decoding it (key_scan.cpp).
#pragma once

#include <cstddef>

#include "program.h"

namespace vesk::types {

// The key hash of the sample in `b` (encapsulation header included) of the root program `p`, as
// cdr_key_hash gives it for the decoded sample. False when the type's or the bytes' shape is one
// the walk does not cover, or the bytes are not what the decoder accepts: the caller decodes.
// With `use_plan` the type's key plan (fixed offsets) is tried first; without, the bytes are
// always walked (tests compare both).
bool key_hash_from_bytes(const Prog *p, const unsigned char *b, size_t n, unsigned char out[16], bool use_plan = true);

// Makes the key plans of a root program (Prog::key_plan), once, when its programs are built.
void key_plan_build(Prog *root);

} // namespace vesk::types
