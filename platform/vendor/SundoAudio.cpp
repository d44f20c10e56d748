/*
 * Allocates and frees the opaque handle; allocation failure yields null instead of throwing.
 */
#include "platform/vendor/SundoAudio.h"

#include <new>

struct sundo_audio
{
    int unused = 0;
};

sundo_audio* sundo_audio_new(void)
{
    return new (std::nothrow) sundo_audio();
}

void sundo_audio_delete(sundo_audio* handle)
{
    delete handle;
}
