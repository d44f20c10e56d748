#pragma once

#include "device/IMediaSource.h"
#include "sites/DecodingSite.h"

#include <memory>
#include <mutex>

// A decoding site whose video, audio, PTZ and relays come from one stream source (Harlo,
// Pinetron): the source parameters taken from the record and the operations that only pass
// through to the source.
class CStreamSourceSite : public CDecodingSite
{
public:
    // Single steps go to the running stream.
    void StepForward() override;
    void StepBackward() override;
    void changeStreamNum(int stream, int channel) override;
    int GetStreamNum(int channel) override;
    void SetStreamNum(int stream, int channel) override;
    void CloseChannel(int channel) override;
    bool IsIdle() override;
    bool PTZControl(int channel, int command, int speed, int parameter, int extra) override;
    bool SetAlarmOut(int channel, int relay, int on) override;
    bool IsDisconnected() override;

protected:
    static void StopAndDelete(std::unique_ptr<IMediaSource>& source);
    // The common part of EndRead: ended, clock stopped, stream source stopped, audio woken.
    void EndStream();
    // The common part of Destroy: stream source, decoders, audio thread and queue gone; sets
    // the destroyed flag.
    void ReleaseStream();
    // Fills the source parameters from the record: connection, mode, position, masks, stream
    // table, status callback, and the video, audio and playback-reset callbacks.
    void DeriveSourceParams();
    // Forwards a command to the stream source under the site lock.
    template <class F> void WithStream(F f)
    {
        std::lock_guard<std::mutex> guard(m_siteLock);
        if (m_streamSource)
            f(*m_streamSource);
    }
    bool HasStreamSourceLocked() const override { return m_streamSource != nullptr; }

    // Under m_siteLock.
    std::unique_ptr<IMediaSource> m_streamSource;
    // Handed to every source; owner's thread only. CloseChannel narrows its channel mask.
    OPENSOURCEPARAM m_sourceParams;
};
