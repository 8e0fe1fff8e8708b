// Visibility of the application utilities. The sources are compiled into each library that
// uses them (the recording library, the collector library); the classes are part of those
// libraries' exported class interface.
#ifndef QEL_RODIDAVE_EXPORT_HPP
#define QEL_RODIDAVE_EXPORT_HPP

#define QEL_RODIDAVE_API __attribute__((visibility("default")))

#endif
