// The backup module: exports and the backup thread that copies a recorded range of a recorder's
// channels into a player bundle (a player program followed by a recording database) or into
// one AVI file per channel, and estimates a range's size, over the 0x5AA5 (generation 4) and
// 0x55AA (generations 2 and 3) protocols.

#include "pelvar_backup.h"

#include "avi/avi_channel.h"
#include "backup_limits.h"
#include "codec/hnq_codec.h"
#include "common/dl_common.h"
#include "common/dl_reason.h"
#include "db5/dbe.h"
#include "db6/db6e.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

using backup_wire::Record;

// Reasons of this module.
enum : int {
    // These are the values callers see through dl_module_set_reason; each code is set at exactly
    // the step it names below.
    kReasonBadParameter = 37,
    kReasonRange = 39,
    kReasonNoCamera = 40,
    kReasonNoPlayer = 41,
    kReasonNoData = 42,
    kReasonUserStop = 43,
    kReasonDvrStop = 44,
    kReasonRangeRefused = 45,
    kReasonNoEstimate = 46,
    kReasonDates = 47,
    kReasonEstimateStart = 48,
    kReasonAviOnly = 59,
    kReasonExeOnly = 60,
    kReasonNoRight = 63,
    kReasonDbVersion = 64,
    kReasonFileMissing = 99,
};

// Messages of the exports to the backup thread.
enum : int32_t {
    // Posted by the exports through dl_module_post, and read by the backup thread with
    // hnq_thread_get.
    MSG_RUN = 1,
    MSG_ESTIMATE = 2,
    MSG_STOP = 3,
};

// backupLoop ends at once with kReasonNoRight when the recorder's authority lacks this bit.
constexpr uint32_t kRightBackup = 0x04;
// (date index, second) pairs map onto one timeline as index * kDay + second.
constexpr int32_t kDay = 86400;

// The requests of one protocol.
struct Commands
{
    // Each field is the command code of the named request in one protocol.
    uint16_t keep_alive, dates, page, range, player, start, data, end;
    uint16_t estimate, estimate_end, estimate_poll, results;
};

// k5a serves generation 4 and k55 serves generations 2 and 3; backupLoop chooses one and Ctx holds
// it by reference for the whole thread.
const Commands k5a{0x0102, 0x0500, 0x0503, 0x0504, 0x050C, 0x0505,
                   0x0507, 0x0506, 0x0509, 0x050A, 0x050B, 0x0508};
const Commands k55{0x0001, 0x1130, 0x1133, 0x1134, 0x1140, 0x1135,
                   0x1137, 0x1136, 0x1139, 0x113A, 0x113B, 0x1138};

int backupLoop(dl_module_t* m);
int refuseMode(dl_module_t* m);

// Binds backupLoop as the thread body and refuseMode as the mode check to this module kind.
const dl_module_kind_t kBackupKind{kGuardBackup, 2, backupLoop, 62, false, nullptr, refuseMode};

// Shared by every handle in the process. It is atomic because dl_backup_set_split_bytes may change
// it while threads run, and continueBundle reads it after each stored unit.
std::atomic<double> g_split{backup_limits::kSplitBytes};

// One backup thread's view of its handle and protocol.
struct Ctx
{
    pelvar_backup_t* b;
    // be also selects the command set and the record forms, not only the byte order.
    bool be; // 0x5AA5: big-endian words
    const Commands& c;
};

bool stopping(const Ctx& x)
{
    return hnq_thread_stopping(x.b->thread) != 0;
}

int fail(const Ctx& x, int reason, const char* text = nullptr, int num = 0)
{
    // Always yields -1, so a caller can end with return fail(...); the reason stays on the handle
    // for the caller to read.
    dl_module_set_reason(x.b, reason, text, num);
    return -1;
}

int failSession(const Ctx& x)
{
    // Takes the network session's own reason instead of setting a module reason.
    dl_module_take_session_reason(x.b);
    return -1;
}

bool sendEmpty(const Ctx& x, uint16_t cmd)
{
    return hnq_ra_send(x.b->ra, cmd, nullptr, 0) >= 0;
}

// The next answer's payload, or null on a network failure (nothing taken yet).
const uint8_t* recv(const Ctx& x, size_t& n)
{
    // The sentinel below keeps "no answer" (null) apart from "empty answer" (n == 0).
    if (!hnq_ra_recv(x.b->ra))
        return nullptr;
    n = x.b->ra->rx_len;
    const uint8_t* p = hnq_ra_payload(x.b->ra);
    static const uint8_t kNone = 0;
    return p ? p : &kNone;
}

// Sends an empty request and reads its answer; null (session's reason taken) on a failure.
const uint8_t* exchange(const Ctx& x, uint16_t cmd, size_t& n)
{
    // Sending is skipped once it fails, and both kinds of failure take the session's reason.
    const uint8_t* p = sendEmpty(x, cmd) ? recv(x, n) : nullptr;
    if (!p)
        dl_module_take_session_reason(x.b);
    return p;
}

void notify(const Ctx& x, int32_t code, int64_t value)
{
    dl_module_notify(x.b, code, value);
}

int64_t tickPeriod()
{
    using namespace std::chrono;
    // Numbers the 30-second periods of the steady clock: 61000 ms falls in period 2. serviceLoop
    // sends a keep-alive when the number changes.
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return ms / backup_limits::kKeepAliveMs;
}

// What a run reads from the handle when it starts.
struct Settings
{
    int mode = 0;
    int32_t from_index = -1, from_second = -1, to_index = -1, to_second = -1;
    uint32_t cam_low = 0, cam_high = 0;
    std::string name, player;
    std::vector<backup_wire::Date> dates;
};

Settings snapshot(pelvar_backup_t* b)
{
    Settings s;
    // mode is atomic and read before the lock; everything else is copied under settings_lock, so
    // setter calls during a run do not affect it.
    s.mode = b->mode.load();
    std::lock_guard<std::mutex> l(b->settings_lock);
    s.from_index = b->from_index;
    s.from_second = b->from_second;
    s.to_index = b->to_index;
    s.to_second = b->to_second;
    s.cam_low = b->cam_low;
    s.cam_high = b->cam_high;
    s.name = b->name;
    s.player = b->player;
    s.dates = b->dates;
    return s;
}

