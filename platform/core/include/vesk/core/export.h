/* Export macro of libveskcore. Symbols are hidden by default; public functions carry VESKCORE_API. */
#ifndef VESK_CORE_EXPORT_H
#define VESK_CORE_EXPORT_H

#if defined(VESKCORE_BUILD)
#define VESKCORE_API __attribute__((visibility("default")))
#else
#define VESKCORE_API __attribute__((visibility("default")))
#endif

/* Compile-time check of a record layout shared across libraries (C and C++). */
#ifdef __cplusplus
#define VESK_STATIC_ASSERT(cond, message) static_assert(cond, message)
#else
#define VESK_STATIC_ASSERT(cond, message) _Static_assert(cond, message)
#endif

#ifdef __cplusplus
#define VESK_EXTERN_C_BEGIN extern "C" {
#define VESK_EXTERN_C_END }
#else
#define VESK_EXTERN_C_BEGIN
#define VESK_EXTERN_C_END
#endif

#endif
