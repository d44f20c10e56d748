// Live module exports: what stopped handles store, what running handles post, PTZ rights by
// protocol, generation and firmware, the talk codec, and the getters.

#include "TestModule.h"
#include "ZubraSim.h"

#include "pelvar.h"
#include "pelvar/src/pelvar_live.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace zux2test;

namespace {

// The simulated recorder's description: four channels, where index 2 ("Three") has no PTZ protocol
// and index 4 is past the end. The PTZ cases rely on both facts, and the multi-view test relies on
// there being four channels. The one user, admin with password 1234, is what every login below
// uses.
const char kDevice[] = R"({"device": {"protocol": "5aa5", "model": "ZR-0400", "firmware": "2.0.0.0",
    "name": "Lobby", "audio_in": 2, "alarms": 4,
    "channels": [{"name": "One", "ptz": "PELCO-P"}, {"name": "Two", "ptz": "PELCO-D"},
                 {"name": "Three"}, {"name": "Four", "ptz": "PELCO-D"}],
    "users": [{"id": "admin", "password": "1234", "rights": 27}]}})";

// Copies the first n 32-bit words of a message's data. n must not exceed what the data holds. With
// n 0 the copy is skipped, so an empty expectation compares against an empty vector.
std::vector<int32_t> words(const hnq_msg_t& m, int n)
{
    std::vector<int32_t> w(static_cast<size_t>(n));
    if (n > 0)
        std::memcpy(w.data(), m.data, sizeof(int32_t) * static_cast<size_t>(n));
    return w;
}

