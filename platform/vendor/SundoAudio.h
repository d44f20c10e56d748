/* The Sundo audio handle: the Zubra site creates one and deletes it, nothing else. The handle is
 * ours and opaque; no vendor library stands behind it. */
#ifndef ZUX2_PLATFORM_VENDOR_SUNDO_AUDIO_H
#define ZUX2_PLATFORM_VENDOR_SUNDO_AUDIO_H

#include "platform/vendor/VendorTypes.h"

ZUX2_VENDOR_EXTERN_C_BEGIN

typedef struct sundo_audio sundo_audio;

/* A new handle, or null when memory ran out. */
sundo_audio* sundo_audio_new(void);
/* Frees a handle from sundo_audio_new; null is ignored. */
void sundo_audio_delete(sundo_audio* handle);

ZUX2_VENDOR_EXTERN_C_END

#endif