bool rangeOk(const Settings& s)
{
    // The end is measured from the start of the first date. From (2, 3600) to (3, 100) gives
    // length 86500, which is accepted. A range ending at the second it starts, or whose end date
    // index precedes its start, is refused.
    if (s.from_index < 0 || s.from_second < 0 || s.to_index < 0 || s.to_second < 0)
        return false;
    const int64_t length = int64_t(s.to_index - s.from_index) * kDay + s.to_second;
    return s.from_second < length;
}

int64_t rangeLength(const Settings& s)
{
    // Seconds covered: the example range from (2, 3600) to (3, 100) gives 82900.
    return int64_t(s.to_index - s.from_index) * kDay + s.to_second - s.from_second;
}

// Sends the range and reads the recorder's first answer word; false on a network failure
// (the session's reason taken).
bool sendRange(const Ctx& x, const Settings& s, int32_t& word)
{
    uint8_t buf[24];
    // The first word is the complement of the low camera mask. Generation 2/3 sends only the first
    // five words, leaving out the high mask.
    const uint32_t words[6] = {~s.cam_low,
                               static_cast<uint32_t>(s.from_index),
                               static_cast<uint32_t>(s.from_second),
                               static_cast<uint32_t>(s.to_index),
                               static_cast<uint32_t>(s.to_second),
                               s.cam_high};
    const int count = x.be ? 6 : 5;
    for (int i = 0; i < count; ++i)
        hnq_ra_put_word(x.be ? HNQ_FRAMING_5AA5 : HNQ_FRAMING_55AA, buf + 4 * i, words[i]);
    size_t n = 0;
    const uint8_t* p =
        hnq_ra_send(x.b->ra, x.c.range, buf, uint32_t(4 * count)) >= 0 ? recv(x, n) : nullptr;
    if (!p) {
        dl_module_take_session_reason(x.b);
        return false;
    }
    // An answer shorter than four bytes counts as 0, which is accepted.
    word = n >= 4 ? static_cast<int32_t>(backup_wire::get32(p, x.be)) : 0;
    return true;
}

// ---- The output of a run ---------------------------------------------------------------------

// The files of one run, owned by the backup thread; every file is completed when it ends.
struct Output
{
    int mode = 0;
    bool gen4 = false;
    std::string name;       // bundle file or AVI folder
    // Continuation files copy the player from this scratch file; the destructor and the end of a
    // run remove it.
    std::string player_tmp; // copy of the player program made by this run; empty without one
    int64_t player_size = 0;
    bool folder_made = false;
    // Guards every deletion, so a file that already existed under that name is never removed.
    bool name_made = false; // this run created the file at name
    db6e_t* db6 = nullptr;
    dbe_t* db5 = nullptr;
    std::string model, recorder;
    int channels = 0;
    char cams[kDmd6Channels][256] = {};
    avi_chan_t ch[kDmd6Channels];
    int32_t rate[kDmd6Channels] = {}; // frame rate of a generation-2/3 channel's open file
    // Bytes of stored units in the current bundle file; it is reset when the bundle continues in a
    // new file.
    double file_bytes = 0;
    int continuation = 0;
    dmd6_info_t info{};
    int32_t avi_date = 0; // yyyymmdd of the channels' files
    // Scratch buffer for one frame with its prepended header, reused unit after unit.
    std::vector<uint8_t> frame;

