// XCDR1 / XCDR2 codec over interpreter programs (see vesk/types/cdr.h for the rules).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "program.h"

namespace vesk::types {

// Write and read cursors that the encode and decode functions declared at the end move over a CDR
// byte stream. Both align relative to origin rather than to the buffer start, cap alignment at 4
// when x2 is set and at 8 otherwise, and byte-swap multi-byte values when swap is set. Writer
// records failure in ok, which later writes check, so a run of writes can be tested once at the
// end; Reader reports failure from each call.
struct Writer {
    char *buf = nullptr;
    size_t cap = 0;
    size_t pos = 0;
    size_t origin = 0;
    bool swap = false;
    bool x2 = false;
    // Counting mode advances pos without touching buf, so a pass over the same calls yields the
    // encoded size.
    bool counting = false;
    bool grow = false;
    bool ok = true;

    bool reserve(size_t n)
    {
        if (counting) return ok;
        if (!ok) return false;
        // Subtracting keeps the test free of overflow in pos + n, but relies on pos never
        // exceeding cap.
        if (cap - pos >= n) return true;
        if (!grow) {
            ok = false;
            return false;
        }
        size_t nc = cap ? cap * 2 : 256;
        while (nc - pos < n) nc *= 2;
        // buf must be null or heap-allocated when grow is set. A failed realloc leaves the old
        // block in buf, still to be freed.
        char *nb = static_cast<char *>(realloc(buf, nc));
        if (!nb) {
            ok = false;
            return false;
        }
        buf = nb;
        cap = nc;
        return true;
    }
    void align(uint32_t a)
    {
        uint32_t m = x2 ? 4 : 8;
        if (a > m) a = m;
        // Needs a power of two. With pos 13, origin 4 and a 4, the offset 9 gives pad 3; the outer
        // mask turns a full step into 0.
        size_t pad = (a - ((pos - origin) & (a - 1))) & (a - 1);
        if (!pad || !reserve(pad)) return;
        if (!counting) memset(buf + pos, 0, pad);
        pos += pad;
    }
    void raw(const void *p, size_t n)
    {
        if (!reserve(n)) return;
        if (!counting) memcpy(buf + pos, p, n);
        pos += n;
    }
    void u8(uint8_t v) { raw(&v, 1); }
    void u16(uint16_t v)
    {
        align(2);
        if (swap) v = __builtin_bswap16(v);
        raw(&v, 2);
    }
    void u32(uint32_t v)
    {
        align(4);
        if (swap) v = __builtin_bswap32(v);
        raw(&v, 4);
    }
    void u64(uint64_t v)
    {
        align(8);
        if (swap) v = __builtin_bswap64(v);
        raw(&v, 8);
    }
    // Overwrites four bytes already written, leaving pos alone. Takes an offset because growth can
    // move buf.
    void patch32(size_t at, uint32_t v)
    {
        if (counting || !ok) return;
        if (swap) v = __builtin_bswap32(v);
        memcpy(buf + at, &v, 4);
    }
    void patch16(size_t at, uint16_t v)
    {
        if (counting || !ok) return;
        if (swap) v = __builtin_bswap16(v);
        memcpy(buf + at, &v, 2);
    }
};

struct Reader {
    const unsigned char *buf = nullptr;
    size_t end = 0;       // current limit
    size_t pos = 0;
    size_t origin = 0;
    bool swap = false;
    bool x2 = false;
    int depth = 0;
    uint32_t status = 0;  // QEL_CDR_STREAM_STATUS_*

    bool fail(uint32_t st, const char *what);
    bool need(size_t n) { return end - pos >= n ? true : fail(1, "truncated input"); }
    bool align(uint32_t a)
    {
        uint32_t m = x2 ? 4 : 8;
        if (a > m) a = m;
        size_t pad = (a - ((pos - origin) & (a - 1))) & (a - 1);
        if (!need(pad)) return false;
        pos += pad;
        return true;
    }
    bool u8(uint8_t &v)
    {
        if (!need(1)) return false;
        v = buf[pos++];
        return true;
    }
    bool u16(uint16_t &v)
    {
        if (!align(2) || !need(2)) return false;
        memcpy(&v, buf + pos, 2);
        if (swap) v = __builtin_bswap16(v);
        pos += 2;
        return true;
    }
    bool u32(uint32_t &v)
    {
        if (!align(4) || !need(4)) return false;
        // memcpy because stream alignment does not imply memory alignment.
        memcpy(&v, buf + pos, 4);
        if (swap) v = __builtin_bswap32(v);
        pos += 4;
        return true;
    }
    bool u64(uint64_t &v)
    {
        // With x2 set, a value at offset 4 is read there; otherwise 4 padding bytes are skipped
        // first.
        if (!align(8) || !need(8)) return false;
        memcpy(&v, buf + pos, 8);
        if (swap) v = __builtin_bswap64(v);
        pos += 8;
        return true;
    }
};

bool cdr_encode(Writer &w, const Prog *p, const void *sample);
bool cdr_encode_key(Writer &w, const Prog *p, const void *sample);
bool cdr_decode(Reader &r, const Prog *p, void *sample);
bool cdr_decode_key(Reader &r, const Prog *p, void *sample);
// Maximum end offset from `off` (kUnbounded when unbounded).
uint64_t cdr_max_end(const Prog *p, uint64_t off, bool x2, bool key_only);
uint64_t cdr_min_end(const Prog *p, uint64_t off, bool x2);
// Key hash of a sample (16 bytes).
bool cdr_key_hash(const Prog *p, const void *sample, unsigned char out[16]);
// Copies the key members (flattened as for key serialisation).
bool cdr_copy_key(const Prog *p, void *dst, const void *src);

} // namespace vesk::types
