#pragma once

// A display frame on the wall screen manager of WallTestSupport.h, for the frame's tests.

#include "WallTestSupport.h"
#include "videowall/DisplayFrame.h"

#include <QPointer>

#include <memory>

namespace walltest {

// A frame on the wall screen manager; the test subclass reaches the tour fields.
class CTestFrame : public CDisplayFrame
{
public:
    CTestFrame(CConfiguration* config, std::shared_ptr<WallManagerLog> log, bool failDirect2D)
        : CDisplayFrame(config, nullptr, Qt::WindowFlags(),
                        std::make_unique<CTestRenderThread>(log, failDirect2D))
    {
    }
    void startTour()
    {
        m_sequenceRunning = true;
        m_sequenceTimer.start(60000);
    }
    CWallScreenManager* wall() { return static_cast<CTestRenderThread*>(renderThread())->wall(); }
};

struct Frame
{
    explicit Frame(int mode = 0, int style = 0, bool failDirect2D = false,
                   CConfiguration* config = nullptr)
        : log(std::make_shared<WallManagerLog>()), frame(new CTestFrame(config, log, failDirect2D))
    {
        frame->setSiteFactory(farm.Factory());
        frame->setMode(mode);
        frame->resize(640, 360);
        frame->initRender(0, 0, 16, style, CRenderThread::KIND_DRAWING);
        capture = std::make_shared<AudioCapture>();
        auto shared = capture;
        frame->setAudioSinkFactory([shared] { return std::make_unique<CCaptureSink>(shared); });
    }
    ~Frame() { delete frame.data(); }

    // A fake site of a type in the site list, bound to cells first .. first+count-1 with
    // channels 0.. in order.
    CFakeSite* site(unsigned int type, int siteId, int first, int count)
    {
        auto* site = static_cast<CFakeSite*>(
            frame->addSiteEntry(std::make_unique<CFakeSite>(type), OPENSITEPARAM(), type - 1));
        for (int i = 0; i < count; ++i)
            frame->bindCell(first + i, site, siteId, i, 100 + first + i, "CH", "site");
        return site;
    }

    CSiteFarm farm; // the frame's site objects, when it makes them
    std::shared_ptr<WallManagerLog> log;
    QPointer<CTestFrame> frame;
    std::shared_ptr<AudioCapture> capture;
};

} // namespace walltest
