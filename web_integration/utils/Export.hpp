// Visibility of the web integration service library's exported class interface.
#ifndef QEL_TAMSEL_EXPORT_HPP
#define QEL_TAMSEL_EXPORT_HPP

#define TAMSEL_API __attribute__((visibility("default")))

#endif
