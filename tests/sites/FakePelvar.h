#pragma once

// A link-time stand-in for the device access library, for site tests: every pelvar_ function the
// Zubra site calls is defined here, records its call and answers from a script. Callbacks are
// raised on threads of the fake's own, as the library raises them on its workers.

#include <pelvar.h>

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace fakepelvar {

enum HANDLEKIND { LIVE, SEARCH, PLAY };

struct CALL
{
    std::string name;
    HANDLEKIND handle = LIVE;
    std::vector<double> args;
    std::string text;
};

struct MONTH
{
    int year = 0;
    int month = 0;
    std::array<int, 32> days{}; // recordings per day, 1..31
};

// One channel's recorded and event minutes of the loaded day.
struct DAYMAP
{
    std::map<int, std::array<char, 60>> recorded; // key hour x 100 + channel
    std::map<int, std::array<char, 60>> event;
    void Record(int channel, int fromMinuteOfDay, int toMinuteOfDay, bool isEvent = false)
    {
        for (int m = fromMinuteOfDay; m <= toMinuteOfDay; ++m) {
            recorded[(m / 60) * 100 + channel][m % 60] = 1;
            if (isEvent)
                event[(m / 60) * 100 + channel][m % 60] = 1;
        }
    }
};

// What the fake answers; tests write it before they start a site.
struct SCRIPT
{
    int ptzResult = 0;
    int alarmStatusResult = 0;
    int alarmState = 0;
    int alarmResult = 0;
    int numCam = 4;
    std::string model = "ZR-0800";
    std::string reason = "Login Failed!! Invalid User Id or Password";
    std::map<int, std::string> ptzDrivers;
    int authority = 0x1F;
    std::vector<MONTH> months;
    int lastYear = 0, lastMonth = 0, lastDay = 0;
    bool lastDateFails = false;
    DAYMAP day;
    int dateId = 5000;
    bool dateIdFails = false;
    int loadReiResult = 0;
    std::vector<pelvar_search_list_t> list; // the event list of every loaded recording
    int connected = 1;
    bool noLiveHandle = false;
};

// The fake's state: the script, the calls and the callbacks the handles hold.
class CState
{
public:
    static CState& Get();
    void Reset();

    SCRIPT script;

    void Record(CALL call);
    std::vector<CALL> Calls();
    std::vector<CALL> Calls(const std::string& name);
    void ClearCalls();

    // Raise a callback on a thread of the fake, waiting for it to return.
    void Notify(HANDLEKIND kind, int code, int64_t value);
    void Frame(HANDLEKIND kind, int channel, const pelvar_time_t& time, const pelvar_frame_t* frame,
               const pelvar_audio_t* audio);
    void Event(HANDLEKIND kind, const pelvar_time_t& time, int type, int index, const char* text);
    bool HasNotify(HANDLEKIND kind);
    bool HasEvent(HANDLEKIND kind);

    std::mutex lock;
    pelvar_notify_cb notify[3] = {};
    void* notifyUser[3] = {};
    pelvar_av_cb av[3] = {};
    void* avUser[3] = {};
    pelvar_event_cb event[3] = {};
    void* eventUser[3] = {};

private:
    std::vector<CALL> m_calls;
};

} // namespace fakepelvar
