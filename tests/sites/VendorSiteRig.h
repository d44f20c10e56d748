#pragma once

// A Hikvision or TVT site over a simulated recorder: the widget screen manager whose cells the
// vendor draws into, 16 cell records (cell n shows channel n), and what the site reported.

#include "platform/vendor/VendorTestSupport.h"
#include "sim/vendor/SimVendorBackends.h"
#include "sites/ISite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vendorsite {

using namespace vendortest;

constexpr auto kBound = std::chrono::seconds(30); // generous: a loaded two-core machine

// What the site raised through its open record; every field under lock.
struct Reports
{
    std::mutex lock;
    std::vector<std::pair<int, std::string>> errors; // code, text
    std::vector<EVENTDATA> logRows;
    std::vector<int> logStates; // state of every log report, the end (0) included
    std::vector<EVENTDATA> events;
    std::atomic<int> timetables{0};
    std::atomic<int> calendars{0};

    std::vector<std::pair<int, std::string>> Errors()
    {
        std::lock_guard<std::mutex> hold(lock);
        return errors;
    }
};

class Rig
{
public:
    Rig() : cells(makeCells())
    {
        for (int i = 0; i < 16; ++i) {
            store.push_back(std::make_unique<CELLINFO>(i));
            store.back()->reset();
            store.back()->channel = i;
            list.push_back(store.back().get());
        }
    }

    OPENSITEPARAM Param(uint16_t port, int mode, std::uint32_t mask, int count)
    {
        OPENSITEPARAM p;
        p.siteId = 7;
        p.name = "Depot";
        p.host = "127.0.0.1";
        p.mac = "00:11:22:33:44:55";
        p.port = port;
        p.userId = "admin";
        p.password = "4321";
        p.mode = mode;
        p.channelMask = mask;
        p.channelCount = count;
        auto r = reports;
        p.onErrorMessage = [r](int, int code, const char* text) {
            std::lock_guard<std::mutex> hold(r->lock);
            r->errors.emplace_back(code, text ? text : "");
        };
        p.onTimetableReady = [r] { r->timetables++; };
        p.onCalendarReady = [r] { r->calendars++; };
        p.onLogRow = [r](EVENTDATA* e, int state) {
            std::lock_guard<std::mutex> hold(r->lock);
            r->logStates.push_back(state);
            if (e)
                r->logRows.push_back(*e);
        };
        p.onEvent = [r](EVENTDATA* e) {
            std::lock_guard<std::mutex> hold(r->lock);
            r->events.push_back(*e);
        };
        return p;
    }

    // Makes, initialises and opens a site of the type; waits until its open has finished.
    std::unique_ptr<ISite> Open(unsigned int type, OPENSITEPARAM param, bool wait = true)
    {
        ISite* made = nullptr;
        EXPECT_TRUE(CreateSite(&made, type));
        std::unique_ptr<ISite> site(made);
        site->Init(nullptr);
        site->SetScreenManager(cells.get());
        site->SetScreenList(&list, &cellLock);
        site->Open(&param);
        if (wait) {
            EXPECT_TRUE(waitWithEvents([&] { return site->IsRequestDone(); }, kBound));
        }
        return site;
    }

    static void Close(std::unique_ptr<ISite>& site)
    {
        site->EndRead();
        site->Destroy();
        site.reset();
    }

    ZUX2_NATIVE_WINDOW Window(int cell) { return cellWindow(*cells, cell); }

    std::unique_ptr<CScreenManagerWidget> cells;
    std::vector<std::unique_ptr<CELLINFO>> store;
    std::vector<CELLINFO*> list;
    std::mutex cellLock;
    std::shared_ptr<Reports> reports = std::make_shared<Reports>();
};

inline int count(const std::vector<std::string>& entries, const std::string& needle)
{
    return static_cast<int>(
        std::count_if(entries.begin(), entries.end(),
                      [&](const std::string& e) { return e.find(needle) != std::string::npos; }));
}

} // namespace vendorsite
