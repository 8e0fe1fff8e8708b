// Visibility of the recording family's exported class interface (libcorvane).
#ifndef QEL_RECORDING_EXPORT_HPP
#define QEL_RECORDING_EXPORT_HPP

#define QEL_RECORDING_API __attribute__((visibility("default")))

#endif
