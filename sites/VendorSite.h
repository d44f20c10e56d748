#pragma once

#include "platform/vendor/VendorTypes.h"
#include "sites/ISite.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CVendorSite;

// One opened channel of a vendor-drawn site.
struct PLAYITEM
{
    CVendorSite* site = nullptr;
    CELLINFO* cell = nullptr; // the cell that shows the channel; null when none was found
    std::int32_t handle = -1; // the vendor's live or playback handle; negative = refused
    int channel = 0;          // 0-based
    bool recording = false;   // the vendor saves this stream to a file
    bool soundOn = false;     // the vendor plays this channel's sound
};

// A date and time as the recorders exchange it, month 1..12.
struct VENDORTIME
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;

    int Date() const { return year * 10000 + month * 100 + day; }
    int Time() const { return hour * 10000 + minute * 100 + second; }
    static VENDORTIME FromParam(int date, int time);
    // Whole seconds since 1970; false for a value that is not a date and time of 1400..9999.
    bool ToSeconds(std::int64_t* seconds) const;
    static VENDORTIME FromSeconds(std::int64_t seconds);
};

// What the Hikvision and TVT sites share: the vendor library logs in, decodes and draws into
// the cells' native windows, so the site keeps one play item per opened channel, the day and
// year recording maps, and one worker slot per kind of blocking request.
//
// Threads and locks:
// - The owner's thread calls every ISite operation; Open builds the window table there, since
//   the cells are widgets of that thread.
// - Workers (open, day map, calendar, time go-to, play control, log search) run one per kind;
//   starting one joins the previous of its kind (m_workerLock guards the slots).
// - m_itemLock guards the play items, the site's parameters and the day map; vendor calls on
//   play handles are made under it. Nothing calls out to the owner, and no subscription is
//   ended, while it is held.
// - m_calendarLock (recursive) guards the calendar block, year and months.
class CVendorSite : public ISite
{
public:
    CVendorSite();
    ~CVendorSite() override;

    void SetScreenList(std::vector<CELLINFO*>* cells, std::mutex* cellLock) override;
    void SetScreenManager(IScreenManager* manager) override;
    void Open(OPENSITEPARAM* param) override;
    void Reopen() override;
    void RequestTimeGoto(int year, int month, int day, int hour, int minute, int second) override;
    void RequestTimetable(int date) override;
    void GetTimetable(TIMETABLEDATA* out) override;
    void PlayForward() override;
    void PlayBackward() override;
    void StepForward() override {}
    void StepBackward() override {}
    void SetPlaySpeed(int speedIndex) override;
    void GetPlayDirection(int* direction) override;
    void GetPlaySpeed(int* speedIndex) override;
    int GetStreamNum(int channel) override;
    void SetStreamNum(int stream, int channel) override;
    void RequestCalendar(int date) override;
    void GetCalendar(CALENDARDATA* out) override;
    int GetCalendarChannelCount() override;
    void CloseChannel(int channel) override;
    bool IsIdle() override;
    bool SetAlarmOut(int, int, int) override { return false; }
    void Reserved(int) override {}
    void SetDecodeOption(bool, std::intptr_t) override {}
    void SetAudio(int channelMask, int audioMask, int date, int time) override;
    bool IsDisconnected() override { return !m_connected; }
    int GetState() override { return 0; }
    void SetSourceOption(int) override {}
    void ResetStatistics() override {}
    void SetRequestDone(bool done) override { m_requestDone = done; }
    bool IsRequestDone() override { return m_requestDone; }

    // The Part's own operation after the interface's: fill the calendar from the open's spans.
    virtual void fillCalendarFromSpans(int date, const void* spans);

    // The play items' handles and channels, for tests and the owner.
    std::vector<std::pair<int, std::int32_t>> PlayItems();

protected:
    enum Worker {
        kOpenWorker,
        kTimetableWorker,
        kCalendarWorker,
        kGotoWorker,
        kPlayWorker,
        kLogWorker,
        kWorkerCount
    };

    // The family's halves.
    virtual void openWorker() = 0;
    virtual void reqTimetable(int date) = 0;
    virtual void reqCalendar(int date) = 0;
    virtual void timeGotoWorker(VENDORTIME to) = 0;
    virtual void playWorker(bool forward) = 0;
    // Ends streams and log-in; fromWorker: called by the time go-to worker itself.
    virtual void endRead(bool fromWorker) = 0;
    virtual const char* traceWord() const = 0;

