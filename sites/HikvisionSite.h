#pragma once

#include "platform/vendor/HikvisionSdk.h"
#include "sites/VendorSite.h"

#include <cstdint>

// A Hikvision recorder through the vendor layer: live view and playback drawn by the vendor
// into the cells' windows, day and year maps from record spans and monthly distributions,
// playback control in the vendor's speed steps, PTZ, sound, picture settings, saving a stream,
// the device-log search (mode 3) and the alarm channel (mode 4).
//
// Exceptions and alarms arrive through CHikCallbackRouter, subscribed for this site's log-in
// after it succeeds and unsubscribed before the log-out, so no callback can reach a site that
// is gone.
class CHikvisionSite : public CVendorSite
{
public:
    CHikvisionSite();
    ~CHikvisionSite() override;

    void Init(INetworkService* service) override;
    void EndRead() override;
    void Destroy() override;
    bool GetPlayTime(int* year, int* month, int* day, int* hour, int* minute, int* second) override;
    int GotoFirstRecord() override;
    int GotoLastRecord() override;
    void Pause() override;
    void changeStreamNum(int stream, int channel) override;
    bool PTZControl(int channel, int command, int press, int value, int spare) override;
    void StartRecord(std::string path, int channel, int screen) override;
    void StopRecord(int channel, int screen) override;
    bool IsRecording(int channel) override;
    void AudioOn(int channel) override;
    void AudioOff(int channel) override;
    void SetVideoEffect(int channel, int brightness, int contrast, int hue,
                        int saturation) override;
    void fillCalendarFromSpans(int date, const void* spans) override;

    // The vendor code of a PTZ command, 0 when it has none; negative codes are stops.
    static int PtzCode(int command);
    // The event code of a device-log minor type, 0 when the row is not kept.
    static int LogEventCode(int minorType);

    // The SDK's callbacks, as the router hands them on.
    void onHikException(uint32_t type, int32_t loginId, int32_t handle);
    void onHikAlarm(int32_t command, const char* info, uint32_t length);

protected:
    void openWorker() override;
    void reqTimetable(int date) override;
    void reqCalendar(int date) override;
    void markMonth(int n, int year, int month);
    void timeGotoWorker(VENDORTIME to) override;
    void playWorker(bool forward) override;
    void endRead(bool fromWorker) override;
    const char* traceWord() const override { return "Cedar"; }

private:
    void positionStart(OPENSITEPARAM* param, HIK_SPAN_RESULT* spans);
    void fillTimetableFromSpans(int date, const HIK_SPAN_RESULT* spans);
    void findLogWorker();
    void raiseEvent(int channel, int code, int date, int time);
    void unsubscribe();
    int firstRecord(bool last);
    PLAYITEM* firstItemOf(int channel); // caller holds m_itemLock

    std::uint64_t m_subscription = 0; // router subscription of the current log-in; 0 none
    std::int32_t m_findHandle = -1;   // the device-log search (mode 3)
    HIK_DEVICE_INFO m_deviceInfo{};   // filled by the log-in (open worker)
};
