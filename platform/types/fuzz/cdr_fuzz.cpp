// Fuzz target of the decoders that take outside bytes: XCDR1/XCDR2 samples (every extensibility,
// with an encapsulation header chosen by the input), JSON samples, XTypes type information, and the
// serialized type codes and type objects that recordings store.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../test/tc_builder.h"
#include "vesk/types/print.h"
#include "vesk/types/typeobject.h"

using namespace tctest;

namespace {

// Feeds arbitrary bytes to several decoders and releases whatever they produce, so that a crash, a
// leak or a bad access shows up under the fuzzer. The first byte of the input picks the decoder
// and, for samples, the type; the remaining bytes are the payload. The three types are built once
// and differ only in name and extensibility, while every sample, type code and type object belongs
// to a single input and is freed before the next.
struct Types {
    Pool pool;
    const DDS_TypeCode *tc[3];
    Types()
    {
        DDS_ExtensibilityKind ext[3] = {DDS_FINAL_EXTENSIBILITY, DDS_EXTENSIBLE_EXTENSIBILITY, DDS_MUTABLE_EXTENSIBILITY};
        for (int i = 0; i < 3; i++) {
            Pool &p = pool;
            // The prefixes F0, F1 and F2 keep the names of the three families distinct.
            std::string n = "F" + std::to_string(i);
            const DDS_TypeCode *color = p.enm((n + "::Color").c_str(), {"RED", "GREEN"}, DDS_FINAL_EXTENSIBILITY);
            const DDS_TypeCode *inner = p.st((n + "::Inner").c_str(), ext[i], {{"a", &DDS_g_tc_long}, {"s", p.str(8)}});
            const DDS_TypeCode *u = p.un((n + "::U").c_str(), ext[i], &DDS_g_tc_long,
                                         {{"x", &DDS_g_tc_long, {1}}, {"y", p.str(), {2}}, {"z", inner, {}, true}});
            // Combines a key, optional members, a bounded and several unbounded sequences, a
            // union, wide text, a long double and an array of strings, so that one type reaches
            // many branches of the decoder.
            tc[i] = p.st((n + "::Rich").c_str(), ext[i],
                         {{"id", &DDS_g_tc_long, KEY}, {"flag", &DDS_g_tc_boolean}, {"color", color}, {"in", inner},
                          {"items", p.seq(inner)}, {"names", p.seq(p.str(), 8)}, {"u", u}, {"maybe", &DDS_g_tc_double, OPT},
                          {"ws", p.wstr(4)}, {"ld", &DDS_g_tc_longdouble}, {"arr", p.arr(p.str(), {2, 2})},
                          {"blob", p.seq(&DDS_g_tc_octet)}, {"ostr", p.str(), OPT}});
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Types types;
    // An empty input has no selector byte, and size - 1 would wrap around to a huge length.
    if (size < 1) return 0;
    uint8_t sel = data[0];
    const char *body = reinterpret_cast<const char *>(data + 1);
    size_t n = size - 1;
    // The remainder by 6 picks the decoder, and a quarter of the byte picks the type. For example
    // 8 gives 8 % 6 = 2, the JSON reader, with type (8 / 4) % 3 = 2, the mutable one.
    switch (sel % 6) {
    case 0: case 1: {
        // A new object for each input keeps a result from depending on earlier inputs, so a
        // finding can be replayed from its bytes alone.
        DDS_DynamicData *dd = DDS_DynamicData_new(types.tc[(sel / 4) % 3], nullptr);
        if (DDS_DynamicData_from_cdr_buffer(dd, body, (DDS_UnsignedLong)n) == DDS_RETCODE_OK) {
            // whatever was accepted must serialise again
            DDS_UnsignedLong len = 0;
            DDS_DynamicData_to_cdr_buffer(dd, nullptr, &len);
        }
        DDS_DynamicData_delete(dd);
        break;
    }
    case 2: {
        // The copy adds the terminating NUL that raw input lacks. A zero byte inside the input
        // ends the JSON text early.
        std::string text(body, n);
        DDS_DynamicData *dd = DDS_DynamicData_new(types.tc[(sel / 4) % 3], nullptr);
        DDS_DynamicDataFormatter_from_json(dd, text.c_str());
        DDS_DynamicData_delete(dd);
        break;
    }
    case 4: {
        DDS_TypeCode *tc = QELCdrTypeCode_deserialize(body, (DDS_UnsignedLong)n);
        if (tc != nullptr) QELCdrTypeCode_destroyTypeCode(tc);
        break;
    }
    case 5: {
        // Created once and kept across inputs; only the objects made from it are released each
        // time.
        static DDS_TypeObjectFactory *factory = DDS_TypeObjectFactory_new();
        DDS_TypeObject *object = DDS_TypeObjectFactory_create_typeobject_from_serialize_buffer(factory, body,
                                                                                               (DDS_UnsignedLong)n);
        if (object != nullptr) {
            DDS_TypeCode *tc = DDS_TypeObject_convert_to_typecode(object);
            // The converted type code is released separately from the type object it came from.
            DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr);
            DDS_TypeObjectFactory_delete_typeobject(factory, object);
        }
        break;
    }
    // Reached for remainder 3 only. With 129 and 100 payload bytes the cut is 32 * 100 / 64 = 50,
    // an even split; with 3 it is 0, and all bytes go to the mapping.
    default: {
        // type information and mapping split at a point chosen by the input
        size_t cut = n ? (size_t)(sel / 4) * n / 64 : 0;
        if (cut > n) cut = n;
        DDS_TypeCode *tc = DDS_TypeCode_from_type_information(reinterpret_cast<const DDS_Octet *>(body), (DDS_UnsignedLong)cut,
                                                              reinterpret_cast<const DDS_Octet *>(body + cut),
                                                              (DDS_UnsignedLong)(n - cut));
        DDS_TypeCodeFactory_delete_tc(DDS_TypeCodeFactory_get_instance(), tc, nullptr);
        break;
    }
    }
    // libFuzzer expects 0 here, whether the input was accepted or rejected.
    return 0;
}
