// The local H.264 file site: made by the factory for type 0, it plays an ffmpeg-made file into
// cell 0, holds the file reader while four frames wait and counts the pictures it shows.

#include "sites/H264FileSite.h"

#include "MediaFixtures.h"
#include "media/FakeScreenManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Lets through as many pictures as the test allows; the decode thread waits in PutPicture
// for the rest.
class CGateScreenManager : public CFakeScreenManager
{
public:
    void PutPicture(SCREENPICTURE* picture) override
    {
        std::unique_lock<std::mutex> hold(m_gateLock);
        ++m_entered;
        m_gateChanged.notify_all();
        m_gateChanged.wait(hold, [this] { return m_allowed > 0; });
        --m_allowed;
        hold.unlock();
        CFakeScreenManager::PutPicture(picture);
    }
    void allow(int pictures)
    {
        std::lock_guard<std::mutex> hold(m_gateLock);
        m_allowed += pictures;
        m_gateChanged.notify_all();
    }
    // Waits (bounded) until n calls have come in.
    bool waitEntered(int n)
    {
        std::unique_lock<std::mutex> hold(m_gateLock);
        return m_gateChanged.wait_for(hold, 60s, [&] { return m_entered >= n; });
    }

private:
    std::mutex m_gateLock;
    std::condition_variable m_gateChanged;
    int m_entered = 0;
    int m_allowed = 0;
};

// A site whose decode thread takes nothing, so the queue only fills; counts the frames offered.
class CStalledSite : public CH264FileSite
{
public:
    void DecodeThread() override {}
    void OnVideoFrame(READVSTREAM* frame) override
    {
        ++offered;
        CH264FileSite::OnVideoFrame(frame);
    }
    std::atomic<int> offered{0};
};

class H264FileSite : public zux2test::FfmpegTest
{
protected:
    void SetUp() override
    {
        FfmpegTest::SetUp();
        if (IsSkipped())
            return;
        clip = path("clip.h264");
        // One slice a picture: the file source hands over one unit at a time, and the site
        // decodes each as a whole frame.
        ASSERT_TRUE(zux2test::makeH264(clip, 176, 144, 20, 10, "sliced-threads=0:slices=1"));
    }
    OPENSITEPARAM param() const
    {
        OPENSITEPARAM p;
        p.host = clip.toStdString();
        return p;
    }
    QString clip;
};

TEST_F(H264FileSite, FactoryMakesItForTypeZeroAndItPlaysIntoCellZero)
{
    ISite* raw = nullptr;
    ASSERT_TRUE(CreateSite(&raw, SITETYPE_H264FILE));
    std::unique_ptr<ISite> site(raw);
    EXPECT_EQ(site->typeId, 0u);
    auto* file = dynamic_cast<CH264FileSite*>(site.get());
    ASSERT_NE(file, nullptr);

    CFakeScreenManager screen;
    site->Init(nullptr);
    site->SetScreenManager(&screen);
    site->SetScreenList(nullptr, nullptr);
    OPENSITEPARAM p = param();
    site->Open(&p);
    // The file loops, so more pictures than it has frames arrive.
    ASSERT_GE(screen.WaitPictures(30), 30u);
    const int counted = file->GetPictureCount();
    EXPECT_GE(counted, 30);
    const std::vector<CFakeScreenManager::PICTURE> pictures = screen.Pictures();
    for (const auto& picture : pictures) {
        ASSERT_EQ(picture.fields.screen, 0);
        ASSERT_EQ(picture.caption1, "");
        ASSERT_EQ(picture.caption2, "");
        ASSERT_EQ(picture.fields.width, 176);
        ASSERT_EQ(picture.fields.height, 144);
    }
    // The first picture is the file's first frame as ffmpeg decodes it.
    const QByteArray reference = zux2test::ffmpegBgra(clip, 176, 144);
    ASSERT_GE(reference.size(), 176 * 144 * 4);
    EXPECT_GT(zux2test::psnr(pictures[0].pixels.data(),
                             reinterpret_cast<const uint8_t*>(reference.constData()),
                             176 * 144 * 4),
              30.0);
    screen.WaitPictures(pictures.size() + 5);
    EXPECT_GT(file->GetPictureCount(), counted);

    // The neutral answers.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    EXPECT_FALSE(site->GetPlayTime(&y, &mo, &d, &h, &mi, &s));
    EXPECT_FALSE(site->PTZControl(0, 1, 1, 0, 0));
    EXPECT_FALSE(site->SetAlarmOut(0, 0, 1));
    EXPECT_FALSE(site->IsRecording(0));
    EXPECT_FALSE(site->IsDisconnected());
    EXPECT_EQ(site->GotoFirstRecord(), 0);
    EXPECT_EQ(site->GotoLastRecord(), 0);
    EXPECT_EQ(site->GetCalendarChannelCount(), 0);
    EXPECT_EQ(site->GetState(), 0);
    EXPECT_EQ(site->GetStreamNum(0), 1);
    EXPECT_TRUE(site->IsIdle());
    EXPECT_TRUE(site->IsRequestDone());
    site->EndRead();
    site->Destroy();
    const size_t after = screen.Pictures().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(screen.Pictures().size(), after); // nothing after Destroy
}

