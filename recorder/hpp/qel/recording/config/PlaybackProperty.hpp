// What a replay or conversion reads a recording by: the timestamp that orders its samples and
// whether it runs backwards.
#ifndef QEL_RECORDING_CONFIG_PLAYBACK_PROPERTY_HPP
#define QEL_RECORDING_CONFIG_PLAYBACK_PROPERTY_HPP

#include "qel/recording/config/SampleOrder.hpp"

namespace qel::recording::config {

struct PlaybackProperty {
    SampleOrder sample_order = RECEPTION_TIMESTAMP;
    bool reverse_mode = false;
};

}  // namespace qel::recording::config

#endif
