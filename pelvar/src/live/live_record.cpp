/*
 * Records a live session's video, audio and text, either as per-channel AVI files (mode 1) or as a
 * bundle (mode 2): a copy of the configured player file with a db6e database opened in it,
 * continued in numbered files once it reaches the split size. dl_live_rec_start builds the stream
 * description from the device's capabilities and prepares the files. The video, audio and text
 * entry points then append records, add to the byte totals and first/last times, send a progress
 * notice every 500000 bytes and may start a continuation file. Audio is collected per second in
 * one buffer and written when the second changes or on close. dl_live_rec_player fetches the
 * player file from the recorder over a session of its own.
 */
#include "live_record.h"

#include "avi/avi_channel.h"
#include "common/dl_common.h"
#include "common/dl_reason.h"
#include "db6/db6e.h"
#include "pelvar_live.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Default bundle size that triggers a continuation file, and the fallback when a non-positive
// split size is set.
constexpr double kBundleSplitBytes = 4000000000.0;
constexpr double kProgressBytes = 500000.0; // CB_PELVAR_LIVE_BACKUP_INFO this often
// Pending text is cut to 2000 characters, and a finished text spans 2 to 600 seconds of records.
constexpr int kTextMax = 2000;
constexpr int kTextMinSeconds = 2;
constexpr int kTextMaxSeconds = 600;
// Record slots for audio and text; video slots are capped at 59 so they never take these.
constexpr int kSlotAudio = 60;
constexpr int kSlotText = 61;
// Authority bit the device session must hold before a recording may start.
constexpr uint32_t kRightBackup = 0x04;

// Atomic because dl_live_rec_set_split_bytes may store it while continueBundle reads it.
std::atomic<double> g_bundleSplit{kBundleSplitBytes};

const char kPlayerRemote[] = "/tmp/Trevalo.exe";
const char kPlayerUnpack[] = "cd /tmp/; tar -zxvf /dvr/Trevalo.tgz";

} // namespace

// The recording state of a live handle; session thread only.
struct live_rec_t
{
    // 0 means not recording; every entry point checks it first.
    int mode = 0; // 1 AVI files, 2 bundle
    db6e_t* db = nullptr;
    // Filled by startRun; setDate writes it into the database again before each new date.
    dmd6_info_t info{};
    // Microseconds per frame at ref_fps, e.g. 25 fps gives 40000; used to place a frame in its
    // second.
    int32_t us_per_frame = 0;
    // Bytes in the current bundle file only; reset when a continuation file starts.
    double file_bytes = 0;
    int32_t file_count = 0;
    // Database date handle, -1 until the first frame sets a date; audio and text are not stored
    // while it is negative.
    int32_t date_id = -1;
    // yyyymmdd of date_id, reused for each continuation file.
    int32_t stored_date = 0;
    // Per channel 1 until that channel's first key frame; earlier frames are dropped.
    int32_t key_wait[live_limits::kCameras] = {};
    char dvr_name[256] = {};
    char host[256] = {};
    // Unchanged copy of the player that every continuation file is copied from; deleted on close.
    std::string tmp_player;
    int64_t player_size = 0;
    avi_chan_t ch[live_limits::kCameras];
    // Camera names in UTF-8, copied into the database and the AVI writers.
    char cam[live_limits::kCameras][256] = {};
    std::string text;
    int32_t text_start = 0;
    // Sized to 4 * ac_sampling bytes, e.g. 32000 bytes at 8000 Hz.
    std::vector<uint8_t> audio; // one second of audio
    int32_t audio_fill = 0;
    int32_t audio_second = 0;
    // Channel of the first chunk of the current second; later chunks of that second join it
    // whatever their channel.
    int32_t audio_channel = 0;
    double last_progress = 0;
    int64_t last_record = 0; // position of the last record written
};