TEST(LiveModule, StoppedHandlesStoreWhatTheNextStartUses)
{
    // Taken before the handle is made, so a client id of 0 (which takes the current time) must
    // land within five seconds of it.
    const time_t now = std::time(nullptr);
    void* h = pelvar_live_new(0, 0);
    // The second argument makes a multi-view handle. The first is the client id, and this one is
    // kept as given.
    void* multi = pelvar_live_new(5, 1);
    ASSERT_TRUE(h && multi);
    pelvar_live_t* l = dl_live_check(h);
    pelvar_live_t* m = dl_live_check(multi);

    // Client id 0 takes the current time.
    EXPECT_LE(std::llabs(static_cast<long long>(pelvar_client_id(h)) - now), 5);
    EXPECT_EQ(5u, pelvar_client_id(multi));
    EXPECT_EQ(-1, l->audio_channel);
    // Defaults of a new handle: every channel shown, 500 ms buffering, a 30000 ms window.
    EXPECT_EQ(0xFFFFFFFFu, l->show_mask.load());
    EXPECT_EQ(500.0, l->timing.buffering.load());
    EXPECT_EQ(30000.0, l->timing.window.load());
    // Every slot records its own index and the handle that owns it.
    for (int i = 0; i < live_limits::kSlots; ++i)
        EXPECT_TRUE(l->slot[i].index == i && l->slot[i].owner == l);

    // Split screens belong to multi-view handles only.
    EXPECT_EQ(-1, pelvar_live_show(multi, 1));
    EXPECT_EQ(-1, pelvar_live_show_ex(multi, 1, 0, 0));
    EXPECT_EQ(-1, pelvar_live_multi_view(h, 4, 0));
    struct Split
    {
        int type, first, result, storedType, storedFirst;
    };
    // The cases run in order on one handle, so a refused type (3, then 0) must leave the previous
    // case's values. Accepted calls store what the table lists, and the stored first channel lands
    // on a multiple of the stored type. For example, 9 with first 13 is stored as 8 and 8, 16 with
    // 15 as 16 and 0, and 4 with 6 as 4 and 4.
    for (const Split& s : {Split{9, 13, 0, 8, 8}, Split{3, 0, -1, 8, 8}, Split{16, 15, 0, 16, 0},
                           Split{1, 7, 0, 1, 7}, Split{4, 6, 0, 4, 4}, Split{0, 0, -1, 4, 4}}) {
        SCOPED_TRACE(s.type);
        EXPECT_EQ(s.result, pelvar_live_multi_view(multi, s.type, s.first));
        EXPECT_EQ(s.storedType, m->split_type);
        EXPECT_EQ(s.storedFirst, m->split_first);
    }

    struct Buffering
    {
        int ms, result;
        double kept;
    };
    // 5000 ms is accepted and 5001 is refused. So is -1, which leaves the 5000 from the first
    // case. 0 is accepted and stored.
    for (const Buffering& b : {Buffering{5000, 0, 5000}, Buffering{5001, -1, 5000},
                               Buffering{-1, -1, 5000}, Buffering{0, 0, 0}}) {
        EXPECT_EQ(b.result, pelvar_live_set_buffering(h, b.ms)) << b.ms;
        EXPECT_EQ(b.kept, l->timing.buffering.load()) << b.ms;
    }

    struct Skip
    {
        int channel, on, result;
        uint32_t mask;
    };
    // Cumulative: channel -1 sets or clears all 32 bits. Channel 3 off clears bit 3 (0xFFFFFFF7).
    // After everything is cleared, channel 31 on leaves only bit 31. Channels 32 and -2 are
    // refused and leave the mask as it was.
    for (const Skip& s :
         {Skip{-1, 1, 0, 0xFFFFFFFFu}, Skip{32, 1, -1, 0xFFFFFFFFu}, Skip{3, 0, 0, 0xFFFFFFF7u},
          Skip{-1, 0, 0, 0}, Skip{31, 1, 0, 0x80000000u}, Skip{-2, 1, -1, 0x80000000u}}) {
        EXPECT_EQ(s.result, pelvar_live_set_skipp(h, s.channel, s.on)) << s.channel;
        EXPECT_EQ(s.mask, l->skip_mask) << s.channel;
    }

    EXPECT_EQ(0, pelvar_live_audio(h, 7));
    EXPECT_EQ(7, l->audio_channel);
    EXPECT_EQ(0, pelvar_live_audio(h, -1));
    EXPECT_EQ(-1, l->audio_channel);
    // Bits 3 and 31 are set and bit 3 is cleared again. The refused channel 32 changes nothing, so
    // only bit 31 remains.
    EXPECT_EQ(0, pelvar_live_audio_ex(h, 3, 1));
    EXPECT_EQ(0, pelvar_live_audio_ex(h, 31, 1));
    EXPECT_EQ(0, pelvar_live_audio_ex(h, 3, 0));
    EXPECT_EQ(-1, pelvar_live_audio_ex(h, 32, 1));
    EXPECT_EQ(0x80000000u, l->audio_ex_mask);

    // A stored show_ex is dropped by a later show.
    EXPECT_EQ(0, pelvar_live_show_ex(h, 1, 2, 4));
    EXPECT_EQ(1, l->stored_pending);
    EXPECT_EQ(4u, l->stored_show[2]);
    EXPECT_EQ(-1, l->pacing_channel.load());
    EXPECT_EQ(0xFFFFFFFFu, l->show_mask.load());
    EXPECT_EQ(0, pelvar_live_show(h, 8));
    EXPECT_EQ(0, l->stored_pending);
    EXPECT_EQ(0u, l->stored_show[0] | l->stored_show[1] | l->stored_show[2]);
    EXPECT_EQ(8u, l->show_mask.load());

    // Alarm names: at most 32, however many outputs the device has.
    l->ra->num_alarm = 40;
    // The device claims 40 alarm outputs, yet index 32 is refused: names are kept for 32 at most.
    dl_live_store_alarm_name(l, 31, "Gate");
    char name[8] = "xxxxxxx";
    EXPECT_EQ(-1, pelvar_live_get_alarm_name(h, 32, name, sizeof name));
    EXPECT_EQ(-1, pelvar_live_get_alarm_name(h, -1, name, sizeof name));
    EXPECT_EQ(0, pelvar_live_get_alarm_name(h, 31, name, sizeof name));
    EXPECT_STREQ("Gate", name);
    // A 3-byte buffer receives two characters and the terminator.
    EXPECT_EQ(0, pelvar_live_get_alarm_name(h, 31, name, 3));
    EXPECT_STREQ("Ga", name);
    // With two outputs, index 2 is out of range even though a name table slot exists for it.
    l->ra->num_alarm = 2;
    EXPECT_EQ(-1, pelvar_live_get_alarm_name(h, 2, name, sizeof name));

    // Commands need a running handle; the setup-type question is queued regardless.
    EXPECT_EQ(-1, pelvar_live_ptz(h, 1, 0, 0));
    EXPECT_EQ(-1, pelvar_live_alarm(h, 1, 1));
    EXPECT_EQ(-1, pelvar_live_reboot_dvr(h));
    EXPECT_EQ(-1, pelvar_live_send_sound(h, 0));
    EXPECT_EQ(-1, pelvar_live_download_backup_player(h, "/tmp/player.exe"));
    // Unlike the commands above, this returns 0 while stopped.
    EXPECT_EQ(0, pelvar_live_get_setup_type(h));

    // Wrong handles are refused.
    EXPECT_EQ(-1, pelvar_live_show(nullptr, 1));
    // A zeroed block that never came from pelvar_live_new. The exports must refuse it rather than
    // treat it as a handle.
    int notAHandle[4096] = {};
    EXPECT_EQ(-1, pelvar_live_set_buffering(notAHandle, 100));
    EXPECT_EQ(-1, pelvar_live_start(notAHandle));

    EXPECT_EQ(0, pelvar_live_delete(h));
    EXPECT_EQ(0, pelvar_live_delete(multi));
}

