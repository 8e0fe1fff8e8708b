/* Compiled as C against the public storage headers: the selector's layout is what a storage
 * library written in C sees. */
#include <stddef.h>

#include "qel/recording/storage/StoragePlugin.h"

_Static_assert(sizeof(QEL_RecordingServiceSelectorState) == 48, "selector size");
_Static_assert(offsetof(QEL_RecordingServiceSelectorState, sample_state) == 0, "sample_state");
_Static_assert(offsetof(QEL_RecordingServiceSelectorState, begin_time) == 8, "begin_time");
_Static_assert(offsetof(QEL_RecordingServiceSelectorState, end_time) == 24, "end_time");
_Static_assert(offsetof(QEL_RecordingServiceSelectorState, max_samples) == 40, "max_samples");
_Static_assert(offsetof(QEL_RecordingServiceSelectorState, instance_history) == 44, "instance_history");

/* The same figures at run time, for the test to compare with the C++ view. */
size_t corvane_test_selector_layout(size_t index)
{
    static const size_t layout[] = {
        sizeof(QEL_RecordingServiceSelectorState),
        offsetof(QEL_RecordingServiceSelectorState, sample_state),
        offsetof(QEL_RecordingServiceSelectorState, begin_time),
        offsetof(QEL_RecordingServiceSelectorState, end_time),
        offsetof(QEL_RecordingServiceSelectorState, max_samples),
        offsetof(QEL_RecordingServiceSelectorState, instance_history),
    };
    return index < sizeof layout / sizeof layout[0] ? layout[index] : 0;
}