namespace {

int channelCount(const pelvar_live_t* l)
{
    // Clamped so a bad camera count from the device never indexes past the per-channel arrays.
    return std::clamp(static_cast<int>(l->ra->num_cam), 0, live_limits::kCameras);
}

int32_t today()
{
    const time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // Local date as year * 10000 + month * 100 + day.
    return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday;
}

// Frames carry the date of the last status report; before the first one the local date stands in.
int32_t dateOr(int32_t date)
{
    return date > 0 ? date : today();
}

void addBytes(pelvar_live_t* l, live_rec_t* r, double n)
{
    // Adds to the session total other callers read and to the current bundle file's size.
    l->rec_bytes.store(l->rec_bytes.load() + n);
    r->file_bytes += n;
}

// Writes the names and stream information into a fresh database.
int describe(pelvar_live_t* l, live_rec_t* r)
{
    const int n = channelCount(l);
    if (db6e_set_dvr(r->db, r->host, n, r->dvr_name) != 0)
        return -1;
    for (int c = 0; c < n; ++c)
        db6e_set_cam(r->db, c, r->cam[c]);
    return 0;
}

int openDatabase(pelvar_live_t* l, live_rec_t* r, const char* file)
{
    // The player size is passed to db6e_open as low and high 32-bit halves, e.g. 0x100000010 gives
    // 0x10 and 1.
    const auto off = static_cast<uint64_t>(r->player_size);
    r->db = db6e_open(file, nullptr, static_cast<int>(off & 0xFFFFFFFFu),
                      static_cast<int>(off >> 32), 0);
    if (!r->db)
        return -1;
    ::chmod(file, 0644);
    describe(l, r);
    return 0;
}

void closeDatabase(live_rec_t* r)
{
    // Nulls the pointer so a second close does nothing and the db checks elsewhere see no
    // database.
    if (r->db) {
        db6e_close(r->db);
        r->db = nullptr;
    }
}

void setDate(live_rec_t* r, int32_t date)
{
    r->stored_date = date;
    db6e_set_info(r->db, &r->info);
    // Splits yyyymmdd into year, month and day; a failed date leaves date_id negative, so the next
    // frame tries again.
    r->date_id = db6e_new_date(r->db, date / 10000, date / 100 % 100, date % 100);
}

void recordTimes(pelvar_live_t* l, int32_t date, int32_t t)
{
    // Rounds down to the whole second, e.g. 45296789 ms becomes 45296000; the lock matches the
    // reset in dl_live_rec_start.
    pelvar_time_t at = dl_live_time_of(date, t - t % 1000);
    std::lock_guard<std::mutex> lock(l->records_lock);
    l->rec_last = at;
    if (l->rec_first.year <= 0)
        l->rec_first = at;
}

void progress(pelvar_live_t* l, live_rec_t* r)
{
    const double b = l->rec_bytes.load();
    // Notifies once the total grew by 500000 bytes since the last notice, e.g. from 1200000 to
    // 1700000.
    if (b - r->last_progress >= kProgressBytes) {
        r->last_progress = b;
        dl_module_notify(l, CB_PELVAR_LIVE_BACKUP_INFO, 0);
    }
}

// A continuation file once the bundle holds the split size; a failure ends the recording.
void continueBundle(pelvar_live_t* l, live_rec_t* r)
{
    if (r->mode != 2 || r->file_bytes < g_bundleSplit.load())
        return;
    closeDatabase(r);
    ++r->file_count;
    r->file_bytes = 0;
    char next[600];
    // Continuation files are named target_01.exe, target_02.exe and so on.
    std::snprintf(next, sizeof next, "%s_%02d.exe", l->rec_target, r->file_count);
    const bool made = dl_copy_file(r->tmp_player.c_str(), next) != 0;
    if (!made || openDatabase(l, r, next) != 0) {
        if (made)
            dl_delete_file(next);
        dl_module_set_reason(l, 29, next, 1);
        // Closing takes the record out of l->rec, so callers must not use r after this;
        // dl_live_rec_audio checks for it.
        dl_live_rec_close(l);
        return;
    }
    // The new file gets the current date at once, so records go on without waiting for a date
    // change.
    setDate(r, r->stored_date);
}

void startReport(pelvar_live_t* l, int result)
{
    dl_module_notify(l, CB_PELVAR_LIVE_BACKUP_START, result);
}

int refuse(pelvar_live_t* l, int reason, const char* text, int num)
{
    dl_module_set_reason(l, reason, text, num);
    return -1;
}

// Fails with a reason when the backup right is missing, the device kind is unsupported or the
// target files cannot be made; r->mode stays 0 on every failure.
int startRun(pelvar_live_t* l, live_rec_t* r, int mode)
{
    hnq_ra_t* s = l->ra;
    if (!(static_cast<uint32_t>(s->authority) & kRightBackup))
        return refuse(l, 63, nullptr, 0);
    dmd6_info_t& in = r->info;
    // 5AA5 sessions without dvrs take their rates from the device table: the highest rate / 1000
    // becomes ref_fps, e.g. 25000 gives 25, and anything under 1000 gives 60.
    if (hnq_ra_framing(s) == HNQ_FRAMING_5AA5 && !s->dvrs) {
        int32_t top = 0;
        for (int i = 0; i < 60; ++i) {
            in.fidx2fp1000s[i] = static_cast<uint32_t>(l->rate_table[i]);
            top = std::max(top, l->rate_table[i]);
        }
        in.ref_fps = top / 1000 > 0 ? static_cast<uint32_t>(top / 1000) : 60u;
        // Bit 0 of the capability flags wins over bit 1 for the video codec.
        in.vc = (l->caps_flags & 1u) ? 1 : (l->caps_flags & 2u) ? 2 : 0;
        in.vc_ref_mode = l->caps_param;
        const uint32_t audio = l->caps_audio; // one reading: a resent 0x0306 may change it
        // The highest set audio bit decides the codec; none of the three means no audio codec.
        in.ac = (audio & 0x80000000u)   ? uint32_t(AVI_AUDIO_ADPCM)
                : (audio & 0x40000000u) ? AVI_AUDIO_G711
                : (audio & 0x20000000u) ? AVI_AUDIO_G723
                                        : 0u;
        // A negative rate becomes 0, which leaves an empty audio buffer, so dl_live_rec_audio
        // drops all audio.
        in.ac_sampling = static_cast<uint32_t>(std::max(0, l->caps_audio_rate.load()));
    } else if (s->is_gen3) {
        dl_live_rec_gen3_info(s->ntsc != 0, &in);
    } else {
        return refuse(l, 22, nullptr, 0);
    }
    // ref_fps is at least 1 on both accepted paths, so the division cannot be by zero.
    r->us_per_frame = static_cast<int32_t>(1000000 / in.ref_fps);
    r->audio.assign(4 * static_cast<size_t>(in.ac_sampling), 0);
    r->audio_fill = 0;
    r->audio_second = 0;

    const int n = channelCount(l);
    for (int c = 0; c < n; ++c)
        dl_ansi_to_utf8(r->cam[c], s->ch[c].name);
    // Every writer gets its index and name; channels past the device's count keep an empty name.
    for (int c = 0; c < live_limits::kCameras; ++c) {
        r->ch[c].index = c;
        dl_copy_text(r->ch[c].name, sizeof r->ch[c].name, r->cam[c]);
    }
    if (mode == 1) {
        if (!l->rec_target[0])
            return refuse(l, 38, nullptr, 0);
        dl_make_folder(l->rec_target);
        r->mode = 1;
        return 0;
    }
    // Unknown modes fail without a reason.
    if (mode != 2)
        return -1;
    if (!l->rec_player[0])
        return refuse(l, 38, nullptr, 0);
    const int64_t size = dl_file_size(l->rec_player);
    if (size <= 0)
        return refuse(l, 29, l->rec_player, 0);
    r->player_size = size;
    // Both copies are new files: a name already taken fails the start and stays as it was.
    const std::string tmp = std::string(l->rec_target) + ".tmp";
    if (!dl_copy_file(l->rec_player, tmp.c_str()))
        return refuse(l, 29, tmp.c_str(), 1);
    r->tmp_player = tmp;
    if (!dl_copy_file(r->tmp_player.c_str(), l->rec_target)) {
        dl_delete_file(r->tmp_player.c_str());
        r->tmp_player.clear();
        return refuse(l, 29, l->rec_target, 1);
    }
    // The family name is used when present, else the model.
    dl_copy_text(r->dvr_name, sizeof r->dvr_name, s->family[0] ? s->family : s->model);
    dl_ansi_to_utf8(r->host, s->host);
    // A failed database removes both copies, so no half-made bundle is left.
    if (openDatabase(l, r, l->rec_target) != 0) {
        dl_delete_file(r->tmp_player.c_str());
        dl_delete_file(l->rec_target);
        r->tmp_player.clear();
        return refuse(l, 29, l->rec_target, 1);
    }
    r->mode = 2;
    return 0;
}

// Declared ahead because dl_live_rec_close uses it before its definition.
void writeAudioSecond(pelvar_live_t* l, live_rec_t* r);

} // namespace

