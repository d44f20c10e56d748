/*
 * Implements the stream-source half of a decoding site: it builds the source's open parameters
 * from the site record, ends and releases the stream, and passes stream-table, step, PTZ, relay
 * and status calls to the one IMediaSource. Each call on the source goes through WithStream, so it
 * runs under m_siteLock and is skipped while no source exists. Stream-table changes go to both the
 * record and m_sourceParams, so a source opened later starts with them.
 */
#include "sites/StreamSourceSite.h"

#include <cstring>

// The source is stopped before it is closed and then freed; a null pointer returns at once, so a
// second release does nothing.
void CStreamSourceSite::StopAndDelete(std::unique_ptr<IMediaSource>& source)
{
    if (!source)
        return;
    source->Stop();
    source->Close();
    source.reset();
}

void CStreamSourceSite::EndStream()
{
    // The ended flag goes up before the audio thread is woken, so the woken thread finds it set.
    m_ended = true;
    StopClockThread();
    WithStream([](IMediaSource& s) { s.Stop(); });
    WakeAudioThread();
}

void CStreamSourceSite::ReleaseStream()
{
    if (!m_ended)
        EndRead(); // the audio thread ends only once the ended flag is set
    {
        // The source is deleted under the site lock, so no WithStream call can reach it while it
        // is being destroyed.
        std::lock_guard<std::mutex> guard(m_siteLock);
        StopAndDelete(m_streamSource);
    }
    StopAllDecoders();
    JoinAudioThread();
    ReleaseAudioDecoders();
    ClearAudioQueue();
    m_destroyed = true;
}

void CStreamSourceSite::DeriveSourceParams()
{
    OPENSOURCEPARAM& p = m_sourceParams;
    // Reset to defaults first, so nothing from an earlier open survives in fields not set below.
    p = OPENSOURCEPARAM();
    p.context = m_record.userData;
    p.siteId = m_record.siteId; // sign-extended
    p.host = m_record.host;
    p.user = m_record.userId;
    p.password = m_record.password;
    p.port = m_record.port;
    // Only SITEMODE_PLAYBACK opens a playback stream; log-search, events and unknown modes all
    // open live.
    p.streamMode = m_record.mode == SITEMODE_PLAYBACK ? STREAMMODE_PLAYBACK : STREAMMODE_LIVE;
    p.date = m_record.date;
    p.time = m_record.time;
    p.channelMask = static_cast<int>(m_record.channelMask);
    p.audioMask = static_cast<int>(m_record.audioMask);
    std::memcpy(p.streamTable, m_record.streamTable, sizeof p.streamTable);
    p.networkStatusCallback = m_record.onNetworkStatus;
    // The source calls back into this site, so it must be deleted before the site is, as
    // ReleaseStream does.
    p.videoCallback = [this](READVSTREAM* f) { OnVideoFrame(f); };
    p.audioCallback = [this](READASTREAM* f) { OnAudioFrame(f); };
    p.controlCallback = [this](int answer) { OnPlaybackReset(answer); };
}

void CStreamSourceSite::StepForward()
{
    WithStream([](IMediaSource& s) { s.StepForward(); });
    ApplyPlayCommand(PLAYCOMMAND::StepForward);
}

void CStreamSourceSite::StepBackward()
{
    WithStream([](IMediaSource& s) { s.StepBackward(); });
    ApplyPlayCommand(PLAYCOMMAND::StepBackward);
}

void CStreamSourceSite::changeStreamNum(int stream, int channel)
{
    if (channel < 0 || channel >= NetworkLimits::kMaxChannels)
        return;
    m_record.streamTable[channel] = static_cast<unsigned char>(stream);
    m_sourceParams.streamTable[channel] = static_cast<unsigned char>(stream);
    WithStream([&](IMediaSource& s) { s.ChangeStreamNum(stream, channel); });
}

int CStreamSourceSite::GetStreamNum(int channel)
{
    int stream = 1;
    WithStream([&](IMediaSource& s) { stream = s.GetStreamNum(channel); });
    return stream;
}

void CStreamSourceSite::SetStreamNum(int stream, int channel)
{
    if (channel == -1) {
        // Channel -1 sets every channel's entry; any other out-of-range channel changes nothing
        // and nothing reaches the source.
        std::memset(m_record.streamTable, stream, sizeof m_record.streamTable);
        std::memset(m_sourceParams.streamTable, stream, sizeof m_sourceParams.streamTable);
    } else if (channel >= 0 && channel < NetworkLimits::kMaxChannels) {
        m_record.streamTable[channel] = static_cast<unsigned char>(stream);
        m_sourceParams.streamTable[channel] = static_cast<unsigned char>(stream);
    } else {
        return;
    }
    WithStream([&](IMediaSource& s) { s.SetStreamNum(stream, channel); });
}

void CStreamSourceSite::CloseChannel(int channel)
{
    if (channel < 0 || channel >= SiteLimits::kMaxDecoders)
        return;
    // The recorder keeps sending the channel; its frames find no decoder and are freed. The
    // record keeps the bit, so Reopen brings the channel back.
    const std::uint32_t bit = 1u << channel;
    // Example: mask 0b1011 with channel 1 becomes 0b1001.
    m_sourceParams.channelMask =
        static_cast<int>(static_cast<std::uint32_t>(m_sourceParams.channelMask) & ~bit);
    CloseDecoders(bit);
}

bool CStreamSourceSite::IsIdle()
{
    return m_sourceParams.channelMask == 0;
}

bool CStreamSourceSite::PTZControl(int channel, int command, int speed, int parameter, int extra)
{
    // Queued pictures would show the camera's old position for seconds after the command.
    ClearAllQueues();
    bool sent = false;
    WithStream(
        [&](IMediaSource& s) { sent = s.PTZControl(channel, command, speed, parameter, extra); });
    return sent;
}

bool CStreamSourceSite::SetAlarmOut(int channel, int relay, int on)
{
    bool sent = false;
    WithStream([&](IMediaSource& s) { sent = s.SetAlarmOut(channel, relay, on); });
    return sent;
}

bool CStreamSourceSite::IsDisconnected()
{
    // With no source open the site counts as disconnected.
    bool disconnected = true;
    WithStream([&](IMediaSource& s) { disconnected = s.IsDisconnected(); });
    return disconnected;
}