    Output()
    {
        // Each AVI channel learns its own index once, before any file opens.
        for (int c = 0; c < kDmd6Channels; ++c)
            ch[c].index = c;
    }
    ~Output()
    {
        // Closing here completes the files on every early return of runBackup, including network
        // failures.
        closeDatabase();
        closeAvi();
        if (!player_tmp.empty())
            dl_delete_file(player_tmp.c_str());
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void closeDatabase()
    {
        if (db6)
            db6e_close(db6);
        if (db5)
            dbe_close(db5);
        // Nulling makes a second call harmless; runBackup and the destructor both close.
        db6 = nullptr;
        db5 = nullptr;
    }
    void closeAvi()
    {
        for (avi_chan_t& c : ch)
            avi_chan_close(&c);
    }
    // Removes the bundle or database file of a run that failed before it held anything; a file
    // this run did not make is never touched.
    void dropUnfinished()
    {
        closeDatabase();
        if (name_made)
            dl_delete_file(name.c_str());
        name_made = false;
    }
    bool openDatabase(const char* file)
    {
        // The database starts after the player program. A player of 0x100000010 bytes gives lo 16
        // and hi 1; without a player both are 0.
        const auto off = static_cast<uint64_t>(player_size);
        const int lo = static_cast<int>(off & 0xFFFFFFFFu);
        const int hi = static_cast<int>(off >> 32);
        if (gen4) {
            db6 = db6e_open(file, nullptr, lo, hi, 0);
            if (!db6)
                return false;
            db6e_set_dvr(db6, model.c_str(), channels, recorder.c_str());
            for (int c = 0; c < channels; ++c)
                db6e_set_cam(db6, c, cams[c]);
        } else {
            db5 = dbe_open(file, nullptr, lo, hi, 0);
            if (!db5)
                return false;
            dbe_set_dvr(db5, channels, recorder.c_str());
            dbe_set_model(db5, model.c_str());
            // Generation 2/3 databases name at most kDmdChannels cameras, even when the recorder
            // reports more.
            for (int c = 0; c < std::min(channels, kDmdChannels); ++c)
                dbe_set_cam(db5, c, cams[c]);
        }
        ::chmod(file, 0644);
        return true;
    }
    void newDate(const backup_wire::Date& d)
    {
        if (db6) {
            // The current date's stream information is stored before the date opens, so it goes
            // with that date.
            db6e_set_info(db6, &info);
            db6e_new_date(db6, d.year, d.month, d.day);
        } else if (db5) {
            dbe_new_date(db5, d.year, d.month, d.day);
        }
    }
};

bool endsWithExe(const std::string& s)
{
    // Case does not matter: "BACKUP.EXE" matches, while "a.ex" and names shorter than four
    // characters do not.
    if (s.size() < 4)
        return false;
    std::string tail = s.substr(s.size() - 4);
    for (char& ch : tail)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return tail == ".exe";
}

// The reason of a file the run could not create at path: FileOpen with its name.
int failCreate(const Ctx& x, const std::string& path)
{
    return fail(x, dl_reason::FileOpen, path.c_str());
}

// Mode 2: makes the output file, with the player program at its start for a bundle; 0, or -1
// with the reason set. Every file is created new: a name already taken ends the run with
// FileOpen and stays as it was, and on a failure only what this run made is removed.
int takePlayer(const Ctx& x, const Settings& s, Output& o)
{
    // Three paths. A name without .exe is a bare database. Generation 4 with a local player copies
    // that player into the bundle. Otherwise the recorder supplies the player.
    if (!endsWithExe(o.name)) {
        // A plain database name: the container starts at 0.
        if (!dl_create_file(o.name.c_str()))
            return failCreate(x, o.name);
        o.name_made = true;
        return 0;
    }
    // The scratch copy is what continueBundle copies into each later bundle file.
    const std::string tmp = o.name + ".tmp";
    // The scratch copy of the program; false with the reason set. notFound: the reason when the
    // copy fails for another cause than a taken name.
    const auto copyScratch = [&](const char* notFound) {
        // The copy is made from the bundle just written, so it holds exactly its player.
        if (dl_copy_file(o.name.c_str(), tmp.c_str())) {
            o.player_tmp = tmp;
            return true;
        }
        // A taken scratch name reports FileOpen for it; any other failure reports the player as
        // missing. Either way the bundle file this run made is removed.
        if (errno == EEXIST)
            failCreate(x, tmp);
        else
            fail(x, kReasonFileMissing, notFound);
        o.dropUnfinished();
        return false;
    };
    // Only generation 4 uses a local player path; generation 2/3 always asks the recorder.
    if (x.be && !s.player.empty()) {
        if (!dl_copy_file(s.player.c_str(), o.name.c_str()))
            return errno == EEXIST ? failCreate(x, o.name)
                                   : fail(x, kReasonFileMissing, s.player.c_str());
        o.name_made = true;
        if (!copyScratch(s.player.c_str()))
            return -1;
        o.player_size = dl_file_size(o.player_tmp.c_str());
        // An empty or unreadable copy gives no usable database offset, so the run ends.
        if (o.player_size <= 0) {
            o.player_size = 0;
            o.dropUnfinished();
            return fail(x, kReasonFileMissing, s.player.c_str());
        }
        return 0;
    }
    size_t n = 0;
    // The recorder answers with its player's name, which is empty when it has none.
    const uint8_t* p = exchange(x, x.c.player, n);
    if (!p)
        return -1;
    char remote[dl_limits::kTextField];
    dl_copy_wire_text(remote, sizeof remote, p, n);
    if (!remote[0]) {
        // The reason stays set even when generation 4 goes on and the run returns 0.
        dl_module_set_reason(x.b, kReasonNoPlayer, nullptr, 0);
        if (!x.be)
            return -1;
        // Generation 4 goes on without a player: the database alone, in a file of its own.
        if (!dl_create_file(o.name.c_str()))
            return failCreate(x, o.name);
        o.name_made = true;
        return 0;
    }
    // The read removes what it wrote when it fails; a taken name it leaves alone.
    const int64_t got = hnq_ra_get_new_file(x.b->ra, remote, o.name.c_str());
    // A negative count is a session failure; a count of 0 means an empty player, and that file is
    // removed.
    if (got < 0)
        return failSession(x);
    o.name_made = true;
    if (got == 0) {
        o.dropUnfinished();
        return fail(x, kReasonFileMissing, remote);
    }
    if (!copyScratch(remote))
        return -1;
    // The bytes received are where the database begins inside the bundle.
    o.player_size = got;
    return 0;
}

// The next bundle file once this one holds the split size; false (reason set) on a failure.
// The file is created new: a taken name ends the backup and stays as it was.
bool continueBundle(const Ctx& x, Output& o, const backup_wire::Date* current)
{
    // The check runs after a unit is stored, so a file can exceed the split size by up to one
    // unit.
    if (o.mode != 2 || o.file_bytes < g_split.load())
        return true;
    o.closeDatabase();
    ++o.continuation;
    o.file_bytes = 0;
    char next[dl_limits::kTextField + 16];
    // Removes the last four characters of the name and appends the counter: "/x/b.exe" with
    // continuation 1 becomes "/x/b_01.exe".
    std::snprintf(next, sizeof next, "%.*s_%02d.exe", static_cast<int>(o.name.size() - 4),
                  o.name.c_str(), o.continuation);
    // With a player, each continuation begins with its own copy of the program; without one, the
    // file holds only the database.
    const bool made = o.player_tmp.empty() ? dl_create_file(next) != 0
                                           : dl_copy_file(o.player_tmp.c_str(), next) != 0;
    if (!made || !o.openDatabase(next)) {
        if (made)
            dl_delete_file(next);
        dl_module_set_reason(x.b, dl_reason::FileOpen, next, 0);
        return false;
    }
    // The new file opens the date in progress, so the units that follow have a date to belong to.
    if (current)
        o.newDate(*current);
    return true;
}

// Mode 1: one unit into its channel's AVI file.
void writeAvi(const Ctx& x, Output& o, const Record& r)
{
    const char* folder = o.name.c_str();
    if (x.be) {
        const dmd6_mmd_t& m = r.unit6;
        avi_chan_t& ch = o.ch[m.ch];
        const auto rate = static_cast<int32_t>(o.info.ref_fps);
        // Generation 4: blocks below 60 are video, block 60 is audio, and any other block is
        // ignored.
        if (m.bi < 60) {
            // The reference rate comes from the last date record, where a value below 1 became 60,
            // so 0 means no date information yet.
            if (rate < 1)
                return;
            const avi_format_t fmt{rate, o.info.vc, o.info.ac,
                                   static_cast<int32_t>(o.info.ac_sampling)};
            avi_chan_video(&ch, folder, fmt, o.avi_date, m.secs, m.bi, (m.intra & 1) != 0, m.xres,
                           m.yres, m.data, m.length);
        } else if (m.bi == 60) {
            avi_chan_audio(&ch, m.secs, m.data, m.length);
        }
        return;
    }
    const dmd_mmd_t& m = r.unit5;
    avi_chan_t& ch = o.ch[m.ch];
    // Generation 2/3: blocks below 30 are video, block 30 is audio.
    if (m.bi == 30) {
        avi_chan_audio(&ch, m.secs, m.data, m.length);
        return;
    }
    if (m.bi < 0 || m.bi >= 30)
        return;
    // ntsc selects 30 or 25 fps. vres 0 gives width 360, anything else 720. vres up to 1 gives
    // half height: ntsc 0 with vres 1 gives 25 fps at 720 by 288.
    const int32_t rate = m.ntsc ? 30 : 25;
    const int width = m.vres == 0 ? 360 : 720;
    const int height = rate == 25 ? (m.vres <= 1 ? 288 : 576) : (m.vres <= 1 ? 240 : 480);
    backup_wire::Element e;
    if (!backup_wire::parseElement(m.data, m.length, e))
        return;
    // A channel whose frame rate changes has its open file closed before the next frame is
    // written.
    if (ch.avi && o.rate[m.ch] != rate)
        avi_chan_close(&ch);
    o.rate[m.ch] = rate;
    const bool key = m.intra != 0;
    const uint8_t* head = nullptr;
    int headLen = 0;
    // Key frames get the H.264 header for their macroblock size in front of them. A non-key frame,
    // or a failed header lookup, leaves the frame alone.
    if (!key || hnq_codec_h264_header(e.height_mbs, e.width_mbs, &head, &headLen) != 0)
        headLen = 0;
    o.frame.resize(size_t(headLen) + size_t(e.length));
    if (headLen)
        std::memcpy(o.frame.data(), head, size_t(headLen));
    if (e.length)
        std::memcpy(o.frame.data() + headLen, e.frame, size_t(e.length));
    // Generation 2/3 files always use codec word 1 and G.723 audio at 8000 Hz.
    const avi_format_t fmt{rate, 1, AVI_AUDIO_G723, 8000};
    avi_chan_video(&ch, folder, fmt, o.avi_date, m.secs, m.bi, key, width, height, o.frame.data(),
                   static_cast<int>(o.frame.size()));
}

// Mode 2: a unit into the database. 1 written, 0 not storable in the format (left out), -1 the
// file could not be written.
int writeUnit(const Ctx& x, Output& o, const Record& r)
{
    if (x.be) {
        // A 0 result means the unit is neither written nor counted. That covers no open database,
        // a length at or above the format's limit, and a generation-2/3 channel beyond
        // kDmdChannels.
        if (!o.db6 || r.unit6.length >= kDmd6MaxLength)
            return 0;
        return db6e_write_mmd(o.db6, &r.unit6) >= 0 ? 1 : -1;
    }
    if (!o.db5 || r.unit5.ch >= kDmdChannels || r.unit5.length >= kDmdMaxLength)
        return 0;
    return dbe_write_mmd(o.db5, &r.unit5) >= 0 ? 1 : -1;
}

void writeItems(const Ctx& x, Output& o, const Record& r)
{
    for (int32_t i = 0; i < r.item_count; ++i) {
        uint8_t raw[16];
        // Each entry is copied out because convertItem4 rewrites it in place and the answer is
        // const. It is read into the item struct through memcpy rather than a pointer cast.
        std::memcpy(raw, r.items + 16 * size_t(i), sizeof raw);
        // The per-item results are not used.
        int out[2];
        if (x.be) {
            // Only REC_ITEMS entries are indexed; REC_ITEMS_FULL entries carry their own values.
            backup_wire::convertItem4(raw, r.type == backup_wire::REC_ITEMS, o.info);
            db6r_item_t item;
            std::memcpy(&item, raw, sizeof item);
            if (o.db6)
                db6e_write_item(o.db6, &item, out);
        } else {
            dmd_item_t item;
            std::memcpy(&item, raw, sizeof item);
            if (o.db5)
                dbe_write_item(o.db5, &item, out);
        }
    }
}

// Removes what a run that found nothing made.
void dropOutput(Output& o)
{
    // Runs only when no unit was stored. rmdir fails on a folder that is not empty, so files
    // already in it stay.
    o.closeAvi();
    if (o.mode == 2)
        o.dropUnfinished();
    else if (o.mode == 1 && o.folder_made)
        ::rmdir(o.name.c_str());
}

// ---- Backup run (message 1) -----------------------------------------------------------------

int runBackup(const Ctx& x)
{
    // Returns -1 only on network or write failures, which end serviceLoop. Refused parameters set
    // a reason and return 0, so the thread keeps serving.
    pelvar_backup_t* b = x.b;
    const Settings s = snapshot(b);
    // Reported as a total of -1, so the caller hears the run ended before it began.
    if (!rangeOk(s)) {
        fail(x, kReasonRange);
        notify(x, CB_PELVAR_BACKUP_TOTAL, -1);
        return 0;
    }
    Output o;
    o.mode = s.mode;
    o.gen4 = x.be;
    o.name = s.name;
    // Mode 2 names the bundle after the low 32 bits of the handle's address in eight hex digits;
    // mode 1 writes into the home folder itself.
    if (o.name.empty()) {
        char home[dl_limits::kTextField];
        dl_home_folder(home);
        char name[dl_limits::kTextField + 16];
        if (s.mode == 2)
            std::snprintf(name, sizeof name, "%s/%08x.exe", home,
                          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b)));
        else
            std::snprintf(name, sizeof name, "%s", home);
        // Cuts the name at the text-field size used elsewhere.
        name[dl_limits::kTextField - 1] = 0;
        o.name = name;
    }
    if (s.cam_low == 0) {
        fail(x, kReasonNoCamera);
        notify(x, CB_PELVAR_BACKUP_TOTAL, -1);
        return 0;
    }
    int32_t answer = 0;
    if (!sendRange(x, s, answer))
        return -1;
    // The recorder refused the range; nothing was made yet.
    if (answer < 0) {
        fail(x, kReasonRangeRefused);
        return 0;
    }

    hnq_ra_t* ra = b->ra;
    // Clamped to 0..kDmd6Channels. AVI channels beyond the count get empty names, since cams
    // starts zeroed.
    o.channels = std::clamp(static_cast<int>(ra->num_cam), 0, int(kDmd6Channels));
    for (int c = 0; c < o.channels; ++c)
        dl_ansi_to_utf8(o.cams[c], ra->ch[c].name);
    for (int c = 0; c < kDmd6Channels; ++c)
        dl_copy_text(o.ch[c].name, sizeof o.ch[c].name, o.cams[c]);
    if (s.mode == 2) {
        if (takePlayer(x, s, o) != 0)
            return -1;
    } else if (s.mode == 1) {
        // An existing path is reused as it is; a failed make is tolerated when the folder exists
        // afterwards.
        if (!dl_file_exists(o.name.c_str())) {
            if (dl_make_folder(o.name.c_str()) != 0 && !dl_file_exists(o.name.c_str()))
                return fail(x, dl_reason::FileOpen, o.name.c_str());
            o.folder_made = true;
        }
    }

    size_t n = 0;
    // Without a start the bundle or database file this run made is removed.
    if (!exchange(x, x.c.start, n)) {
        o.dropUnfinished();
        return -1;
    }
    // The total is the range length in seconds, the unit that progress reports use.
    notify(x, CB_PELVAR_BACKUP_TOTAL, rangeLength(s));
    // Two data requests in flight: the next one goes out before an answer is handled.
    if (!sendEmpty(x, x.c.data)) {
        o.dropUnfinished();
        return failSession(x);
    }

    if (s.mode == 2) {
        // The family name is preferred, with the model used when the family is empty.
        o.model = ra->family[0] ? ra->family : ra->model;
        char host[dl_limits::kTextField];
        dl_ansi_to_utf8(host, ra->host);
        o.recorder = host;
        if (!o.openDatabase(o.name.c_str())) {
            o.dropUnfinished();
            return fail(x, dl_reason::FileOpen, o.name.c_str());
        }
    }

    b->bytes.store(0.0);
    // pelvar_backup_busy reports this flag while the run lasts.
    b->busy.store(1);
    bool userStop = false;
    int32_t stopWord = 0;
    int64_t units = 0, lastProgress = 0;
    bool pendingDate = false;
    int32_t pendingId = 0;
    // The date is -1 until a date record is matched in the list.
    int current = -1; // index of the current date in the date list
    const dmd6_info_t noInfo{};
    // Each pass first checks for a stop, then asks for the next record and reads one answer, so
    // one request stays ahead. When stopped, busy 0 makes this pass the last, but its answer is
    // still read and handled.
    while (b->busy.load()) {
        hnq_msg_t msg;
        if (hnq_thread_get(b->thread, &msg, 0) == 0 && msg.type == MSG_STOP)
            b->busy.store(0);
        if (stopping(x))
            b->busy.store(0); // the thread is asked to end: this pass is the last
        // A run cut short by a stop reports UserStop even if the recorder's end then arrives.
        if (!b->busy.load())
            userStop = true;
        const uint8_t* p = nullptr;
        if (sendEmpty(x, x.c.data))
            p = recv(x, n);
        if (!p) {
            dl_module_take_session_reason(b);
            b->busy.store(0);
            return -1; // the files are completed as the output goes
        }
        Record r;
        // Malformed and skipped records are passed over; generation 2/3 gets empty information,
        // since its units carry their own sizes.
        if (!backup_wire::parseRecord(p, n, x.be, x.be ? o.info : noInfo, r) || r.skip)
            continue;
        if (r.type == backup_wire::REC_END)
            break;
        if (r.type == backup_wire::REC_STOP) {
            stopWord = r.stop_word;
            break;
        }
        if (r.type == backup_wire::REC_DATE) {
            // Only the id is noted. The date is matched at the next other record, so of several
            // dates in a row only the last counts.
            pendingDate = true;
            pendingId = r.id;
            if (r.has_info) {
                o.info = r.info;
                if (o.info.ref_fps < 1)
                    o.info.ref_fps = 60;
            }
            if (s.mode == 1) {
                o.closeAvi();
                // mode 1 closes the channels' files at each date; new ones are named by year *
                // 10000 + month * 100 + day.
                o.avi_date = r.year * 10000 + r.month * 100 + r.day;
            }
            continue;
        }
        if (pendingDate) {
            pendingDate = false;
            current = -1;
            // The id is looked up in the run's snapshot. An unknown id sets current to -1, and
            // everything up to the next date is skipped.
            for (size_t i = 0; i < s.dates.size(); ++i) {
                if (s.dates[i].id == pendingId) {
                    current = static_cast<int>(i);
                    break;
                }
            }
            if (current >= 0 && s.mode == 2)
                o.newDate(s.dates[size_t(current)]);
        }
        if (current < 0)
            continue; // nothing before the first known date
        if (r.type == backup_wire::REC_ITEMS || r.type == backup_wire::REC_ITEMS_FULL) {
            if (s.mode == 2)
                writeItems(x, o, r);
            continue;
        }
        // A media unit.
        const int32_t length = x.be ? r.unit6.length : r.unit5.length;
        const int32_t secs = x.be ? r.unit6.secs : r.unit5.secs;
        // In mode 2 unstorable units are left out and not counted. In mode 1 every parsed unit
        // counts, even one writeAvi passed over.
        if (s.mode == 2) {
            const int stored = writeUnit(x, o, r);
            if (stored < 0) {
                fail(x, dl_reason::FileOpen, o.name.c_str());
                b->busy.store(0);
                return -1;
            }
            if (stored == 0)
                continue;
        }
        if (s.mode == 1)
            writeAvi(x, o, r);
        // Only this thread writes bytes; the exports only read it.
        b->bytes.store(b->bytes.load() + length);
        o.file_bytes += length;
        if (++units % backup_limits::kProgressUnits == 0) {
            // Seconds into the range. From (2, 3600), a unit at second 100 of date 3 gives 3 *
            // 86400 + 100 - 2 * 86400 - 3600 = 82900.
            const int64_t done =
                int64_t(current) * kDay + secs - int64_t(s.from_index) * kDay - s.from_second;
            // Units of several channels interleave: the reported value never falls.
            if (done > 0 && done > lastProgress) {
                lastProgress = done;
                notify(x, CB_PELVAR_BACKUP_PROGRESS, done);
            }
        }
        // current is a valid index here, because units before a matched date were skipped.
        if (!continueBundle(x, o, &s.dates[size_t(current)])) {
            b->busy.store(0);
            return -1;
        }
    }
    b->busy.store(0);

    // The files are complete before the recorder hears the end.
    o.closeDatabase();
    o.closeAvi();
    // The scratch player is removed here, so the destructor finds nothing left to delete.
    if (!o.player_tmp.empty()) {
        dl_delete_file(o.player_tmp.c_str());
        o.player_tmp.clear();
    }
    if (!sendEmpty(x, x.c.end))
        return failSession(x);
    const uint8_t* p = recv(x, n);
    // The answer to the data request still in flight may come first.
    if (p && ra->rx_cmd != x.c.end)
        p = recv(x, n);
    if (!p)
        return failSession(x);
    // Nothing was stored: the outputs this run made are removed, and the end is reported as -1.
    if (units == 0) {
        fail(x, kReasonNoData);
        dropOutput(o);
        notify(x, CB_PELVAR_BACKUP_END, -1);
        return 0;
    }
    int value = 0;
    // The end value is 1 when a stop from the caller or the recorder cut the run short, and 0 when
    // it completed.
    if (userStop) {
        fail(x, kReasonUserStop);
        value = 1;
    } else if (stopWord != 0) {
        fail(x, kReasonDvrStop);
        value = 1;
    }
    notify(x, CB_PELVAR_BACKUP_END, value);
    return 0;
}

