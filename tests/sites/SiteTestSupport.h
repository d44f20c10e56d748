#pragma once

// Test doubles of the media pipeline for site tests: a codec that turns every frame into a tiny
// picture tagged with the frame's fifth byte, an exporter that writes nothing, decode items that
// count what is pushed into them, and a screen manager that remembers its record marks.

#include "media/DecodePacing.h"
#include "media/FakeScreenManager.h"
#include "media/VideoDecodeItem.h"
#include "sites/CellInfo.h"
#include "sites/DecodingSite.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sitetest {

// Every frame of at least five bytes becomes a 4 x 2 picture filled with byte 4; pictures can be
// switched off to measure routing alone.
class CTagCodec : public IVCodec
{
public:
    explicit CTagCodec(bool pictures = true) : m_pictures(pictures) {}
    bool Open(int flag) override { return flag == 0; }
    bool Close() override { return true; }
    bool Decode(DECODEVFRAME* f) override
    {
        if (!m_pictures || f->length < 5)
            return true;
        m_picture.assign(4 * 2 * 4, f->data[4]);
        f->planes[0] = m_picture.data();
        f->lineSizes[0] = 16;
        f->width = 4;
        f->outputHeight = 2;
        f->decodedHeight = 2;
        f->gotPicture = 1;
        return true;
    }

private:
    bool m_pictures;
    std::vector<unsigned char> m_picture;
};

class CNullExport : public IExport
{
public:
    bool SetFileName(const EXPORTPARAM*) override
    {
        m_open = true;
        return true;
    }
    void Close() override { m_open = false; }
    bool WriteFrame(const EXPORTFRAME*) override { return m_open; }
    bool IsOpen() override { return m_open; }
    int64_t GetFileSize() override { return 0; }

private:
    bool m_open = false;
};

// A real decode item that counts the frames pushed into it.
class CProbeItem : public CVideoDecodeItem
{
public:
    explicit CProbeItem(int channel, bool pictures) : CVideoDecodeItem(channel)
    {
        SetCodecFactory([pictures] { return std::make_unique<CTagCodec>(pictures); });
        SetExportFactory([] { return std::make_unique<CNullExport>(); });
        SetPollInterval(std::chrono::milliseconds(1));
    }
    void PushLiveFrame(READVSTREAM* frame) override
    {
        ++pushes;
        CVideoDecodeItem::PushLiveFrame(frame);
    }
    std::atomic<int> pushes{0};
};

// Makes probe items for a site and keeps the latest one of each channel. The items belong to
// the site; the pointers are valid while it keeps them.
class CProbeFactory
{
public:
    explicit CProbeFactory(bool pictures = true) : m_pictures(pictures) {}
    std::function<std::unique_ptr<CVideoDecodeItem>(int)> Factory()
    {
        return [this](int channel) {
            auto item = std::make_unique<CProbeItem>(channel, m_pictures);
            std::lock_guard<std::mutex> guard(m_lock);
            m_items[channel] = item.get();
            ++m_made;
            return std::unique_ptr<CVideoDecodeItem>(std::move(item));
        };
    }
    CProbeItem* Item(int channel)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_items[channel];
    }
    int Made()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_made;
    }

private:
    bool m_pictures;
    std::mutex m_lock;
    std::array<CProbeItem*, 32> m_items{};
    int m_made = 0;
};

class CMarkScreenManager : public CFakeScreenManager
{
public:
    void SetRecordMark(int index, bool on) override
    {
        std::lock_guard<std::mutex> guard(m_markLock);
        marks.emplace_back(index, on);
    }
    std::vector<std::pair<int, bool>> Marks()
    {
        std::lock_guard<std::mutex> guard(m_markLock);
        return marks;
    }

private:
    std::mutex m_markLock;
    std::vector<std::pair<int, bool>> marks;
};

// A frame as a source hands it: bytes borrowed, tag in byte 4.
struct SOURCEFRAME
{
    SOURCEFRAME(int channel, unsigned char tag, int date = 20240102, int time = 30405, int msec = 0)
    {
        bytes = {0, 0, 0, 1, tag, 0x11, 0x22};
        frame.data = bytes.data();
        frame.length = static_cast<int>(bytes.size());
        frame.channel = channel;
        frame.width = 4;
        frame.height = 2;
        frame.date = date;
        frame.time = time;
        frame.msec = msec;
        frame.keyFrame = 1;
    }
    ~SOURCEFRAME() { frame.data = nullptr; }
    std::vector<unsigned char> bytes;
    READVSTREAM frame;
};

// Waits until the predicate holds or the bound passes; the last result.
inline bool waitUntil(const std::function<bool()>& predicate,
                      std::chrono::milliseconds bound = std::chrono::milliseconds(15000))
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Reads a site's calendar as the playback panel does: the count first, then a block of count x
// 9697 bytes (filled with `fill` beforehand); *written is the count GetCalendar wrote.
inline std::vector<unsigned char> readCalendar(ISite& site, unsigned char fill, int* count,
                                               int* written)
{
    *count = site.GetCalendarChannelCount();
    std::vector<unsigned char> block(size_t(*count) * 9697, fill);
    CALENDARDATA out;
    out.channelCount = -1;
    out.data = block.data();
    site.GetCalendar(&out);
    *written = out.channelCount;
    return block;
}

// The owner's 64 cells with their lock.
struct CELLTABLE
{
    CELLTABLE()
    {
        for (int i = 0; i < 64; ++i) {
            records.push_back(std::make_unique<CELLINFO>(i));
            list.push_back(records.back().get());
        }
    }
    void Show(int cell, ISite* site, int channel, const char* channelName = "",
              const char* siteName = "")
    {
        std::lock_guard<std::mutex> guard(lock);
        CELLINFO* c = list[cell];
        c->site = site;
        c->channel = channel;
        c->channelName = channelName;
        c->siteName = siteName;
    }
    std::vector<std::unique_ptr<CELLINFO>> records;
    std::vector<CELLINFO*> list;
    std::mutex lock;
};