    // Starts a worker in its slot, first joining the slot's previous thread.
    void startWorker(Worker kind, std::function<void()> body);
    // Joins the slot's thread; nothing when called from that very thread.
    void joinWorker(Worker kind);
    void joinAllWorkers();
    // Starts the open worker with the window table as it is (the owner built it).
    void startOpen();
    // The shared start of a time go-to: back to forward at 1x; a go-to to another day ends the
    // streams and opens the site again at that day and time (gotoFlag set when markGoto).
    // Returns the milliseconds the reopen took, or -1 when the day is the current one.
    int reopenAtOtherDay(const VENDORTIME& to, bool markGoto);
    // Joins the go-to, play-control and open workers, in that order (not the caller's own).
    void joinStreamWorkers();

    // The cell that shows a channel, or null. Reads the cells under the owner's cell lock.
    CELLINFO* findCell(const OPENSITEPARAM& param, int channel);
    ZUX2_NATIVE_WINDOW windowOf(int channel);
    // A copy of the parameters, under m_itemLock.
    OPENSITEPARAM params();
    static bool inMask(std::uint32_t mask, int channel)
    {
        return channel >= 0 && channel < 32 && ((mask >> channel) & 1u) != 0;
    }
    static int clampCount(int count);
    int dayMapCount(int channelCount) const;

    // Day map: minutes [begin, end) of day date in the channel's column.
    void markSpan(int channel, const VENDORTIME& begin, const VENDORTIME& end, int date);
    void resetTimetable(int count);
    // The state a freshly initialised site starts from: no log-in, forward at 1x, not connected.
    void resetSessionState();
    // Calendar: allocate when none; reset for another year; mark a day's 24 hours.
    void allocateCalendar(int channelCount);
    void freeCalendar();
    // Under m_calendarLock; false when no block exists.
    bool prepareCalendarYear(int year);
    void markCalendarDay(int channel, int month, int day, unsigned char value);

    // The play position over the items' on-screen times (earliest forward, latest otherwise),
    // else the parameters' start; osd reads one handle's time.
    void playPosition(const std::function<bool(std::int32_t handle, VENDORTIME* time)>& osd,
                      int* year, int* month, int* day, int* hour, int* minute, int* second);

    void trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    static int msSince(std::chrono::steady_clock::time_point start);
    void raiseTimetableReady();
    void raiseCalendarReady();
    void reportError(int code, const char* text);

    std::atomic<std::int32_t> m_loginId{-1};
    std::atomic<std::int32_t> m_alarmHandle{-1};
    std::vector<CELLINFO*>* m_cells = nullptr; // the owner's; not owned
    std::mutex* m_cellLock = nullptr;
    IScreenManager* m_screenManager = nullptr; // not owned

    std::mutex m_itemLock;
    std::vector<std::unique_ptr<PLAYITEM>> m_items; // under m_itemLock
    OPENSITEPARAM m_param;                          // under m_itemLock
    TIMETABLEDATA m_timetable;                      // under m_itemLock
    // Window of channel n's cell, built by Open on the owner's thread; read by the workers
    // that Open starts, which the next Open joins first.
    std::vector<ZUX2_NATIVE_WINDOW> m_windows;

    std::atomic<int> m_direction{PLAYDIRECTION_FORWARD};
    std::atomic<int> m_speedIndex{kSpeedForward1x};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_requestDone{false};
    std::atomic<bool> m_logStop{true};

    std::recursive_mutex m_calendarLock;
    int m_calendarYear = 0; // under m_calendarLock
    std::uint32_t m_calendarMonths = 0;
    std::vector<unsigned char> m_calendar; // channelCount x 9697 bytes; empty = none
    int m_calendarCount = 0;

private:
    std::mutex m_workerLock;
    std::thread m_workers[kWorkerCount]; // under m_workerLock
};

// The vendor-family speed steps per speed index: sign = direction, 1 normal, 2 fast, 0 paused.
constexpr int kVendorSpeedSteps[kPlaySpeedCount] = {-2, -2, -2, -2, -2, -2, -1, 0,
                                                    1,  2,  2,  2,  2,  2,  2};
