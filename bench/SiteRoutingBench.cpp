// What a decoding site's frame routing costs over pushing frames straight into a decoder.
//
// The D1 fixture's access units go, in alternating rounds, (a) through OnVideoFrame of a site
// whose 64-cell list has the matching cell last, and (b) copied and pushed straight into the
// same decode item. The item's codec does nothing, so both sides measure copy, routing and the
// queue only. Prints both rates (frames per second, median of the rounds) and "ratio <site /
// direct>". A Zubra site takes the same frames as the device access library hands them
// (pelvarFrameCallback: the frame record filled, status bits, routing), measured against the
// straight push of the same round and printed as "zubra ratio <zubra / direct>".
//
// Run: build/bench/SiteRoutingBench [frames per round] [rounds] [matching cell, default 63]
#include "media/H264Nal.h"
#include "sites/SiteTestSupport.h"
#include "sites/ZubraSite.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace sitetest;

namespace {

class CNoCodec : public IVCodec
{
public:
    bool Open(int flag) override { return flag == 0; }
    bool Decode(DECODEVFRAME*) override { return true; }
    bool Close() override { return true; }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int perRound = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    QFile file(QStringLiteral(ZUX2_FIXTURE_DIR "/d1_25fps.h264"));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no D1 fixture at %s\n", ZUX2_FIXTURE_DIR);
        return 1;
    }
    const QByteArray bytes = file.readAll();
    std::vector<std::vector<uint8_t>> units = SplitH264Frames(
        reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
    if (units.empty())
        return 1;
    std::vector<READVSTREAM> frames(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        frames[i].data = units[i].data();
        frames[i].length = static_cast<int>(units[i].size());
        frames[i].width = 704;
        frames[i].height = 480;
        frames[i].date = 20240102;
        frames[i].time = 30405;
        for (const H264NalUnit& nal : SplitH264Nals(units[i].data(), units[i].size()))
            if (nal.Type() == kNalIdrSlice)
                frames[i].keyFrame = 1;
    }

    CBareSite site, other;
    CVideoDecodeItem* item = nullptr;
    site.SetDecodeItemFactory([&item](int channel) {
        auto made = std::make_unique<CVideoDecodeItem>(channel);
        made->SetCodecFactory([] { return std::make_unique<CNoCodec>(); });
        item = made.get();
        return made;
    });
    CFakeScreenManager screen;
    CELLTABLE cells;
    const int match = argc > 3 ? std::atoi(argv[3]) : 63;
    for (int cell = 0; cell < 64; ++cell)
        cells.Show(cell, cell % 2 ? &other : &site, cell % 2 ? 0 : 1 + cell % 31, "CH", "Site");
    cells.Show(match, &site, 0, "CH 01", "Site");
    site.SetScreenManager(&screen);
    site.SetScreenList(&cells.list, &cells.lock);
    OPENSITEPARAM param;
    param.channelMask = 0x1;
    site.Open(&param);
    if (!item)
        return 1;

    // The Zubra site, opened live on a port where nothing listens: its log-in fails, its
    // decoders stay, and frames are handed to its callback as the library's decode threads do.
    CMZubraSite zubra;
    CVideoDecodeItem* zubraItem = nullptr;
    zubra.SetDecodeItemFactory([&zubraItem](int channel) {
        auto made = std::make_unique<CVideoDecodeItem>(channel);
        made->SetCodecFactory([] { return std::make_unique<CNoCodec>(); });
        zubraItem = made.get();
        return made;
    });
    CELLTABLE zubraCells;
    for (int cell = 0; cell < 64; ++cell)
        zubraCells.Show(cell, cell % 2 ? static_cast<ISite*>(&other) : &zubra,
                        cell % 2 ? 0 : 1 + cell % 31, "CH", "Site");
    zubraCells.Show(match, &zubra, 0, "CH 01", "Site");
    zubra.Init(nullptr);
    zubra.SetScreenManager(&screen);
    zubra.SetScreenList(&zubraCells.list, &zubraCells.lock);
    OPENSITEPARAM zubraParam;
    zubraParam.host = "127.0.0.1";
    zubraParam.port = 1;
    zubraParam.userId = "admin";
    zubraParam.password = "admin";
    zubraParam.channelMask = 0x1;
    zubraParam.channelCount = 1;
    zubra.Open(&zubraParam);
    if (!zubraItem)
        return 1;
    std::vector<pelvar_frame_t> libraryFrames(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        libraryFrames[i].length = frames[i].length;
        libraryFrames[i].data = frames[i].data;
        libraryFrames[i].width = 704;
        libraryFrames[i].height = 480;
        libraryFrames[i].key = frames[i].keyFrame;
        libraryFrames[i].show = 1;
    }
    const pelvar_time_t frameTime{2024, 1, 2, 3, 4, 5, 0};

    using clock = std::chrono::steady_clock;
    auto rate = [perRound](clock::duration d) {
        return perRound / std::chrono::duration<double>(d).count();
    };
    std::vector<double> routed, direct, zubraRouted, zubraDirect;
    for (int r = 0; r < rounds; ++r) {
        auto z0 = clock::now();
        for (int i = 0; i < perRound; ++i)
            CMZubraSite::pelvarFrameCallback(
                &zubra, 0, &frameTime, nullptr,
                &libraryFrames[static_cast<size_t>(i) % libraryFrames.size()], nullptr);
        zubraRouted.push_back(rate(clock::now() - z0));
        z0 = clock::now();
        for (int i = 0; i < perRound; ++i)
            zubraItem->PushLiveFrame(
                new READVSTREAM(frames[static_cast<size_t>(i) % frames.size()]));
        zubraDirect.push_back(rate(clock::now() - z0));
        auto t0 = clock::now();
        for (int i = 0; i < perRound; ++i)
            site.OnVideoFrame(&frames[static_cast<size_t>(i) % frames.size()]);
        routed.push_back(rate(clock::now() - t0));
        t0 = clock::now();
        for (int i = 0; i < perRound; ++i)
            item->PushLiveFrame(new READVSTREAM(frames[static_cast<size_t>(i) % frames.size()]));
        direct.push_back(rate(clock::now() - t0));
    }
    zubra.EndRead();
    zubra.Destroy();
    for (auto& f : frames)
        f.data = nullptr; // the bytes belong to units
    const double a = median(routed), b = median(direct);
    std::printf("frames per round %d, rounds %d, %zu access units\n", perRound, rounds,
                units.size());
    std::printf("site   %.0f frames/s (through OnVideoFrame, match in cell 64)\n", a);
    std::printf("direct %.0f frames/s (copy and PushLiveFrame)\n", b);
    std::printf("ratio %.3f\n", a / b);
    const double za = median(zubraRouted), zb = median(zubraDirect);
    std::printf("zubra  %.0f frames/s (through pelvarFrameCallback, match in cell 64)\n", za);
    std::printf("direct %.0f frames/s (copy and PushLiveFrame, same rounds)\n", zb);
    std::printf("zubra ratio %.3f\n", za / zb);
    return 0;
}