void dl_live_rec_set_split_bytes(double bytes)
{
    // Only the bundle threshold falls back to the default; the AVI writer gets the value as
    // passed.
    g_bundleSplit.store(bytes > 0 ? bytes : kBundleSplitBytes);
    avi_set_split_bytes(bytes);
}

bool dl_live_rec_on(const pelvar_live_t* l)
{
    return l->rec && l->rec->mode != 0;
}

void dl_live_rec_gen3_info(bool ntsc, dmd6_info_t* info)
{
    *info = dmd6_info_t{};
    // Rate index i holds (i + 1) * 1000, e.g. NTSC index 29 holds 30000, with G.723 audio at 8000
    // Hz.
    const int n = ntsc ? 30 : 25;
    info->ref_fps = static_cast<uint32_t>(n);
    for (int i = 0; i < n; ++i)
        info->fidx2fp1000s[i] = static_cast<uint32_t>((i + 1) * 1000);
    info->vc = 1;
    info->vc_ref_mode = 0;
    info->ac = AVI_AUDIO_G723;
    info->ac_sampling = 8000;
}

int dl_live_rec_start(pelvar_live_t* l, int mode)
{
    // Any running recording is ended first; the fresh record is kept only when the start succeeds,
    // and the start notice reports the result either way.
    dl_live_rec_close(l);
    auto r = std::make_shared<live_rec_t>();
    for (int32_t& w : r->key_wait)
        w = 1;
    l->rec_bytes.store(0.0);
    {
        std::lock_guard<std::mutex> lock(l->records_lock);
        l->rec_first = pelvar_time_t{};
        l->rec_last = pelvar_time_t{};
    }
    const int result = startRun(l, r.get(), mode);
    if (result == 0)
        l->rec = std::move(r);
    startReport(l, result);
    return result;
}

