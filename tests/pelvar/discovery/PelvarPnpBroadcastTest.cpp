// The discovery module at its defaults: a real broadcast to 255.255.255.255:8000, inside network
// namespaces made for the test, so nothing reaches the machine's own network.
#include "tests/device/DiscoveryTestSupport.h"

#include <pelvar.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using discoverytest::CNetNamespaces;
using discoverytest::CResponder;

// Collects the notifications of the search. devices and ended change only under lock, and changed
// wakes the test's waits.
struct Found
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<pelvar_pnp_device_t> devices;
    bool ended = false;

    static int32_t onNotify(void* user, int32_t code, int64_t value)
    {
        auto* self = static_cast<Found*>(user);
        std::lock_guard<std::mutex> g(self->lock);
        // For a found device, value carries the address of its record. The record is copied so the
        // test keeps it after the callback returns.
        if (code == CB_PELVAR_PNP_FOUND)
            self->devices.push_back(*reinterpret_cast<const pelvar_pnp_device_t*>(value));
        self->ended = self->ended || code == CB_PELVAR_PNP_END;
        self->changed.notify_all();
        return 0;
    }
};

TEST(PelvarPnpBroadcastTest, FindsTheRecorderOnTheLocalNetwork)
{
    CNetNamespaces ns;
    if (!ns.ok())
        GTEST_SKIP() << "no network namespace for broadcasting: " << ns.error();
    CResponder responder;
    ASSERT_TRUE(responder.start({"--family", "zubra", "--port", "8000", "--name", "Loading Dock",
                                 "--model", "ZR-1600", "--channels", "16", "--service-port", "9100",
                                 "--address", "10.77.0.100"},
                                ns.responderNamespace()));
    Found found;
    // The search runs inside the client namespace. A failed ASSERT in the lambda ends only the
    // lambda.
    ASSERT_TRUE(ns.runInClient([&] {
        void* h = pelvar_pnp_new(0);
        ASSERT_NE(h, nullptr);
        pelvar_set_cb(h, &Found::onNotify, &found);
        ASSERT_EQ(pelvar_pnp_start(h), 0);
        {
            std::unique_lock<std::mutex> g(found.lock);
            found.changed.wait_for(g, discoverytest::kWait, [&] { return !found.devices.empty(); });
        }
        // The first wait ends on the first device or after kWait. stop must then bring the end
        // notification before the handle is deleted.
        pelvar_pnp_stop(h);
        {
            std::unique_lock<std::mutex> g(found.lock);
            EXPECT_TRUE(
                found.changed.wait_for(g, discoverytest::kWait, [&] { return found.ended; }));
        }
        pelvar_pnp_delete(h);
    }));
    // The single responder must yield exactly one device.
    ASSERT_EQ(found.devices.size(), 1u);
    const pelvar_pnp_device_t& d = found.devices[0];
    EXPECT_STREQ(d.ip, "10.77.0.100");
    EXPECT_EQ(d.port, 9100);
    EXPECT_EQ(d.numVideoIn, 16);
    EXPECT_STREQ(d.model, "ZR-1600");
    EXPECT_STREQ(d.nickname, "Loading Dock");
}

} // namespace
