#pragma once

#include "platform/vendor/HikvisionSdk.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

// A scripted Hikvision or TVT recorder, reachable by the simulated backends under 127.0.0.1 and
// its port while the object lives (make it with makeSimulatedRecorder). The script says what the
// recorder answers; it is written from what the vendor calls promise (record layouts, result
// codes), not from their callers. Fill the script before the first log-in; failures, alarms and
// exceptions may be injected at any time.
class CSimulatedVendorRecorder
{
public:
    enum class Family { Hikvision, Tvt };

    struct Span
    {
        Span() = default;
        Span(const QDateTime& begin, const QDateTime& end) : begin(begin), end(end) {}

        QDateTime begin;
        QDateTime end;
        // Hikvision: fields answered as they stand instead of begin and end, for times no
        // calendar holds (a 30 February), which a recorder can still send.
        std::optional<HIK_TIME> beginFields;
        std::optional<HIK_TIME> endFields;

        static Span asGiven(const HIK_TIME& begin, const HIK_TIME& end)
        {
            Span span;
            span.beginFields = begin;
            span.endFields = end;
            return span;
        }
    };
    // Days (1..31) of a month with recordings and with event recordings.
    struct MonthFlags
    {
        std::set<int> recordedDays;
        std::set<int> eventDays;
    };
    // One device-log row, answered after busyAnswers "still searching" answers.
    struct LogEntry
    {
        int busyAnswers = 0;
        HIK_LOG_ROW row{};
    };
    struct File
    {
        int channel = 1; // 1-based
        std::string name;
        QDateTime begin;
        QDateTime end;
        QByteArray content;
    };

    struct Script
    {
        std::string user = "admin";
        std::string password = "4321";
        int analogChannels = 4;                     // Hikvision: byte 52 of the device record
        int localInputs = 4;                        // TVT: byte 0
        int networkInputs = 0;                      // TVT: byte 10
        std::map<int, Span> spans;                  // Hikvision, 1-based channel
        std::map<int, std::vector<Span>> intervals; // TVT, 0-based channel
        std::map<std::tuple<int, int, int>, MonthFlags> months; // (1-based channel, year, month)
        std::vector<QDate> recordedDates;                       // TVT
        std::vector<LogEntry> logRows;                          // Hikvision
        std::map<std::pair<uint32_t, int32_t>, QByteArray> configs; // (command, channel)
        uint32_t workStatus = 0;                                    // 6189 status word
        QByteArray workState;                                       // 6189 answer
        std::vector<File> files;
        int downloadBytesPerSecond = 1 << 20;
        std::set<int> refusedChannels; // live and playback refused (channel as the call names it)
        QString fixture;               // H.264 Annex-B stream every play handle shows
        int frameRate = 25;
    };

    // Something the recorder reports by itself.
    struct Event
    {
        enum Kind { Alarm, Exception } kind = Alarm;
        int32_t code = 0;    // alarm: the message command; exception: its type
        int32_t handle = -1; // exception: the stream concerned
        QByteArray record;   // alarm: the message's record
    };

    CSimulatedVendorRecorder(Family family, uint16_t port);
    ~CSimulatedVendorRecorder();
    CSimulatedVendorRecorder(const CSimulatedVendorRecorder&) = delete;
    CSimulatedVendorRecorder& operator=(const CSimulatedVendorRecorder&) = delete;

    Family family() const { return m_family; }
    uint16_t port() const { return m_port; }
    Script script; // fill before the first log-in; read-only afterwards

    // The recorder registered for the family at that address and port, or null.
    static std::shared_ptr<CSimulatedVendorRecorder> find(Family family, const char* address,
                                                          uint16_t port);

    // The named call (as the backend names it, e.g. "FindNextTime") fails with the code from
    // now on; 0 clears it.
    void injectFailure(const std::string& call, int32_t code);
    bool failure(const std::string& call, int32_t* code) const;

    void raiseAlarm(int32_t command, const QByteArray& record);
    void raiseException(int32_t type, int32_t handle = -1);

    // Backends listen for events while they have a log-in on the recorder.
    int addListener(std::function<void(const Event&)> listener);
    void removeListener(int id);

    // Changes of the script while clients poll (any thread, any time). The next count log-ins
    // are refused with the code, later ones are not.
    void refuseLogins(int count, int32_t code);
    bool takeLoginRefusal(int32_t* code);
    // A configuration answer replacing the script's for (command, channel); an empty record
    // takes the replacement back.
    void replaceConfig(uint32_t command, int32_t channel, const QByteArray& record);
    // The answer of (command, channel): the replacement, else the script's; false when none.
    bool config(uint32_t command, int32_t channel, QByteArray* record) const;

    // The named call (as injectFailure names it) waits when it comes until released, so a test
    // acts while a client is inside its session. waitHeld: until a call waits there.
    void holdCall(const std::string& call);
    void releaseCall(const std::string& call);
    bool waitHeld(const std::string& call, int timeoutMs = 20000);
    // Called by the backends on every call: blocks while the call is held.
    void passHold(const std::string& call);

private:
    void raise(const Event& event);

    const Family m_family;
    const uint16_t m_port;
    // Failures and listeners, guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::map<std::string, int32_t> m_failures;
    std::map<int, std::function<void(const Event&)>> m_listeners;
    int m_nextListener = 1;

    // Script changes and held calls, guarded by m_changeMutex; m_held wakes both sides.
    mutable std::mutex m_changeMutex;
    std::condition_variable m_held;
    int m_refusals = 0;
    int32_t m_refusalCode = 0;
    std::map<std::pair<uint32_t, int32_t>, QByteArray> m_replacedConfigs;
    std::set<std::string> m_holds;
    std::map<std::string, int> m_waiting; // calls waiting at a hold
};

// The recorder a test made, shared with the backends' log-ins.
std::shared_ptr<CSimulatedVendorRecorder> makeSimulatedRecorder(CSimulatedVendorRecorder::Family,
                                                                uint16_t port);