void dl_live_rec_close(pelvar_live_t* l)
{
    // Taken out of l->rec first, so the entry points already see no recording while it closes.
    std::shared_ptr<live_rec_t> r = std::move(l->rec);
    if (!r || r->mode == 0)
        return;
    // The second being collected is kept, so the audio ends with the video.
    writeAudioSecond(l, r.get());
    r->audio.clear();
    closeDatabase(r.get());
    if (!r->tmp_player.empty())
        dl_delete_file(r->tmp_player.c_str());
    for (avi_chan_t& c : r->ch)
        avi_chan_close(&c);
    r->mode = 0;
    // The stop notice is sent only when a recording was running.
    dl_module_notify(l, CB_PELVAR_LIVE_BACKUP_STOP, 0);
}

void dl_live_rec_video(pelvar_live_t* l, int c, bool key, int rate, int width, int height,
                       int32_t date, int32_t t, const uint8_t* data, int length)
{
    live_rec_t* r = l->rec.get();
    if (!r || r->mode == 0 || c < 0 || c >= live_limits::kCameras || t < 0 || length < 0)
        return;
    if (key)
        r->key_wait[c] = 0;
    if (r->key_wait[c] || r->info.ref_fps == 0 || r->us_per_frame == 0)
        return;
    date = dateOr(date);
    // Time is milliseconds of the day; the slot is the frame's place in its second, e.g. 500 ms at
    // 40000 us per frame gives 500000 / 40000 = 12.
    t %= 86400000;
    const int slot = (t % 1000) * 1000 / r->us_per_frame;
    if (r->mode == 2 && r->db) {
        // A date is set on the first frame, after a failed one, and whenever the frame's date
        // changes.
        if (r->date_id < 0 || date != r->stored_date)
            setDate(r, date);
        if (r->date_id >= 0) {
            dmd6_mmd_t m{};
            m.ch = static_cast<int8_t>(c);
            m.bi = static_cast<int8_t>(std::min(slot, 59));
            m.intra = key ? 1 : 0;
            m.xres = static_cast<int16_t>(width);
            m.yres = static_cast<int16_t>(height);
            m.fps = static_cast<uint8_t>(rate);
            m.ref_fps = static_cast<uint8_t>(r->info.ref_fps);
            m.vc = static_cast<uint8_t>(r->info.vc);
            m.vc_ref_mode = static_cast<uint8_t>(r->info.vc_ref_mode);
            m.secs = t / 1000;
            m.data = data;
            m.length = length;
            const int64_t at = db6e_write_mmd(r->db, &m);
            // A failed write adds no bytes and no times.
            if (at < 0)
                return;
            r->last_record = at;
        }
    } else if (r->mode == 1) {
        const avi_format_t fmt{static_cast<int32_t>(r->info.ref_fps), r->info.vc, r->info.ac,
                               static_cast<int32_t>(r->info.ac_sampling)};
        // Only what reached a file counts as recorded.
        if (avi_chan_video(&r->ch[c], l->rec_target, fmt, date, t / 1000, slot, key, width, height,
                           data, length) <= 0)
            return;
    }
    addBytes(l, r, length);
    // First and last times are set only once something counts as recorded.
    if (l->rec_bytes.load() > 0)
        recordTimes(l, date, t);
    progress(l, r);
    // May end the recording, so nothing follows it.
    continueBundle(l, r);
}

