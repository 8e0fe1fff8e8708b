// Selector helpers shared by the input connection and the replay stream readers.
#ifndef QEL_RECORDING_ADAPTERS_SELECTORS_HPP
#define QEL_RECORDING_ADAPTERS_SELECTORS_HPP

#include <cstdint>

#include "qel/recording/storage/StoragePlugin.h"
#include "vesk/core/ntp_time.h"

namespace qel::recording::adapters::detail {

inline DDS_Time_t to_time(int64_t ns)
{
    DDS_Time_t t;
    t.sec = static_cast<DDS_Long>(ns / 1000000000LL);
    t.nanosec = static_cast<DDS_UnsignedLong>(ns % 1000000000LL);
    return t;
}

// Any sample state, no jump, no time limit, the default most samples, no instance history.
inline QEL_RecordingServiceSelectorState default_selector()
{
    QEL_RecordingServiceSelectorState s{};
    s.sample_state = DDS_ANY_SAMPLE_STATE;
    s.begin_time = {0, 0};
    s.end_time = DDS_TIME_MAX;
    s.max_samples = QEL_RECORDING_SERVICE_SELECTOR_DEFAULT_MAX_SAMPLES;
    s.instance_history = 0;
    return s;
}

}  // namespace qel::recording::adapters::detail

#endif