// ---- Estimate run (message 2) ---------------------------------------------------------------

void storeEstimate(pelvar_backup_t* b, int32_t a, double bv, int32_t c, double d, int64_t e)
{
    // The lock keeps pelvar_backup_get_range from reading a half-written set.
    std::lock_guard<std::mutex> l(b->settings_lock);
    b->est_a = a;
    b->est_b = bv;
    b->est_c = c;
    b->est_d = d;
    b->est_e = e;
}

int runEstimate(const Ctx& x)
{
    pelvar_backup_t* b = x.b;
    // The -1 markers replace the last results, so a failed estimate cannot be mistaken for a
    // finished one.
    storeEstimate(b, -1, 0, -1, 0, 0);
    const Settings s = snapshot(b);
    if (!rangeOk(s) || s.cam_low == 0) {
        // A bad range is reported first; a missing camera is reported only when the range is fine.
        fail(x, rangeOk(s) ? kReasonNoCamera : kReasonRange);
        notify(x, CB_PELVAR_BACKUP_ESTI_ERROR, -1);
        return 0;
    }
    int32_t answer = 0;
    if (!sendRange(x, s, answer))
        return -1;
    if (answer < 0) {
        fail(x, kReasonRangeRefused);
        // The negative answer is returned, so serviceLoop ends as on a network failure.
        return answer;
    }
    size_t n = 0;
    const uint8_t* p = exchange(x, x.c.estimate, n);
    if (!p)
        return -1;
    // The start answer must be exactly one word.
    if (n != 4) {
        // The caller still hears that the estimate ended.
        fail(x, kReasonNoEstimate);
        notify(x, CB_PELVAR_BACKUP_ESTI_END, -1);
        return 0;
    }
    const auto started = static_cast<int32_t>(backup_wire::get32(p, x.be));
    if (started < 0) {
        fail(x, kReasonEstimateStart);
        // As with a refused range, a negative word ends serviceLoop.
        return started;
    }
    b->busy.store(1);
    bool stopped = false;
    // A stop is checked before each poll. A first word of 0 means the estimate is done; otherwise
    // progress is reported and the thread waits half a second.
    while (b->busy.load()) {
        hnq_msg_t msg;
        if ((hnq_thread_get(b->thread, &msg, 0) == 0 && msg.type == MSG_STOP) || stopping(x)) {
            b->busy.store(0);
            stopped = true;
            break;
        }
        p = exchange(x, x.c.estimate_poll, n);
        if (!p) {
            b->busy.store(0);
            return -1;
        }
        if (n < 4) {
            b->busy.store(0);
            fail(x, kReasonNoEstimate);
            notify(x, CB_PELVAR_BACKUP_ESTI_END, -1);
            return 0;
        }
        if (backup_wire::get32(p, x.be) == 0)
            break;
        int64_t progress = 0;
        // Generation 4 sends a signed progress word. Generation 2/3 sends a 64-bit value, low word
        // at 4 and high word at 8, divided by a million: 5,000,000 gives 5.
        if (x.be && n >= 8)
            progress = static_cast<int32_t>(backup_wire::get32(p + 4, true));
        else if (!x.be && n >= 12)
            progress = static_cast<int64_t>(uint64_t(backup_wire::get32(p + 8, false)) << 32 |
                                            backup_wire::get32(p + 4, false)) /
                       1000000;
        notify(x, CB_PELVAR_BACKUP_ESTI_PROGRESS, progress);
        hnq_thread_sleep(b->thread, backup_limits::kEstimatePollMs);
    }
    b->busy.store(0);
    // The end request goes out even after a stop, and the results are still asked for.
    if (!exchange(x, x.c.estimate_end, n))
        return -1;
    p = exchange(x, x.c.results, n);
    if (!p)
        return -1;
    bool failed = false;
    // Generation 4 sends five big-endian words, the last scaled up by a million. Generation 2/3
    // sends 32 host-order bytes: int32, double, int32, double, int64.
    if (x.be && n == 20) {
        int32_t w[5];
        for (int i = 0; i < 5; ++i)
            w[i] = static_cast<int32_t>(backup_wire::get32(p + 4 * i, true));
        storeEstimate(b, w[0], w[1], w[2], w[3], int64_t(w[4]) * 1000000);
    } else if (!x.be && n == 32) {
        int32_t a, c;
        double bv, d;
        int64_t e;
        std::memcpy(&a, p, 4);
        std::memcpy(&bv, p + 4, 8);
        std::memcpy(&c, p + 12, 4);
        std::memcpy(&d, p + 16, 8);
        std::memcpy(&e, p + 24, 8);
        storeEstimate(b, a, bv, c, d, e);
    } else {
        fail(x, kReasonNoEstimate);
        failed = true;
    }
    // Results that came back well formed are kept, but a stopped estimate still reports -1.
    if (stopped)
        fail(x, kReasonUserStop);
    notify(x, CB_PELVAR_BACKUP_ESTI_END, failed || stopped ? -1 : 0);
    return 0;
}