namespace {

void writeAudioSecond(pelvar_live_t* l, live_rec_t* r)
{
    const int n = r->audio_fill;
    const int c = r->audio_channel;
    if (n <= 0)
        return;
    // Audio counts as recorded once it was stored: none before the first frame's date, none
    // for a channel without an open file.
    if (r->mode == 2 && r->db && r->date_id >= 0) {
        dmd6_mmd_t m{};
        m.ch = static_cast<int8_t>(c);
        m.bi = kSlotAudio;
        m.secs = r->audio_second;
        m.data = r->audio.data();
        m.length = n;
        const int64_t at = db6e_write_mmd(r->db, &m);
        if (at < 0)
            return;
        r->last_record = at;
    } else if (r->mode != 1 || c < 0 || c >= live_limits::kCameras ||
               avi_chan_audio(&r->ch[c], r->audio_second, r->audio.data(), n) < 0) {
        return;
    }
    addBytes(l, r, n);
}

} // namespace

void dl_live_rec_audio(pelvar_live_t* l, int c, int32_t date, int32_t t, const uint8_t* data,
                       int length)
{
    live_rec_t* r = l->rec.get();
    if (!r || r->mode == 0 || r->audio.empty() || length <= 0 || c < 0 ||
        c >= live_limits::kCameras)
        return;
    // Second of the day; a frame crossing midnight starts again at 0.
    const int32_t second = (t % 86400000) / 1000;
    // A new second flushes the one collected before starting to fill again.
    if (second != r->audio_second && r->audio_fill > 0) {
        writeAudioSecond(l, r);
        r->audio_fill = 0;
        progress(l, r);
        continueBundle(l, r);
        // The continuation may have failed and closed the recording, so r may no longer be the
        // live record.
        if (l->rec.get() != r)
            return;
    }
    if (r->audio_fill == 0) {
        r->audio_second = second;
        r->audio_channel = c;
    }
    // Audio that does not fit into the second is dropped.
    if (static_cast<size_t>(r->audio_fill) + static_cast<size_t>(length) <= r->audio.size()) {
        std::memcpy(r->audio.data() + r->audio_fill, data, static_cast<size_t>(length));
        r->audio_fill += length;
    }
    (void)date;
}