TEST(LiveModule, ColourTableAndOtherGetters)
{
    void* h = pelvar_live_new(1, 0);
    pelvar_live_t* l = dl_live_check(h);
    // Seven values, one of them negative. They are compared bytewise after the store and read
    // back.
    pelvar_color_t c{{1, -2, 3, 4, 5, 6, 7}};
    dl_live_store_color(l, 31, c);
    pelvar_color_t out{};
    EXPECT_EQ(0, pelvar_live_get_color(h, 31, &out));
    EXPECT_EQ(0, std::memcmp(&c, &out, sizeof c));
    // A null output pointer still reports success.
    EXPECT_EQ(0, pelvar_live_get_color(h, 31, nullptr));
    EXPECT_EQ(-1, pelvar_live_get_color(h, 32, &out));
    // The alarm status read back is the LIVE_EV8 event mask.
    l->event_mask[LIVE_EV8] = 5;
    int state = 0;
    EXPECT_EQ(0, pelvar_live_get_alarm_status(h, &state));
    EXPECT_EQ(5, state);
    l->ra->audio_link[4] = 2;
    EXPECT_EQ(2, pelvar_live_audio_link(h, 4));
    EXPECT_EQ(-1, pelvar_live_audio_link(h, 32));
    double bytes = -1;
    pelvar_time_t first{}, last{};
    // Nothing has been backed up, so the byte count is 0.
    EXPECT_EQ(0, pelvar_live_get_backup_info(h, &bytes, &first, &last));
    EXPECT_EQ(0.0, bytes);
    // A null argument leaves that name unchanged. The 300-character target is stored cut to 255
    // characters.
    EXPECT_EQ(0, pelvar_live_set_backup_name(h, "/tmp/p.exe", nullptr));
    EXPECT_STREQ("/tmp/p.exe", l->rec_player);
    EXPECT_EQ(0, pelvar_live_set_backup_name(h, nullptr, std::string(300, 'a').c_str()));
    EXPECT_STREQ("/tmp/p.exe", l->rec_player);
    EXPECT_EQ(255u, std::strlen(l->rec_target));
    pelvar_live_delete(h);
}

