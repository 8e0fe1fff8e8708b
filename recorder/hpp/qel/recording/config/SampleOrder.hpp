// By which timestamp recorded samples are ordered and paced when read back.
#ifndef QEL_RECORDING_CONFIG_SAMPLE_ORDER_HPP
#define QEL_RECORDING_CONFIG_SAMPLE_ORDER_HPP

#include <cstdint>

namespace qel::recording::config {

enum SampleOrder : int32_t { RECEPTION_TIMESTAMP = 0, SOURCE_TIMESTAMP = 1 };

// "RECEPTION_TIMESTAMP" or "SOURCE_TIMESTAMP".
inline const char *to_string(SampleOrder order)
{
    return order == SOURCE_TIMESTAMP ? "SOURCE_TIMESTAMP" : "RECEPTION_TIMESTAMP";
}

}  // namespace qel::recording::config

#endif