// Non-empty text replaces the pending text but keeps its first start time; empty text ends it and
// stores it.
void dl_live_rec_text(pelvar_live_t* l, int c, int32_t date, int32_t t, const char* text)
{
    live_rec_t* r = l->rec.get();
    if (!r || r->mode == 0 || c < 0 || c >= live_limits::kCameras)
        return;
    const size_t n = text ? std::strlen(text) : 0;
    if (n > 0) {
        if (r->text.empty())
            r->text_start = t;
        r->text.assign(text, std::min<size_t>(n, kTextMax));
        return;
    }
    if (r->text.empty())
        return;
    const int start = (r->text_start % 86400000) / 1000;
    // The span is clamped to 2..600 seconds, e.g. from second 100 to 103 gives 3 records at 100,
    // 101 and 102; an end before the start gives 2.
    const int seconds = std::clamp((t % 86400000) / 1000 - start, kTextMinSeconds, kTextMaxSeconds);
    const int len = static_cast<int>(r->text.size());
    // Only bundles store text; in AVI mode the text is dropped.
    if (r->mode == 2 && r->db && r->date_id >= 0) {
        for (int i = 0; i < seconds; ++i) {
            dmd6_mmd_t m{};
            m.ch = static_cast<int8_t>(c);
            m.bi = kSlotText;
            m.secs = std::min(start + i, 86399);
            m.data = reinterpret_cast<const uint8_t*>(r->text.data());
            m.length = len;
            const int64_t at = db6e_write_mmd(r->db, &m);
            if (at >= 0)
                r->last_record = at;
        }
        db6r_item_t item{};
        item.type = static_cast<uint8_t>(128 + c);
        item.hour = static_cast<uint8_t>(start / 3600);
        item.minute = static_cast<uint8_t>(start / 60 % 60);
        // The item keeps the second doubled, e.g. second 15 is stored as 30.
        item.second = static_cast<uint8_t>(2 * (start % 60));
        item.dur = static_cast<uint32_t>(seconds);
        // The position of the last text record sits above bit 24 and length * 8 in the low 24
        // bits, e.g. 10 characters give 80.
        item.attr = (static_cast<uint64_t>(r->last_record) << 24) |
                    (static_cast<uint64_t>(len) * 8u & 0xFFFFFFu);
        int out[2];
        db6e_write_item(r->db, &item, out);
        addBytes(l, r, len);
    }
    r->text.clear();
    progress(l, r);
    continueBundle(l, r);
    (void)date;
}

int dl_live_rec_player(void* arg)
{
    auto* l = static_cast<pelvar_live_t*>(arg);
    // A separate session logged in with the live session's host, port, user, password and timeout.
    hnq_ra_t* s = hnq_ra_new(1, static_cast<uint32_t>(l->client_id));
    if (!s) {
        dl_module_set_reason(l, 79, nullptr, 0);
    } else {
        hnq_ra_set_login(s, l->ra->host, l->ra->port, l->ra->user, l->ra->password,
                         static_cast<int>(l->ra->timeout));
        if (hnq_ra_login(s) != 0) {
            dl_module_set_reason(l, s->reason, s->reason_text, s->reason_num);
        } else {
            uint32_t size = 0, crc = 0;
            bool ok = true;
            // A missing or empty player on the recorder is unpacked once and checked again; still
            // missing fails with reason 65.
            if (hnq_ra_file_info(s, kPlayerRemote, &size, &crc) != 0 || size == 0) {
                // The player ships packed; the recorder unpacks it on this fixed command.
                if (hnq_ra_send(s, 0x0135, kPlayerUnpack, sizeof kPlayerUnpack) < 0 ||
                    !hnq_ra_recv(s)) {
                    dl_module_set_reason(l, s->reason, s->reason_text, s->reason_num);
                    ok = false;
                } else {
                    size = 0;
                    if (hnq_ra_file_info(s, kPlayerRemote, &size, &crc) != 0 || size == 0) {
                        dl_module_set_reason(l, 65, kPlayerRemote, 0);
                        ok = false;
                    }
                }
            }
            if (ok) {
                if (hnq_ra_get_file(s, kPlayerRemote, l->player_path) >= 0)
                    dl_module_set_reason(l, 0, "Success", 0);
                else
                    dl_module_set_reason(l, s->reason, s->reason_text, s->reason_num);
            }
        }
        hnq_ra_close(s);
        hnq_ra_delete(s);
    }
    // The reason notice is sent on every path, success or failure, and the function always returns
    // 0.
    dl_module_notify(l, CB_PELVAR_REASON, -1);
    return 0;
}