// A running handle logged in to the simulated recorder; the session fields are then set as the
// login of another device would leave them. Its stream loop leaves the requests in the ring.
class LiveRunning : public ::testing::Test
{
protected:
    // Starts a real session against the simulator, then waits until the loop has finished with the
    // session fields before any test touches them.
    void SetUp() override
    {
        ASSERT_TRUE(m_sim.ok());
        h = pelvar_live_new(1, 0);
        l = dl_live_check(h);
        // These tests read the posted requests off the ring themselves.
        l->hold_requests = true;
        pelvar_set_login(h, "127.0.0.1", m_sim.port(), "admin", "1234", 3);
        pelvar_set_cb(h, CNotifyLog::callback, &log);
        ASSERT_EQ(0, pelvar_live_start(h));
        ASSERT_TRUE(log.waitFor(CB_PELVAR_CONNECT));
        ASSERT_EQ(0, log.value(CB_PELVAR_CONNECT));
        // The tests change the session's fields: only once the start's exchange is over does
        // the loop leave the session alone. Its last step starts the audio slot's thread, under
        // the slots' lock, which orders it before the tests' writes.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls for up to 30 seconds. The assertion after it fails the setup if the audio slot's
        // thread never appeared.
        while (!started() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(started());
    }
    // Read under the slots' lock, the same lock the loop holds when it starts the audio slot's
    // thread.
    bool started()
    {
        std::lock_guard<std::mutex> lock(l->slots_lock);
        return l->slot[live_limits::kAudioSlot].thread != nullptr;
    }
    void TearDown() override
    {
        // The stop must report a disconnect with value 0. The PTZ test restores the session fields
        // first for this reason.
        EXPECT_EQ(0, pelvar_live_stop(h));
        EXPECT_EQ(0, log.value(CB_PELVAR_DISCONNECT));
        pelvar_live_delete(h);
    }

    // The one request posted since the last call, or type -1.
    hnq_msg_t taken()
    {
        // Presetting type to -1 is what makes an empty ring read as type -1. Both gets pass
        // timeout 0 and do not wait. A nonzero result from the second get means nothing more was
        // queued.
        hnq_msg_t m{};
        m.type = -1;
        hnq_thread_get(l->thread, &m, 0);
        hnq_msg_t extra{};
        EXPECT_NE(0, hnq_thread_get(l->thread, &extra, 0)) << "more than one request";
        return m;
    }

    // Built with the device description before SetUp runs, which checks it started.
    CZubraSim m_sim{kDevice};
    CNotifyLog log;
    void* h = nullptr;
    pelvar_live_t* l = nullptr;
};

TEST_F(LiveRunning, PtzRightsByProtocolGenerationAndFirmware)
{
    struct Case
    {
        const char* what;
        int gen;
        int proto5aa5, dvrs, hasRights;
        uint32_t firmware;
        const char* user;
        int authority;
        int channel;
        int result;
        int postedChannel;
    };
    // Fields in order: name, generation, 5aa5 flag, dvrs flag, rights flag, firmware, user,
    // authority, channel, result, posted channel. On gen1 firmware before 1.3.6, only the exact
    // user "admin" may steer, its authority is ignored, and channel 0 is posted. From 1.3.6 on,
    // and on gen2 with rights, bit 0x08 of the authority decides: 0x08 is allowed and 0x17 gives
    // -2. Gen2 with rights and 5aa5 post the channel asked for, and channel 2 gives -3. Channels 4
    // and -1 give -1. dvrs gives -1 even with 0x1F.
    const Case cases[] = {
        {"gen1 1.3.5.x user differs in case", 1, 0, 0, 0, 0x01030502, "Admin", 0x1F, 1, -2, 0},
        {"gen1 1.3.5.x admin: current channel", 1, 0, 0, 0, 0x01030502, "admin", 0, 3, 0, 0},
        {"gen1 1.3.6.0 with the right", 1, 0, 0, 1, 0x01030600, "Admin", 0x08, 1, 0, 0},
        {"gen1 1.3.6.0 without the right", 1, 0, 0, 1, 0x01030600, "admin", 0x17, 1, -2, 0},
        {"gen2 new without the right", 2, 0, 0, 1, 0x01010000, "admin", 0x17, 1, -2, 0},
        {"gen2 new, channel without PTZ", 2, 0, 0, 1, 0x01010000, "admin", 0x08, 2, -3, 0},
        {"gen2 new", 2, 0, 0, 1, 0x01010000, "admin", 0x08, 3, 0, 3},
        {"gen2 old: current channel", 2, 0, 0, 0, 0x01000000, "admin", 0x08, 3, 0, 0},
        {"gen3 out of range", 3, 0, 0, 1, 0x01000000, "admin", 0x08, 4, -1, 0},
        {"5aa5 out of range", 4, 1, 0, 1, 0x02000000, "admin", 0x08, 4, -1, 0},
        {"5aa5 negative", 4, 1, 0, 1, 0x02000000, "admin", 0x08, -1, -1, 0},
        {"5aa5 without the right", 4, 1, 0, 1, 0x02000000, "admin", 0x17, 1, -2, 0},
        {"5aa5 channel without PTZ", 4, 1, 0, 1, 0x02000000, "admin", 0x08, 2, -3, 0},
        {"5aa5", 4, 1, 0, 1, 0x02000000, "admin", 0x08, 1, 0, 1},
        {"dvrs", 4, 0, 1, 1, 0x02000000, "admin", 0x1F, 1, -1, 0},
    };
    // The session is put back as the login left it, for the stop's last exchange.
    struct Saved
    {
        uint32_t gen, dvrs, fw;
        int32_t proto, rights, authority;
        char user[dl_limits::kTextField];
    } saved{l->ra->gen,       l->ra->dvrs, l->ra->fw_version, l->ra->proto_5aa5, l->ra->has_rights,
            l->ra->authority, {}};
    // A char array member cannot be initialised from another array in the braces, so the user is
    // copied after.
    std::memcpy(saved.user, l->ra->user, sizeof saved.user);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hnq_ra_t* s = l->ra;
        s->gen = static_cast<uint32_t>(c.gen);
        s->proto_5aa5 = c.proto5aa5;
        s->dvrs = static_cast<uint32_t>(c.dvrs);
        s->has_rights = c.hasRights;
        s->fw_version = c.firmware;
        std::strcpy(s->user, c.user);
        s->authority = c.authority;
        // 21 and 7 are passed through unchanged as the first and third posted words.
        EXPECT_EQ(c.result, pelvar_live_ptz(h, 21, c.channel, 7));
        const hnq_msg_t m = taken();
        // A refused call must post nothing.
        if (c.result != 0) {
            EXPECT_EQ(-1, m.type);
            continue;
        }
        EXPECT_EQ(LIVE_REQ_PTZ, m.type);
        // PTZ requests are posted with keep 0.
        EXPECT_EQ(0, m.keep);
        EXPECT_EQ((std::vector<int32_t>{21, c.postedChannel, 7}), words(m, 3));
    }
    l->ra->gen = saved.gen;
    l->ra->dvrs = saved.dvrs;
    l->ra->fw_version = saved.fw;
    l->ra->proto_5aa5 = saved.proto;
    l->ra->has_rights = saved.rights;
    l->ra->authority = saved.authority;
    std::memcpy(l->ra->user, saved.user, sizeof saved.user);
}