// ---- The backup thread ----------------------------------------------------------------------

int loadDates(const Ctx& x)
{
    const auto badPage = [&x] {
        // A malformed page sets a different reason per generation.
        return x.be ? fail(x, kReasonBadParameter) : fail(x, kReasonDates, nullptr, -101);
    };
    size_t n = 0;
    const uint8_t* p = exchange(x, x.c.dates, n);
    if (!p)
        return -1;
    int32_t status = 0, count = 0;
    if (!backup_wire::parseDateHead(p, n, x.be, status, count))
        return fail(x, kReasonDates, nullptr, -102);
    // A non-zero status is reported as the reason's number.
    if (status != 0)
        return fail(x, kReasonDates, nullptr, status);
    if (count <= 0)
        return fail(x, kReasonDates, nullptr, -102);
    if (count > dl_limits::kMaxBackupDates)
        return badPage();
    // count is positive and at most kMaxBackupDates, so this allocation is bounded.
    std::vector<backup_wire::Date> dates(static_cast<size_t>(count));
    // Every page is asked for before the first answer is read.
    int pages = 0;
    // With 45 dates and pages of 20, requests go out at 0, 20 and 40, so pages is 3. The
    // recorder's own count on each page is checked by parseDatePage.
    for (int start = 0; start < count; start += backup_limits::kDatePage, ++pages)
        if (hnq_ra_send_words(x.b->ra, x.c.page, {start, backup_limits::kDatePage}, x.be) < 0)
            return failSession(x);
    for (int i = 0; i < pages; ++i) {
        p = recv(x, n);
        if (!p)
            return failSession(x);
        // Each page carries its own start, so pages are placed correctly in whatever order they
        // arrive.
        if (!backup_wire::parseDatePage(p, n, x.be, dates))
            return badPage();
    }
    // The list is replaced only once every page parsed; a failure leaves the previous list.
    std::lock_guard<std::mutex> l(x.b->settings_lock);
    x.b->dates = std::move(dates);
    return 0;
}

