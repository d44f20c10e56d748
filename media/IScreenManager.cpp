/*
 * Gives the default way to hand a decoded frame to the wall: it converts the frame to a full-size
 * BGRA picture in a per-thread buffer and passes that to PutPicture.
 */
#include "media/IScreenManager.h"

#include "media/VideoFrame.h"

#include <vector>

void IScreenManager::PutDecodedPicture(SCREENPICTURE* picture,
                                       const std::shared_ptr<const CVideoFrame>& frame)
{
    if (!picture)
        return;
    // Without a frame, the picture goes on as it is.
    if (!frame) {
        PutPicture(picture);
        return;
    }
    // One buffer and scaler per decode thread, kept for its next picture.
    thread_local CFrameScaler scaler;
    thread_local std::vector<unsigned char> bgra;
    const int width = frame->Width();
    const int height = frame->OutputHeight();
    // Four bytes per pixel, sized in size_t: 1920x1080 needs 8294400 bytes.
    bgra.resize(size_t(width) * size_t(height) * 4);
    // When conversion fails, PutPicture is not called for this picture.
    if (!scaler.Convert(*frame, QRect(0, 0, width, height), width, height, bgra.data(), width * 4))
        return;
    // The data points into this thread's buffer, which its next call resizes and overwrites.
    picture->data = bgra.data();
    picture->width = width;
    picture->height = height;
    PutPicture(picture);
}