TEST_F(LiveRunning, RequestsArePostedWithTheirWords)
{
    pelvar_color_t colour{{10, 11, 12, 13, 14, 15, 16}};
    struct Case
    {
        const char* what;
        int result;
        int type, keep;
        std::vector<int32_t> words;
        int (*call)(void* h, const pelvar_color_t* c);
    };
    // The calls run in order on one running handle. Each must post exactly one request with the
    // listed type, keep flag and leading words, or nothing (type -1) when refused. Only the alarm
    // and alarm-name requests carry keep 1. For set colour, the posted words are the index
    // followed by five of the seven values; the first and sixth (10 and 15) are not among them.
    const Case cases[] = {
        {"audio out of range",
         0,
         4,
         0,
         {2},
         [](void* h, const pelvar_color_t*) { return pelvar_live_audio(h, -1); }},
        {"audio",
         0,
         4,
         0,
         {1},
         [](void* h, const pelvar_color_t*) { return pelvar_live_audio(h, 1); }},
        {"show",
         0,
         5,
         0,
         {6},
         [](void* h, const pelvar_color_t*) { return pelvar_live_show(h, 6); }},
        {"show_ex",
         0,
         9,
         0,
         {1, 2, 4},
         [](void* h, const pelvar_color_t*) { return pelvar_live_show_ex(h, 1, 2, 4); }},
        {"audio_ex",
         0,
         19,
         0,
         {3, 1},
         [](void* h, const pelvar_color_t*) { return pelvar_live_audio_ex(h, 3, 1); }},
        {"skipp",
         0,
         20,
         0,
         {-1, 1},
         [](void* h, const pelvar_color_t*) { return pelvar_live_set_skipp(h, -1, 1); }},
        {"alarm",
         0,
         10,
         1,
         {5, 1},
         [](void* h, const pelvar_color_t*) { return pelvar_live_alarm(h, 5, 1); }},
        {"reboot",
         0,
         7,
         0,
         {},
         [](void* h, const pelvar_color_t*) { return pelvar_live_reboot_dvr(h); }},
        {"panic",
         0,
         14,
         0,
         {1},
         [](void* h, const pelvar_color_t*) { return pelvar_live_panic_record(h, 1); }},
        {"sd info",
         0,
         6,
         0,
         {},
         [](void* h, const pelvar_color_t*) { return pelvar_live_check_sd_info(h); }},
        {"health",
         0,
         21,
         0,
         {},
         [](void* h, const pelvar_color_t*) { return pelvar_live_check_health(h); }},
        {"colour check",
         0,
         11,
         0,
         {},
         [](void* h, const pelvar_color_t*) { return pelvar_live_check_color(h); }},
        {"alarm names",
         0,
         18,
         1,
         {},
         [](void* h, const pelvar_color_t*) { return pelvar_live_check_alarm_name(h); }},
        {"setup type",
         0,
         22,
         0,
         {},
         [](void* h, const pelvar_color_t*) { return pelvar_live_get_setup_type(h); }},
        {"apply colour",
         0,
         13,
         0,
         {3},
         [](void* h, const pelvar_color_t*) { return pelvar_live_apply_color(h, 3); }},
        {"set colour",
         0,
         12,
         0,
         {2, 11, 12, 13, 14, 16},
         [](void* h, const pelvar_color_t* c) { return pelvar_live_set_color(h, 2, c); }},
        {"set colour 32",
         -1,
         -1,
         0,
         {},
         [](void* h, const pelvar_color_t* c) { return pelvar_live_set_color(h, 32, c); }},
        {"set colour null",
         -1,
         -1,
         0,
         {},
         [](void* h, const pelvar_color_t*) { return pelvar_live_set_color(h, 0, nullptr); }},
        {"start backup",
         0,
         15,
         0,
         {2},
         [](void* h, const pelvar_color_t*) { return pelvar_live_start_backup(h, 2); }},
        {"stop backup",
         0,
         16,
         0,
         {},
         [](void* h, const pelvar_color_t*) { return pelvar_live_stop_backup(h); }},
        {"player",
         0,
         17,
         0,
         {},
         [](void* h, const pelvar_color_t*) {
             return pelvar_live_download_backup_player(h, "/tmp/player.exe");
         }},
        {"multi view on a single view handle",
         -1,
         -1,
         0,
         {},
         [](void* h, const pelvar_color_t*) { return pelvar_live_multi_view(h, 4, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The colour is passed to every call, but only the set-colour cases use it.
        EXPECT_EQ(c.result, c.call(h, &colour));
        const hnq_msg_t m = taken();
        EXPECT_EQ(c.type, m.type);
        // Refused cases posted nothing, so there are no words to compare.
        if (m.type < 0)
            continue;
        EXPECT_EQ(c.keep, m.keep);
        EXPECT_EQ(c.words, words(m, static_cast<int>(c.words.size())));
    }
    // The player download call keeps its path on the handle.
    EXPECT_STREQ("/tmp/player.exe", l->player_path);
    // A running show_ex is not stored for a later start.
    EXPECT_EQ(0, l->stored_pending);
}

TEST_F(LiveRunning, SendSoundMakesTheTalkCodecFromTheStreamCapabilities)
{
    struct Case
    {
        uint32_t audioFlags;
        int rate;
        int type; // of the talk codec, 0 none
    };
    // The talk codec follows the top bits of the audio capability flags. No flags, or 0x40000000
    // alone with rate 0, give no codec. 0x20000000 gives G723, 0x60000000 G711, and 0xE0000000
    // ADPCM at the stated rate of 6032.
    for (const Case& c :
         {Case{0, 8000, 0}, Case{0x40000000u, 0, 0}, Case{0x20000000u, 8000, HNQ_CODEC_G723},
          Case{0x60000000u, 8000, HNQ_CODEC_G711}, Case{0xE0000000u, 6032, HNQ_CODEC_ADPCM}}) {
        SCOPED_TRACE(c.audioFlags);
        // The previous case's codec is removed so that this case's send builds one from the new
        // capabilities.
        if (l->talk)
            hnq_codec_delete(l->talk);
        l->talk = nullptr;
        l->caps_audio = c.audioFlags;
        l->caps_audio_rate = c.rate;
        // Channel 1 fails and posts nothing, yet it still builds the codec when the capabilities
        // allow one.
        EXPECT_EQ(-1, pelvar_live_send_sound(h, 1));
        ASSERT_EQ(c.type != 0, l->talk != nullptr);
        EXPECT_EQ(-1, taken().type);
        if (!c.type) {
            EXPECT_EQ(-1, pelvar_live_send_sound(h, 0));
            continue;
        }
        EXPECT_EQ(c.type, l->talk->type);
        EXPECT_EQ(c.rate, l->talk->rate);
        // Channel 0 succeeds only once a codec exists. It posts a sound request with keep 1.
        EXPECT_EQ(0, pelvar_live_send_sound(h, 0));
        const hnq_msg_t m = taken();
        EXPECT_EQ(LIVE_REQ_SOUND, m.type);
        EXPECT_EQ(1, m.keep);
        // Initialised to its own address so that only the copied word can make it null.
        void* packet = &packet;
        std::memcpy(&packet, m.data + (kLiveMsgPointerWord - 2) * 4, sizeof packet);
        EXPECT_EQ(nullptr, packet);
    }
}

TEST_F(LiveRunning, MultiViewChecksTheDeviceWhileRunning)
{
    // A multi-view handle of its own on the same device.
    void* mv = pelvar_live_new(2, 1);
    pelvar_live_t* m = dl_live_check(mv);
    CNotifyLog mlog;
    pelvar_set_login(mv, "127.0.0.1", m_sim.port(), "admin", "1234", 3);
    pelvar_set_cb(mv, CNotifyLog::callback, &mlog);
    ASSERT_EQ(0, pelvar_live_start(mv));
    ASSERT_TRUE(mlog.waitFor(CB_PELVAR_CONNECT));
    // An 8-way split is refused because the device has four channels.
    EXPECT_EQ(-1, pelvar_live_multi_view(mv, 8, 0)); // 4 channels
    EXPECT_EQ(0, pelvar_live_multi_view(mv, 4, 3));
    hnq_msg_t msg{};
    ASSERT_EQ(0, hnq_thread_get(m->thread, &msg, 0));
    EXPECT_EQ(LIVE_REQ_MULTI_VIEW, msg.type);
    // First channel 3 is posted as 0, matching the rounding to a multiple of the type seen on
    // stopped handles.
    EXPECT_EQ((std::vector<int32_t>{4, 0}), words(msg, 2));
    // While running, the split is only posted, not stored.
    EXPECT_EQ(0, m->split_type); // not stored while running
    EXPECT_EQ(0, pelvar_live_stop(mv));
    pelvar_live_delete(mv);
}

} // namespace

namespace {

// Sound chosen just before a stop, before the worker took the request, is what the next start
// asks for; of several such requests the last wins.
TEST_F(LiveRunning, SoundRequestedJustBeforeAStopIsKeptForTheNextStart)
{
    // Both audio requests stay in the ring because the fixture holds requests, so the stored
    // channel has not changed yet.
    const int32_t before = l->audio_channel;
    ASSERT_EQ(0, pelvar_live_audio(h, 0));
    ASSERT_EQ(0, pelvar_live_audio(h, 1));
    EXPECT_EQ(before, l->audio_channel) << "the requests wait in the ring";
    EXPECT_EQ(0, pelvar_live_stop(h));
    // The stop keeps the last unanswered audio request, channel 1, for the next start.
    EXPECT_EQ(1, l->audio_channel);
    ASSERT_EQ(0, pelvar_live_start(h));
    // The restart must bring a second connect notification.
    ASSERT_TRUE(log.waitForCount(CB_PELVAR_CONNECT, 2));
}

TEST_F(LiveRunning, StopEndsEverySlotThreadAndTheHandleStartsAgain)
{
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // The stream start gave the shown channels and the audio their threads; the test's own
        // starts replace them.
        const auto ready = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // Read under the slots' lock because the loop starts and replaces slot threads under it.
        auto alive = [this](int i) {
            std::lock_guard<std::mutex> g(l->slots_lock);
            return l->slot[i].thread && hnq_thread_alive(l->slot[i].thread);
        };
        // Waits for the stream start's audio thread so that the count below includes every thread
        // the start made.
        while (!alive(live_limits::kAudioSlot) && std::chrono::steady_clock::now() < ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int started = 0;
        for (int i = 0; i < live_limits::kSlots; ++i)
            started += alive(i);
        // Live threads not belonging to slots, the worker among them. The slot starts below must
        // add exactly kSlots to it.
        const int before = hnq_thread_live_count() - started; // the worker among them
        for (int i = 0; i < live_limits::kSlots; ++i)
            ASSERT_EQ(0, dl_live_start_slot(l, i, i == live_limits::kAudioSlot ? 256 : 2, 0));
        EXPECT_EQ(before + live_limits::kSlots, hnq_thread_live_count());
        EXPECT_EQ(0, pelvar_live_stop(h));
        // The stop ends every slot thread and the worker too, leaving one fewer than before.
        EXPECT_EQ(before - 1, hnq_thread_live_count());
        EXPECT_EQ(run + 1, log.count(CB_PELVAR_DISCONNECT));
        EXPECT_EQ(0, pelvar_connected(h));
        ASSERT_EQ(0, pelvar_live_start(h));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // One connect came from SetUp and one comes from each restart, so run 0 waits for 2 and
        // run 1 for 3.
        while (log.count(CB_PELVAR_CONNECT) < run + 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(run + 2, log.count(CB_PELVAR_CONNECT));
    }
}

} // namespace
