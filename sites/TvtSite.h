#pragma once

#include "platform/vendor/TvtSdk.h"
#include "sites/VendorSite.h"

#include <cstdint>

// A TVT recorder through the vendor layer: live view and playback by time drawn by the vendor
// into the cells' windows, day maps from the recorded-time search and the year's calendar from
// the recorded-date search. The family has no speed control on the recorder, no PTZ, sound,
// picture settings or saving: those answer neutrally. Only the video wall uses it (modes 0, 1).
class CTvtSite : public CVendorSite
{
public:
    CTvtSite();
    ~CTvtSite() override;

    void Init(INetworkService* service) override;
    void EndRead() override;
    void Destroy() override;
    bool GetPlayTime(int* year, int* month, int* day, int* hour, int* minute, int* second) override;
    int GotoFirstRecord() override { return 0; }
    int GotoLastRecord() override { return 0; }
    void Pause() override {}
    void changeStreamNum(int stream, int channel) override;
    // Nothing is sent: the family has no PTZ here, and saying it worked would be false.
    bool PTZControl(int, int, int, int, int) override { return false; }
    void StartRecord(std::string, int, int) override {}
    void StopRecord(int, int) override {}
    bool IsRecording(int) override { return false; }
    void AudioOn(int) override {}
    void AudioOff(int) override {}
    void SetVideoEffect(int, int, int, int, int) override {}

    // Whether a find-next result delivered a record (not the end, not a failure).
    static bool IsRecordResult(std::int32_t result);

protected:
    void openWorker() override;
    void reqTimetable(int date) override;
    void reqCalendar(int date) override;
    void timeGotoWorker(VENDORTIME to) override;
    void playWorker(bool forward) override;
    void endRead(bool fromWorker) override;
    const char* traceWord() const override { return "Larch"; }

private:
    void positionStart(OPENSITEPARAM* param);
    std::int32_t playBack(std::int32_t loginId, int channel, const VENDORTIME& begin);
};