int serviceLoop(const Ctx& x)
{
    pelvar_backup_t* b = x.b;
    // Dates load once per thread start; a failure ends the thread before any message is served.
    const int result = loadDates(x);
    if (result != 0)
        return result;
    int count;
    {
        std::lock_guard<std::mutex> l(b->settings_lock);
        count = static_cast<int>(b->dates.size());
    }
    notify(x, CB_PELVAR_BACKUP_DATE, count);
    int64_t last = tickPeriod();
    // At most one message is taken per second, and a run executes inside this loop. The keep-alive
    // goes out when the 30-second period changes, so a long run is followed by one keep-alive.
    while (!stopping(x)) {
        hnq_thread_sleep(b->thread, backup_limits::kIdleWaitMs);
        hnq_msg_t msg;
        if (!stopping(x) && hnq_thread_get(b->thread, &msg, 0) == 0) {
            int r = 0;
            if (msg.type == MSG_RUN)
                r = runBackup(x);
            else if (msg.type == MSG_ESTIMATE)
                r = runEstimate(x);
            // Network failures and recorder refusals end the thread.
            if (r < 0)
                break;
        }
        if (tickPeriod() != last) {
            last = tickPeriod();
            size_t n = 0;
            if (!exchange(x, x.c.keep_alive, n))
                break;
        }
    }
    // result is 0 here, so a loop ended by a failure still returns 0.
    return result;
}

