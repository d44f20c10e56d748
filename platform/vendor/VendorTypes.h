/* Types shared by the vendor headers of this folder (C linkage, usable from C and C++). */
#ifndef ZUX2_PLATFORM_VENDOR_TYPES_H
#define ZUX2_PLATFORM_VENDOR_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
#define ZUX2_VENDOR_ASSERT(cond, text) static_assert(cond, text)
#define ZUX2_VENDOR_EXTERN_C_BEGIN extern "C" {
#define ZUX2_VENDOR_EXTERN_C_END }
#else
#define ZUX2_VENDOR_ASSERT(cond, text) _Static_assert(cond, text)
#define ZUX2_VENDOR_EXTERN_C_BEGIN
#define ZUX2_VENDOR_EXTERN_C_END
#endif

/* A native window handle travels as 64 bits whatever the build, so one record layout serves
 * 32- and 64-bit programs. Inside records it lies at byte offsets that need not be 8-aligned,
 * so it is kept as bytes and copied in and out. */
typedef uint64_t ZUX2_NATIVE_WINDOW;

static inline void zux2_put_window(uint8_t out[8], ZUX2_NATIVE_WINDOW window)
{
    memcpy(out, &window, sizeof window);
}

static inline ZUX2_NATIVE_WINDOW zux2_get_window(const uint8_t in[8])
{
    ZUX2_NATIVE_WINDOW window;
    memcpy(&window, in, sizeof window);
    return window;
}

#endif
