/*
 * Test doubles for the sessions that an event session factory creates. CTestFactory overrides the
 * three creation calls and counts every request per group under one mutex. For a group with
 * pending failures it returns null; for a group in fakeGroups it hands out a CFakeSource or
 * walltest::CFakeSite bound to a new record; otherwise it defers to the base factory. Each record
 * is held both by the factory's list and by its double, so a test can still read the calls, the
 * Open parameter and the alive flag after the double is gone. Records lock their own fields, so
 * the test can read them while the double's caller writes them on another thread.
 */
#pragma once

// Doubles of the event receiver's and the log search's sessions: a media source that keeps the
// record it was opened with (so a test can raise its callbacks) and a factory that counts, fails
// or fakes what it makes, handing the real sessions out otherwise.

#include "device/IHTTPSocket.h"
#include "device/IMediaSource.h"
#include "monitoring/EventSessionFactory.h"
#include "videowall/WallTestSupport.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace eventtest {

// What a fake source was asked; outlives the source.
struct SourceRecord
{
    // Guards every field below; each accessor copies under it, so a reader never sees a
    // half-written vector or parameter.
    std::mutex lock;
    // Stays -1 until createSource fills in the requested group.
    int modelGroup = -1;
    int mode = 0;
    // Method names in call order; only Open, Start, Stop and Close append here, and every other
    // override leaves it untouched.
    std::vector<std::string> calls;
    // Overwritten on each Open, so after two Opens only the second parameter remains.
    OPENSOURCEPARAM param; // of Open
    // Set to false only by CFakeSource's destructor; the record itself outlives the source through
    // the shared_ptr.
    bool alive = true;

    // Returns a copy, so a test can iterate it while the source keeps appending.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> g(lock);
        return calls;
    }
    OPENSOURCEPARAM Param()
    {
        std::lock_guard<std::mutex> g(lock);
        return param;
    }
    bool Alive()
    {
        std::lock_guard<std::mutex> g(lock);
        return alive;
    }
};

// Apart from the four recorded lifecycle calls, every override does nothing and returns 0 or false
// where it must return something.
class CFakeSource : public IMediaSource
{
public:
    explicit CFakeSource(std::shared_ptr<SourceRecord> record) : m_record(std::move(record)) {}
    ~CFakeSource() override
    {
        std::lock_guard<std::mutex> g(m_record->lock);
        m_record->alive = false;
    }
    // Dereferences param without a check, so the caller must pass a valid structure; always
    // reports success.
    bool Open(OPENSOURCEPARAM* param) override
    {
        std::lock_guard<std::mutex> g(m_record->lock);
        m_record->calls.push_back("Open");
        m_record->param = *param;
        return true;
    }
    bool Start() override { return note("Start"); }
    bool Stop() override { return note("Stop"); }
    void Close() override { note("Close"); }
    void RequestTimeGoto(int, int, int, int, int, int) override {}
    void RequestTimetable(int) override {}
    void RequestEvtLog(int, int, int) override {}
    int GetFirstRecordTime() override { return 0; }
    int GetLastRecordTime() override { return 0; }
    void PlayForward() override {}
    void PlayBackward() override {}
    void GotoFirstRecord(int) override {}
    void GotoFirstRecord() override {}
    void GotoLastRecord(int) override {}
    void GotoLastRecord() override {}
    void StepForward() override {}
    void StepBackward() override {}
    void SetPlaySpeed(int) override {}
    void Pause() override {}
    void GetPlayDirection(int&) override {}
    void GetPlaySpeed(int&) override {}
    void ChangeStreamNum(int, int) override {}
    int GetStreamNum(int) override { return 0; }
    void SetStreamNum(int, int) override {}
    void RequestCalendar(int) override {}
    bool PTZControl(int, int, int, int, int) override { return false; }
    bool SetAlarmOut(int, int, int) override { return false; }
    void RequestStream(int, int, int, int) override {}
    bool IsDisconnected() override { return false; }
    bool QueryOption(int, int) override { return false; }
    void SetSourceOption(int) override {}

private:
    // Shared by Start, Stop and Close: it appends under the record's lock and returns true, which
    // Close discards.
    bool note(const char* call)
    {
        std::lock_guard<std::mutex> g(m_record->lock);
        m_record->calls.push_back(call);
        return true;
    }
    std::shared_ptr<SourceRecord> m_record;
};