// The shared decoding machinery with a stand-in for the family's sources: the caller plays the
// source by calling the On* operations itself, as the network thread would.
class CBareSite : public CDecodingSite
{
public:
    bool streamSource = true;

    ~CBareSite() override
    {
        EndRead();
        Destroy();
    }
    void EndRead() override
    {
        m_ended = true;
        StopClockThread();
        WakeAudioThread();
    }
    void Destroy() override
    {
        StopAllDecoders();
        JoinAudioThread();
        ReleaseAudioDecoders();
        ClearAudioQueue();
        m_destroyed = true;
    }
    void Open(OPENSITEPARAM* param) override
    {
        std::lock_guard<std::mutex> guard(m_siteLock);
        if (param != &m_record)
            m_record = *param;
        m_ended = false;
        m_destroyed = false;
        OpenDecoders(m_record.channelMask);
        StartAudioThread();
        SetAudioCallback(m_record.onAudioData);
        SetMapCallbacks(m_record.onTimetableReady, m_record.onCalendarReady);
    }
    void Reopen() override { Open(&m_record); }
    void RequestTimeGoto(int, int, int, int, int, int) override
    {
        ApplyPlayCommand(PLAYCOMMAND::TimeGoto);
    }
    void RequestTimetable(int) override {}
    void PlayForward() override { ApplyPlayCommand(PLAYCOMMAND::PlayForward); }
    void PlayBackward() override { ApplyPlayCommand(PLAYCOMMAND::PlayBackward); }
    int GotoFirstRecord() override { return 0; }
    int GotoLastRecord() override { return 0; }
    void StepForward() override { ApplyPlayCommand(PLAYCOMMAND::StepForward); }
    void StepBackward() override { ApplyPlayCommand(PLAYCOMMAND::StepBackward); }
    void SetPlaySpeed(int i) override { ApplyPlayCommand(PLAYCOMMAND::SetSpeed, i); }
    void Pause() override { ApplyPlayCommand(PLAYCOMMAND::Pause); }
    void changeStreamNum(int, int) override {}
    int GetStreamNum(int) override { return 1; }
    void SetStreamNum(int, int) override {}
    void RequestCalendar(int) override {}
    void CloseChannel(int channel) override { CloseDecoders(1u << channel); }
    bool IsIdle() override { return false; }
    bool PTZControl(int, int, int, int, int) override { return false; }
    bool SetAlarmOut(int, int, int) override { return false; }
    void SetAudio(int, int, int, int) override {}
    bool IsDisconnected() override { return !streamSource; }

private:
    bool HasStreamSourceLocked() const override { return streamSource; }
};

// What the site's owner callbacks delivered; raised on the network and audio threads.
struct OWNER
{
    std::mutex lock;
    std::condition_variable changed;
    int timetables = 0;
    int calendars = 0;
    struct STATUS
    {
        int key, mask, code;
        std::string text;
        int state;
        std::int64_t userData;
    };
    std::vector<STATUS> status;
    int audioFrames = 0;
    _AUDIODATA lastAudio;

    template <class F> void add(F f)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            f();
        }
        changed.notify_all();
    }
    bool waitUntil(const std::function<bool()>& pred,
                   std::chrono::milliseconds bound = std::chrono::seconds(15))
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, bound, pred);
    }
};

// Shows one frame in live mode (no pacing) and waits until its decoder has taken the frame's
// time as its current and next-frame time (set just after the picture is handed over).
inline void showFrame(CDecodingSite& site, CProbeFactory& probes, CFakeScreenManager& screen,
                      size_t picturesBefore, int date, int time, int channel = 0)
{
    SOURCEFRAME f(channel, 7, date, time);
    site.OnVideoFrame(&f.frame);
    ASSERT_EQ(screen.WaitPictures(picturesBefore + 1), picturesBefore + 1);
    const boost::posix_time::ptime shown = FrameTime(date, time, 0);
    ASSERT_TRUE(waitUntil([&] { return probes.Item(channel)->GetBaseTime() == shown; }));
}

// Binds the record's owner callbacks to the recorder of what they deliver.
inline void BindOwner(OPENSITEPARAM& p, OWNER* o)
{
    p.onNetworkStatus = [o](int key, int m, int code, const char* text, int state,
                            std::int64_t userData) {
        o->add([&] { o->status.push_back({key, m, code, text ? text : "", state, userData}); });
    };
    p.onTimetableReady = [o] { o->add([&] { ++o->timetables; }); };
    p.onCalendarReady = [o] { o->add([&] { ++o->calendars; }); };
    p.onAudioData = [o](_AUDIODATA* a) {
        o->add([&] {
            ++o->audioFrames;
            o->lastAudio = *a;
            o->lastAudio.data = nullptr;
        });
    };
}

// The open record of a simulated recorder on 127.0.0.1 with the tests' account and date.
inline OPENSITEPARAM SimSiteParam(int port, int siteId, const char* name, int channelCount,
                                  std::uint32_t mask, int mode, OWNER* owner)
{
    OPENSITEPARAM p;
    p.userData = 4242;
    p.siteId = siteId;
    p.name = name;
    p.host = "127.0.0.1";
    p.port = port;
    p.userId = "admin";
    p.password = "1234";
    p.mode = mode;
    p.date = 20140315;
    p.time = 103000;
    p.channelMask = mask;
    p.channelCount = channelCount;
    BindOwner(p, owner);
    return p;
}

} // namespace sitetest