int refuseMode(dl_module_t* m)
{
    auto* b = static_cast<pelvar_backup_t*>(m);
    // Without a notify callback nothing is refused.
    if (!b->fn_notify)
        return 0;
    const int mode = b->mode.load();
    // Generation 1 with mode 2 gets AviOnly; generation 2 with mode 1 gets ExeOnly.
    if (b->ra->gen == 1 && mode == 2) {
        dl_module_set_reason(b, kReasonAviOnly, nullptr, 0);
        return -1;
    }
    if (b->ra->gen == 2 && mode == 1) {
        dl_module_set_reason(b, kReasonExeOnly, nullptr, 0);
        return -1;
    }
    return 0;
}

int backupLoop(dl_module_t* m)
{
    auto* b = static_cast<pelvar_backup_t*>(m);
    hnq_ra_t* ra = b->ra;
    if (!(static_cast<uint32_t>(ra->authority) & kRightBackup)) {
        dl_module_set_reason(b, kReasonNoRight, nullptr, 0);
        return -1;
    }
    if (ra->gen == 4) {
        // Other database versions are refused, with the version passed as the reason's number.
        if (ra->db_version != 0x610 && ra->db_version != 0x620) {
            dl_module_set_reason(b, kReasonDbVersion, nullptr, static_cast<int>(ra->db_version));
            return -1;
        }
        // Generation 4 uses big-endian words and the k5a commands.
        return serviceLoop(Ctx{b, true, k5a});
    }
    if (ra->gen == 2 || ra->gen == 3)
        return serviceLoop(Ctx{b, false, k55});
    return 0; // generation 1: no backup
}

// ---- Export helpers -------------------------------------------------------------------------

int post(pelvar_backup_t* b, int32_t type)
{
    hnq_msg_t msg{};
    msg.type = type;
    // A failed post gives -1; the message is otherwise read by the backup thread.
    return dl_module_post(b, &msg) < 0 ? -1 : 0;
}

// Stops the thread as delete and disconnect do; the wait result. A thread given up on has
// been cut off from the recorder; it still completes its files as it ends.
int stopThread(pelvar_backup_t* b)
{
    // Waits half a second. A negative result means the thread was given up, and the extra pause
    // follows.
    const int result = dl_module_stop(b, backup_limits::kStopWaitMs);
    if (result < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(backup_limits::kKilledSleepMs));
    return result;
}

} // namespace

pelvar_backup_t* dl_backup_check(void* handle)
{
    return static_cast<pelvar_backup_t*>(dl_module_check(handle, kGuardBackup));
}

void dl_backup_set_split_bytes(double bytes)
{
    // A size of 0 or below restores the default.
    g_split.store(bytes > 0 ? bytes : backup_limits::kSplitBytes);
}