// A factory that writes down every session it makes. Groups listed in fakeGroups get doubles;
// the others get the real sessions. failures[g] makes the next creations of group g fail.
class CTestFactory : public EventSessionFactory
{
public:
    std::mutex lock;
    // Groups 2 and 4 get doubles unless a test edits this list before any creation.
    std::vector<int> fakeGroups{2, 4};
    // Forced failures left per group; each creation for that group spends one and returns null.
    // operator[] adds a 0 entry for any group not listed.
    std::map<int, int> failures;
    // Shared by createSource and createSite, so both kinds of creation count under the same group
    // key.
    std::map<int, int> made; // creations asked for, failed ones included, by group
    // Counts createHttp calls, which are never failed or faked.
    int httpMade = 0;
    std::vector<std::shared_ptr<SourceRecord>> sources;
    std::vector<std::shared_ptr<walltest::SiteRecord>> sites;

    // Order inside the lock: count, then spend a failure, then choose fake or real, so Made counts
    // failed and real creations too. Example: with failures[2] = 1, two createSource(2) calls give
    // null and then a CFakeSource, and Made(2) is 2.
    std::unique_ptr<IMediaSource> createSource(int group, int mode,
                                               INetworkService* service) override
    {
        std::shared_ptr<SourceRecord> record;
        {
            std::lock_guard<std::mutex> g(lock);
            ++made[group];
            if (failures[group] > 0) {
                --failures[group];
                return nullptr;
            }
            // The base factory runs with lock still held, so it must not call back into this
            // factory.
            if (!isFake(group))
                return EventSessionFactory::createSource(group, mode, service);
            record = std::make_shared<SourceRecord>();
            record->modelGroup = group;
            record->mode = mode;
            sources.push_back(record);
        }
        // The record is already listed before the source exists, so Sources() can return it before
        // the caller receives the source.
        return std::make_unique<CFakeSource>(record);
    }
    std::unique_ptr<ISite> createSite(int group) override
    {
        std::shared_ptr<walltest::SiteRecord> record;
        {
            std::lock_guard<std::mutex> g(lock);
            ++made[group];
            if (failures[group] > 0) {
                --failures[group];
                return nullptr;
            }
            if (!isFake(group))
                return EventSessionFactory::createSite(group);
            record = std::make_shared<walltest::SiteRecord>();
            sites.push_back(record);
        }
        // The double receives group + 1 as its first argument; for example, group 4 gives 5.
        return std::make_unique<walltest::CFakeSite>(static_cast<unsigned int>(group) + 1, record);
    }
    std::unique_ptr<IHTTPSOCKET> createHttp() override
    {
        {
            std::lock_guard<std::mutex> g(lock);
            ++httpMade;
        }
        return EventSessionFactory::createHttp();
    }

    int Made(int group)
    {
        std::lock_guard<std::mutex> g(lock);
        return made[group];
    }
    int HttpMade()
    {
        std::lock_guard<std::mutex> g(lock);
        return httpMade;
    }
    std::vector<std::shared_ptr<SourceRecord>> Sources()
    {
        std::lock_guard<std::mutex> g(lock);
        return sources;
    }
    std::vector<std::shared_ptr<walltest::SiteRecord>> Sites()
    {
        std::lock_guard<std::mutex> g(lock);
        return sites;
    }

private:
    // A linear search over fakeGroups; it is called only while lock is held.
    bool isFake(int group) const
    {
        for (int g : fakeGroups)
            if (g == group)
                return true;
        return false;
    }
};

} // namespace eventtest
