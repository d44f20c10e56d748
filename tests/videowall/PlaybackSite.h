#pragma once

// A fake site for the playback tests: its playback calls are logged in order (as
// "<type>:<index> <call>") and its answers are set by the test.

#include "WallTestSupport.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace walltest {

// A fake site whose playback calls are logged and whose answers a test sets.
class CPlaybackSite : public CFakeSite
{
public:
    struct Answers
    {
        int firstRecord = 0;
        int lastRecord = 0;
        bool hasTime = false;
        int time[6] = {};
        int speed = -1;     // -1: leaves the output alone
        int direction = -1; // -1: leaves the output alone
        int calendarCount = 0;
        std::vector<unsigned char> calendar;                  // what GetCalendar copies
        std::vector<std::pair<int, unsigned char>> timetable; // (minute * 128 + channel, mark)
    };
    // The answers of a site whose recordings run from first to last (yyyymmdd).
    static Answers recordSpan(int first, int last)
    {
        Answers answers;
        answers.firstRecord = first;
        answers.lastRecord = last;
        return answers;
    }
    CPlaybackSite(unsigned int type, std::vector<std::string>* log, const Answers& answers)
        : CFakeSite(type), m_log(log), m_answers(answers)
    {
    }
    void RequestTimeGoto(int y, int mo, int d, int h, int mi, int s) override
    {
        char text[64];
        std::snprintf(text, sizeof text, "TimeGoto %04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi,
                      s);
        add(text);
    }
    bool GetPlayTime(int* y, int* mo, int* d, int* h, int* mi, int* s) override
    {
        add("GetPlayTime");
        int* out[] = {y, mo, d, h, mi, s};
        for (int i = 0; i < 6; ++i)
            *out[i] = m_answers.time[i];
        return m_answers.hasTime;
    }
    void RequestTimetable(int date) override { add("Timetable " + std::to_string(date)); }
    void GetTimetable(TIMETABLEDATA* out) override
    {
        add("GetTimetable");
        out->channelCount = 7;
        for (const auto& mark : m_answers.timetable)
            out->minutes[mark.first / 128][mark.first % 128] = mark.second;
    }
    void PlayForward() override { add("PlayForward"); }
    void PlayBackward() override { add("PlayBackward"); }
    int GotoFirstRecord() override
    {
        add("GotoFirstRecord");
        return m_answers.firstRecord;
    }
    int GotoLastRecord() override
    {
        add("GotoLastRecord");
        return m_answers.lastRecord;
    }
    void StepForward() override { add("StepForward"); }
    void StepBackward() override { add("StepBackward"); }
    void SetPlaySpeed(int index) override
    {
        add("SetPlaySpeed " + std::to_string(index));
        m_answers.speed = index;
    }
    void Pause() override { add("Pause"); }
    void GetPlayDirection(int* direction) override
    {
        if (m_answers.direction >= 0)
            *direction = m_answers.direction;
    }
    void GetPlaySpeed(int* speed) override
    {
        if (m_answers.speed >= 0)
            *speed = m_answers.speed;
    }
    void RequestCalendar(int date) override { add("Calendar " + std::to_string(date)); }
    void GetCalendar(CALENDARDATA* out) override
    {
        add("GetCalendar");
        out->channelCount = m_answers.calendarCount;
        if (out->data && !m_answers.calendar.empty())
            std::copy(m_answers.calendar.begin(), m_answers.calendar.end(),
                      const_cast<unsigned char*>(out->data));
    }
    int GetCalendarChannelCount() override { return m_answers.calendarCount; }

private:
    void add(const std::string& call)
    {
        std::lock_guard<std::mutex> hold(s_logLock);
        m_log->push_back(std::to_string(typeId) + ":" + std::to_string(m_index) + " " + call);
    }

public:
    int m_index = 0;
    static inline std::mutex s_logLock; // appends from any thread

private:
    std::vector<std::string>* m_log;
    Answers m_answers;
};

} // namespace walltest