// Pictures coded as several slices are decoded whole: one picture per frame of the file, each
// equal to ffmpeg's decode of that frame.
TEST_F(H264FileSite, PicturesOfSeveralSlicesAreDecodedWhole)
{
    const QString sliced = path("sliced.h264");
    constexpr int kFrames = 12;
    ASSERT_TRUE(zux2test::makeH264(sliced, 176, 144, kFrames, 6, "sliced-threads=0:slices=4"));
    const QByteArray reference = zux2test::ffmpegBgra(sliced, 176, 144);
    constexpr int kBytes = 176 * 144 * 4;
    ASSERT_EQ(reference.size(), kFrames * kBytes);

    CH264FileSite site;
    CFakeScreenManager screen;
    site.Init(nullptr);
    site.SetScreenManager(&screen);
    OPENSITEPARAM p;
    p.host = sliced.toStdString();
    site.Open(&p);
    ASSERT_GE(screen.WaitPictures(kFrames + 1), size_t(kFrames + 1));
    site.Destroy();
    const std::vector<CFakeScreenManager::PICTURE> pictures = screen.Pictures();
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(pictures[size_t(i)].pixels.size(), size_t(kBytes));
        EXPECT_GT(zux2test::psnr(pictures[size_t(i)].pixels.data(),
                                 reinterpret_cast<const uint8_t*>(reference.constData()) +
                                     size_t(i) * kBytes,
                                 kBytes),
                  30.0);
    }
    // The file plays again from its start.
    EXPECT_GT(zux2test::psnr(pictures[kFrames].pixels.data(),
                             reinterpret_cast<const uint8_t*>(reference.constData()), kBytes),
              30.0);
}

// Which units begin a picture: the first slice of one (first_mb_in_slice 0) and what precedes
// slices; later slices and the end of a sequence belong to the picture before them.
TEST(H264FileSiteUnits, StartsPicture)
{
    const struct
    {
        std::vector<uint8_t> unit;
        bool starts;
    } cases[] = {
        {{0, 0, 0, 1, 0x65, 0x88}, true},  // IDR slice, first_mb 0
        {{0, 0, 1, 0x41, 0x9A}, true},     // P slice, first_mb 0, 3-byte code
        {{0, 0, 0, 1, 0x41, 0x24}, false}, // P slice, first_mb 8
        {{0, 0, 0, 1, 0x67, 0x42}, true},  // SPS
        {{0, 0, 0, 1, 0x68, 0xCE}, true},  // PPS
        {{0, 0, 0, 1, 0x06, 0x05}, true},  // SEI
        {{0, 0, 0, 1, 0x09, 0xF0}, true},  // access unit delimiter
        {{0, 0, 0, 1, 0x0A}, false},       // end of sequence
        {{0, 0, 0, 1, 0x65}, false},       // a slice cut after its header
        {{0, 0, 0, 1}, false},             // a start code alone
        {{0x65, 0x88}, true},              // no start code
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.unit));
        EXPECT_EQ(CH264FileSite::StartsPicture(c.unit.data(), c.unit.size()), c.starts);
    }
}

TEST_F(H264FileSite, AFifthFrameWaitsAndDestroyEndsTheWait)
{
    CStalledSite site;
    site.Init(nullptr);
    OPENSITEPARAM p = param();
    site.Open(&p);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (site.offered < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(site.offered, 5);
    EXPECT_EQ(site.QueuedFrames(), CH264FileSite::kQueueLimit);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(site.offered, 5); // the reader is held inside the fifth
    EXPECT_EQ(site.QueuedFrames(), CH264FileSite::kQueueLimit);

    auto destroyed = std::async(std::launch::async, [&] { site.Destroy(); });
    EXPECT_EQ(destroyed.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(site.QueuedFrames(), 0u);
}

TEST_F(H264FileSite, ResetThenTwoPicturesCountsTwo)
{
    CH264FileSite site;
    CGateScreenManager screen;
    site.Init(nullptr);
    site.SetScreenManager(&screen);
    OPENSITEPARAM p = param();
    site.Open(&p);
    ASSERT_TRUE(screen.waitEntered(1)); // the first picture waits at the screen
    EXPECT_EQ(site.GetPictureCount(), 1);
    site.ResetPictureCount();
    EXPECT_EQ(site.GetPictureCount(), 0);
    screen.allow(2); // the waiting one and one more; the third after the reset waits
    ASSERT_TRUE(screen.waitEntered(3));
    EXPECT_EQ(site.GetPictureCount(), 2);
    screen.allow(1000000);
    site.Destroy();
}

TEST_F(H264FileSite, AMissingFileShowsNothingAndEndsCleanly)
{
    CH264FileSite site;
    CFakeScreenManager screen;
    site.Init(nullptr);
    site.SetScreenManager(&screen);
    OPENSITEPARAM p;
    p.host = path("none.h264").toStdString();
    site.Open(&p);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(site.GetPictureCount(), 0);
    site.Destroy();
    site.Destroy(); // twice is harmless
}

} // namespace
