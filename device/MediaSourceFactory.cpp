/*
 * Maps a source type number to a maker through the kMakers table. CreateMediaSource looks the type
 * up, calls the maker and hands the caller the raw pointer taken from the maker's unique_ptr. An
 * allocation failure still returns true, with a null source.
 */
#include "device/IMediaSource.h"
#include "device/MediaSource_H264File_Core.h"
#include "device/MediaSource_Harlo.h"
#include "device/MediaSource_Pinetron.h"

#include <memory>
#include <new>

namespace {

using MediaSourceMaker = std::unique_ptr<IMediaSource> (*)(INetworkService* service, int mode);

// Each family adds one line here when its source joins the build.
struct MakerEntry
{
    int type;
    MediaSourceMaker make;
};
constexpr MakerEntry kMakers[] = {
    {MEDIASOURCE_H264FILE, MakeH264FileSource},
    // The network families need a service for their connections: none gives a null source.
    {MEDIASOURCE_HARLO,
     [](INetworkService* s, int m) -> std::unique_ptr<IMediaSource> {
         return s ? std::make_unique<MediaSource_Harlo>(m, s) : nullptr;
     }},
    {MEDIASOURCE_PINETRON,
     [](INetworkService* s, int m) -> std::unique_ptr<IMediaSource> {
         return s ? std::make_unique<MediaSource_Pinetron>(m, s) : nullptr;
     }},
};

MediaSourceMaker findMaker(int type)
{
    for (const MakerEntry& e : kMakers) {
        if (e.make && e.type == type)
            return e.make;
    }
    return nullptr;
}

} // namespace

bool CreateMediaSource(int type, INetworkService* service, int mode, IMediaSource** source)
{
    MediaSourceMaker make = findMaker(type);
    // A null out-pointer is refused just like an unknown type, and *source is then left untouched.
    if (!make || !source)
        return false;
    // release passes ownership to the caller. Only std::bad_alloc is caught, which turns a failed
    // allocation into a null *source.
    try {
        *source = make(service, mode).release();
    } catch (const std::bad_alloc&) {
        *source = nullptr;
    }
    return true;
}

bool ReleaseMediaSource(IMediaSource** source)
{
    if (source && *source)
        delete *source;
    return true;
}