extern "C" {

PELVAR_API void* pelvar_backup_new(int clientId, int mode)
{
    auto* b = dl_module_create<pelvar_backup_t>(&kBackupKind, static_cast<uint32_t>(clientId));
    if (b)
        b->mode = (mode >= 0 && mode <= 2) ? mode : 0;
    return b;
}

PELVAR_API int pelvar_backup_delete(void* handle)
{
    pelvar_backup_t* b = dl_backup_check(handle);
    if (!b)
        return -1;
    // Holding a reference keeps the module alive during the waits below.
    std::shared_ptr<dl_module_t> keep = b->self;
    post(b, MSG_STOP);
    if (stopThread(b) < 0) {
        // Its files are completed by the thread itself; they are whole when delete returns.
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(backup_limits::kEndWaitMs);
        // Polls every 10 ms for up to 30 seconds more.
        while (hnq_thread_alive(b->thread) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard<std::mutex> l(b->settings_lock);
        // Cleared under the lock so a reader in another thread sees either the list or none.
        b->dates.clear();
    }
    dl_module_delete(b);
    return 0;
}

PELVAR_API int pelvar_backup_connect(void* handle)
{
    pelvar_backup_t* b = dl_backup_check(handle);
    return b ? dl_module_start(b) : -1;
}

PELVAR_API int pelvar_backup_disconnect(void* handle)
{
    pelvar_backup_t* b = dl_backup_check(handle);
    return b ? stopThread(b) : -1;
}

PELVAR_API int pelvar_backup_start(void* handle)
{
    pelvar_backup_t* b = dl_backup_check(handle);
    // The run starts the next time serviceLoop takes a message, within about a second.
    return b ? post(b, MSG_RUN) : -1;
}

PELVAR_API int pelvar_backup_busy(void* handle)
{
    pelvar_backup_t* b = dl_backup_check(handle);
    return b ? b->busy.load() : -1;
}

PELVAR_API int pelvar_backup_stop(void* handle)
{
    pelvar_backup_t* b = dl_backup_check(handle);
    // When no run is active, serviceLoop takes this message and ignores it, since only run and
    // estimate messages start work.
    return b ? post(b, MSG_STOP) : -1;
}

PELVAR_API int pelvar_backup_esti(void* handle)
{
    pelvar_backup_t* b = dl_backup_check(handle);
    return b ? post(b, MSG_ESTIMATE) : -1;
}

PELVAR_API int pelvar_backup_set_name(void* handle, const char* name)
{
    pelvar_backup_t* b = dl_backup_check(handle);
    if (!b)
        return -1;
    std::lock_guard<std::mutex> l(b->settings_lock);
    // A null or empty name makes runBackup choose the default in the home folder.
    dl_copy_text(b->name, sizeof b->name, name ? name : "");
    return 0;
}

PELVAR_API int pelvar_backup_set_player(void* handle, const char* path)
{
    pelvar_backup_t* b = dl_backup_check(handle);
    if (!b)
        return -1;
    std::lock_guard<std::mutex> l(b->settings_lock);
    // Only generation 4 uses a local player path.
    dl_copy_text(b->player, sizeof b->player, path ? path : "");
    return 0;
}

PELVAR_API int pelvar_backup_get_name(void* handle, char* buf, int len)
{
    pelvar_backup_t* b = dl_backup_check(handle);
    if (!b || !buf || len <= 0)
        return -1;
    std::lock_guard<std::mutex> l(b->settings_lock);
    // The copy is bounded by the caller's len.
    dl_copy_text(buf, static_cast<size_t>(len), b->name);
    return 0;
}

PELVAR_API int pelvar_backup_num_date(void* handle)
{
    pelvar_backup_t* b = dl_backup_check(handle);
    if (!b)
        return -1;
    std::lock_guard<std::mutex> l(b->settings_lock);
    return static_cast<int>(b->dates.size());
}

PELVAR_API int pelvar_backup_get_time(void* handle, int index, pelvar_time_t* out)
{
    pelvar_backup_t* b = dl_backup_check(handle);
    if (!b || !out)
        return -1;
    std::lock_guard<std::mutex> l(b->settings_lock);
    // The index is checked under the same lock that loadDates replaces the list under.
    if (index < 0 || static_cast<size_t>(index) >= b->dates.size())
        return -1;
    *out = pelvar_time_t{};
    const backup_wire::Date& d = b->dates[size_t(index)];
    out->year = d.year;
    out->month = d.month;
    out->day = d.day;
    return 0;
}

PELVAR_API int pelvar_backup_get_id(void* handle, int index, int* id)
{
    pelvar_backup_t* b = dl_backup_check(handle);
    if (!b || !id)
        return -1;
    std::lock_guard<std::mutex> l(b->settings_lock);
    if (index < 0 || static_cast<size_t>(index) >= b->dates.size())
        return -1;
    *id = b->dates[size_t(index)].id;
    return 0;
}

PELVAR_API double pelvar_backup_size(void* handle)
{
    pelvar_backup_t* b = dl_backup_check(handle);
    // Grows by each counted unit's length during a run; it is reset at the next run.
    return b ? b->bytes.load() : -1.0;
}

PELVAR_API int pelvar_backup_set_from(void* handle, int dateIndex, int second)
{
    pelvar_backup_t* b = dl_backup_check(handle);
    if (!b)
        return -1;
    std::lock_guard<std::mutex> l(b->settings_lock);
    // Nothing is checked here; rangeOk checks the range when a run starts.
    b->from_index = dateIndex;
    b->from_second = second;
    return 0;
}

PELVAR_API int pelvar_backup_set_to(void* handle, int dateIndex, int second)
{
    pelvar_backup_t* b = dl_backup_check(handle);
    if (!b)
        return -1;
    std::lock_guard<std::mutex> l(b->settings_lock);
    b->to_index = dateIndex;
    b->to_second = second;
    return 0;
}

PELVAR_API int pelvar_backup_set_cam(void* handle, int maskLow, int maskHigh)
{
    pelvar_backup_t* b = dl_backup_check(handle);
    if (!b)
        return -1;
    std::lock_guard<std::mutex> l(b->settings_lock);
    // The masks are kept as unsigned bit sets; a low mask of 0 means no camera.
    b->cam_low = static_cast<uint32_t>(maskLow);
    b->cam_high = static_cast<uint32_t>(maskHigh);
    return 0;
}

PELVAR_API int pelvar_backup_get_range(void* handle, int* a, double* bv, int* c, double* d,
                                       double* e)
{
    pelvar_backup_t* b = dl_backup_check(handle);
    if (!b)
        return -1;
    std::lock_guard<std::mutex> l(b->settings_lock);
    // Each output is optional; est_e is handed out as a double.
    if (a)
        *a = b->est_a;
    if (bv)
        *bv = b->est_b;
    if (c)
        *c = b->est_c;
    if (d)
        *d = b->est_d;
    if (e)
        *e = static_cast<double>(b->est_e);
    return 0;
}

PELVAR_API int pelvar_backup_get_download_time(void* handle, pelvar_time_t* out)
{
    if (!dl_backup_check(handle))
        return -1;
    // out is cleared when given, and the call still returns -1.
    if (out)
        *out = pelvar_time_t{};
    return -1; // not offered
}

PELVAR_API int pelvar_backup_get_avi_info(void* handle)
{
    // The check's result is not used; the call returns -1 in every case.
    dl_backup_check(handle);
    return -1; // not offered
}

} // extern "C"
