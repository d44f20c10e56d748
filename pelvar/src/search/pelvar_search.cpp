// The search module: exports, getters and the search thread that loads a recorder's date
// information, day maps, minute maps and event lists over the 0x55AA (generations 2 and 3) and
// 0x5AA5 (generation 4) protocols.

#include "pelvar_search.h"

#include "common/dl_common.h"
#include "common/dl_reason.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

namespace {

using search_wire::get32;
using search_wire::put32;

// Reasons of this module.
constexpr int kReasonStorage = 49; // an empty month answer (0x55AA)
// kReasonStopped marks a load cut short by a stop request. kReasonNoData marks a 0x5AA5 answer
// that is too short or cannot be parsed, and also a 0x5AA5 date load that finds no recorded month.
constexpr int kReasonStopped = 54;
constexpr int kReasonNoData = 55;
constexpr int kReasonNotSupported = 71;
constexpr int kReasonNoMemory = 79;
constexpr int kReasonNoSearchRight = 81;

// Messages of the exports to the search thread.
enum : int32_t {
    // serve() reads these message types. Their arguments travel as the first int32 words of the
    // message data, packed by post().
    MSG_DATE_INFO = 1,
    MSG_SELECT = 2,
    MSG_MINUTE = 3,
    MSG_SHOW = 5,
};

// Commands of the two protocols.
enum : uint16_t {
    // CMD55_* go out with little-endian words and CMD5A_* with big-endian words. r.be picks the
    // protocol at each call site.
    CMD55_KEEPALIVE = 0x0001,
    CMD55_DATE_INFO = 0x1110,
    CMD55_MONTH = 0x1114,
    CMD55_SELECT = 0x1115,
    CMD55_HOURS = 0x1116,
    CMD55_MINUTES = 0x1117,
    CMD55_EVENTS = 0x1119,
    CMD5A_KEEPALIVE = 0x0102,
    CMD5A_DATE_INFO = 0x0400,
    CMD5A_MONTHS = 0x0404,
    CMD5A_SELECT = 0x0405,
    CMD5A_HOURS = 0x0410,
    CMD5A_MINUTES = 0x0411,
    CMD5A_SECONDS = 0x0412,
    CMD5A_EVENTS = 0x0413,
};

// Declared ahead because kSearchKind below names it as the thread body.
int searchLoop(dl_module_t* m);

// Modules created by pelvar_search_new get the guard kGuardSearch and run searchLoop on their
// thread. dl_search_check checks handles against the same guard.
const dl_module_kind_t kSearchKind{kGuardSearch, 2, searchLoop, 0, false};

// One search thread's view: the handle, its protocol and its index record's fixed facts.
struct Run
{
    // The handle is shared with the exports, which run on other threads. Its index is read and
    // written only under index_lock.
    pelvar_search_t* s;
    bool be; // 0x5AA5: big-endian fields
};

// Milliseconds of the steady clock. It is used only to split time into keep-alive periods, so
// wall-clock changes do not matter.
double steadyMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// True once the module thread has been asked to stop. The loads check it between requests so a
// stop does not wait for a whole transfer.
bool stopping(const Run& r)
{
    return hnq_thread_stopping(r.s->thread) != 0;
}

// Records the reason on the handle and returns -1, so callers can write `return failWith(...)`.
int failWith(const Run& r, int reason)
{
    dl_module_set_reason(r.s, reason, nullptr, 0);
    return -1;
}

// Used when sending fails: the reason comes from the session rather than from this module.
int failSession(const Run& r)
{
    dl_module_take_session_reason(r.s);
    return -1;
}

// Passes r.be so the words follow the protocol's byte order, as get32 does when reading.
int sendWords(const Run& r, uint16_t cmd, std::initializer_list<int32_t> words)
{
    return hnq_ra_send_words(r.s->ra, cmd, words, r.be);
}

// The next answer's payload, or null on a network failure (the session's reason is taken).
const uint8_t* readAnswer(const Run& r, size_t& n)
{
    // Each request is matched to its answer only by order. A failed receive therefore ends the
    // whole load, because later answers could no longer be matched.
    if (!hnq_ra_recv(r.s->ra)) {
        dl_module_take_session_reason(r.s);
        return nullptr;
    }
    // rx_len is the payload length; it may be zero, which loadDateInfo55 treats as a spare answer.
    n = r.s->ra->rx_len;
    return hnq_ra_payload(r.s->ra);
}

void notify(const Run& r, int32_t code, int64_t value)
{
    dl_module_notify(r.s, code, value);
}

// ---- Date information -----------------------------------------------------------------------

struct DateHead
{
    // The first six words of a date-information answer, in this order. M counts months, N counts
    // dates (one map or list slot each), and y, m, d give the last recorded date.
    int32_t status, M, N, y, m, d;
};

// Needs the 24 bytes of six words; the caller chooses the byte order.
bool readDateHead(const uint8_t* p, size_t n, bool be, DateHead& h)
{
    if (n < 24)
        return false;
    h.status = static_cast<int32_t>(get32(p, be));
    h.M = static_cast<int32_t>(get32(p + 4, be));
    h.N = static_cast<int32_t>(get32(p + 8, be));
    h.y = static_cast<int32_t>(get32(p + 12, be));
    h.m = static_cast<int32_t>(get32(p + 16, be));
    h.d = static_cast<int32_t>(get32(p + 20, be));
    return true;
}

// Empties months, maps and lists, but leaves M, N, the last date and the selection fields as they
// were.
void clearDates(pelvar_search_t* s)
{
    std::lock_guard<std::mutex> l(s->index_lock);
    s->index->months.clear();
    s->index->maps.clear();
    s->index->lists.clear();
}

// Replaces head, months and the per-date storage in one step (selection reset). Until then a
// reload leaves the dates loaded before readable: the owner reads them from its own threads
// while a reload runs (a go-to looks up its month), and an empty list there loses the go-to.
int installDates(const Run& r, const DateHead& h, std::vector<search_wire::Month>&& months)
{
    // Everything below runs under index_lock, so readers see either the old dates or the new ones.
    // The try catches bad_alloc from the resize.
    try {
        std::lock_guard<std::mutex> l(r.s->index_lock);
        search_index_t& x = *r.s->index;
        // Every map and list of the previous load is dropped, because slot positions may mean
        // other dates now.
        x.maps.clear();
        x.lists.clear();
        x.M = h.M;
        x.N = h.N;
        x.last_year = h.y;
        x.last_month = h.m;
        x.last_day = h.d;
        // A new date list invalidates any selection, so sel_index and sel_id return to -1 until
        // the next selectDate.
        x.sel_index = x.sel_id = -1;
        x.months = std::move(months);
        // One empty slot per date, of the kind the mode uses. For example, N = 40 in table mode
        // gives 40 null map pointers, filled one by one by loadDayMap. With M <= 0 both stay
        // empty.
        if (h.M > 0) {
            if (x.table)
                x.maps.resize(static_cast<size_t>(h.N));
            else
                x.lists.resize(static_cast<size_t>(h.N));
        }
    } catch (const std::bad_alloc&) {
        // After a bad_alloc the record may be half replaced; loadDateInfo then clears the dates.
        return failWith(r, kReasonNoMemory);
    }
    return 0;
}

// Only M has an upper bound here. A negative M passes and counts as no month, since every later
// step tests M > 0.
bool headInLimits(const DateHead& h)
{
    return h.M <= search_limits::kMaxMonths && h.N >= 0 && h.N <= search_limits::kMaxDates;
}

// The 0x55AA date load. Mode 0 asks with two words {1, 0}. Mode 1 asks with a byte buffer flagging
// the selected range.
int loadDateInfo55(const Run& r)
{
    pelvar_search_t* s = r.s;
    notify(r, CB_PELVAR_SEARCH_DATE_START, 0);
    if (s->mode.load() == 0) {
        if (sendWords(r, CMD55_DATE_INFO, {1, 0}) < 0)
            return failSession(r);
    } else {
        // Four zero bytes, then one flag byte per range index. from and to are clamped to 0..95 so
        // 4 + to stays inside the 104 bytes. For example, range 2..5 sets buf[6] to buf[9].
        uint8_t buf[104] = {};
        const int from = std::max(0, s->range_start.load());
        const int to = std::min(95, s->range_end.load());
        for (int i = from; i <= to; ++i)
            buf[4 + i] = 1;
        if (hnq_ra_send(s->ra, CMD55_DATE_INFO, buf, sizeof buf) < 0)
            return failSession(r);
    }
    size_t n = 0;
    const uint8_t* p = readAnswer(r, n);
    // An empty first answer is skipped once and the following answer is taken as the head.
    if (p && n == 0)
        p = readAnswer(r, n);
    if (!p)
        return -1;
    DateHead h{};
    // Heads shorter than six words, or beyond the limits, fail as kReasonStorage.
    if (!readDateHead(p, n, false, h) || !headInLimits(h))
        return failWith(r, kReasonStorage);
    // A nonzero status is returned as the result itself. loadDateInfo then clears the dates, and
    // serviceLoop ends the thread on any nonzero result.
    if (h.status != 0)
        return h.status;
    std::vector<search_wire::Month> months;
    if (h.M > 0) {
        // Allocated before any month request, so a bad_alloc never leaves month answers unread.
        try {
            months.resize(static_cast<size_t>(h.M));
        } catch (const std::bad_alloc&) {
            return failWith(r, kReasonNoMemory);
        }
        // Every month is asked for before the first answer is read.
        for (int i = 0; i < h.M; ++i) {
            if (stopping(r))
                return failWith(r, kReasonStopped);
            if (sendWords(r, CMD55_MONTH, {i, 1}) < 0)
                return failSession(r);
        }
        // Answers arrive in request order, so answer i fills months[i]. Each answer is parsed as
        // exactly one month.
        for (int i = 0; i < h.M; ++i) {
            if (stopping(r))
                return failWith(r, kReasonStopped);
            p = readAnswer(r, n);
            if (!p)
                return -1;
            if (!search_wire::parseMonths(p, n, 1, false, &months[size_t(i)]))
                return failWith(r, kReasonStorage);
        }
    }
    // Until this call the dates of the previous load stay readable.
    if (installDates(r, h, std::move(months)) != 0)
        return -1;
    notify(r, CB_PELVAR_SEARCH_DATE, 0);
    return 0;
}

// The 0x5AA5 date load. The request words are appended big-endian at len: a flag (1 in mode 0,
// else 0), the show mask, then the table filter in mode 0 or each filter word in mode 1.
int loadDateInfo5a(const Run& r)
{
    pelvar_search_t* s = r.s;
    uint8_t buf[28];
    size_t len = 0;
    auto word = [&](int32_t v) {
        put32(buf + len, static_cast<uint32_t>(v), true);
        len += 4;
    };
    word(s->mode.load() == 0 ? 1 : 0);
    word(s->show_mask.load());
    if (s->mode.load() == 0) {
        word(s->table_filter.load());
    } else {
        for (auto& f : s->filter)
            word(f.load());
    }
    if (hnq_ra_send(s->ra, CMD5A_DATE_INFO, buf, static_cast<uint32_t>(len)) < 0)
        return failSession(r);
    size_t n = 0;
    const uint8_t* p = readAnswer(r, n);
    if (!p)
        return -1;
    DateHead h{};
    // Unlike 0x55AA, a nonzero status is a failure with kReasonStorage rather than the returned
    // result.
    if (!readDateHead(p, n, true, h) || h.status != 0 || !headInLimits(h))
        return failWith(r, kReasonStorage);
    // No recorded month: the load still ends normally.
    if (h.M <= 0)
        dl_module_set_reason(s, kReasonNoData, nullptr, 0);
    // Here the start notice follows a valid head, whereas the 0x55AA load sends it before its
    // first request.
    notify(r, CB_PELVAR_SEARCH_DATE_START, 0);
    std::vector<search_wire::Month> months;
    if (h.M > 0) {
        // One request covers every month: {0, M} is answered by one payload parsed as M months. A
        // parse failure gives kReasonNoData.
        if (sendWords(r, CMD5A_MONTHS, {0, h.M}) < 0)
            return failSession(r);
        p = readAnswer(r, n);
        if (!p)
            return -1;
        try {
            months.resize(static_cast<size_t>(h.M));
        } catch (const std::bad_alloc&) {
            return failWith(r, kReasonNoMemory);
        }
        if (!search_wire::parseMonths(p, n, h.M, true, months.data()))
            return failWith(r, kReasonNoData);
    }
    if (installDates(r, h, std::move(months)) != 0)
        return -1;
    notify(r, CB_PELVAR_SEARCH_DATE, 0);
    return 0;
}

// ---- Date selection, day maps and minute maps ------------------------------------------------

int selectDate(const Run& r, int32_t y, int32_t mo, int32_t d, int32_t nth)
{
    // Asks for the nth entry of a date. The answer's first three words are the slot index, an
    // identifier and the number of events the recorder announces.
    if (sendWords(r, r.be ? CMD5A_SELECT : CMD55_SELECT, {y, mo, d, nth}) < 0)
        return failSession(r);
    size_t n = 0;
    const uint8_t* p = readAnswer(r, n);
    if (!p)
        return -1;
    // Fewer than three words fail with the protocol's own reason.
    if (n < 12)
        return failWith(r, r.be ? kReasonNoData : kReasonStorage);
    const int32_t index = static_cast<int32_t>(get32(p, r.be));
    const int32_t id = static_cast<int32_t>(get32(p + 4, r.be));
    const int32_t events = static_cast<int32_t>(get32(p + 8, r.be));
    // The lock is held to the end, so the selection fields change together.
    std::lock_guard<std::mutex> l(r.s->index_lock);
    search_index_t& x = *r.s->index;
    x.sel_index = index;
    x.sel_id = id;
    x.sel_year = y;
    x.sel_month = mo;
    x.sel_day = d;
    // List mode only, and only for an index inside lists. A positive count that differs from the
    // stored one drops the stored events so loadEvents loads them again. For example, a list
    // loaded with 10 events and an answer of 12 is cleared and gets count 12. A count of zero or
    // less leaves the events and only replaces count.
    if (!x.table && index >= 0 && index < static_cast<int32_t>(x.lists.size())) {
        search_events_t& list = x.lists[size_t(index)];
        if (events > 0 && events != list.count) {
            list.e23.clear();
            list.e4.clear();
            list.loaded = false;
        }
        list.count = events;
    }
    return 0;
}

// Hour masks have 24 entries per channel. With seconds (0x5AA5) there are also per-minute masks of
// kMinutesPerDay entries per channel, plus one loaded flag per minute. For example, 16 channels
// give 384 hour entries. Returns null on bad_alloc.
std::unique_ptr<search_day_map_t> newDayMap(int channels, bool seconds)
{
    try {
        auto map = std::make_unique<search_day_map_t>();
        map->channels = channels;
        map->rec_hour.assign(size_t(24) * channels, 0);
        map->ev_hour.assign(size_t(24) * channels, 0);
        if (seconds) {
            map->loaded.assign(search_limits::kMinutesPerDay, 0);
            map->rec_sec.assign(size_t(search_limits::kMinutesPerDay) * channels, 0);
            map->ev_sec.assign(size_t(search_limits::kMinutesPerDay) * channels, 0);
        }
        return map;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Which date a load serves: its index and whether it needs loading; false when none is selected.
struct Target
{
    // Filled by target(). index is the selected slot; last marks the final date of the list; count
    // and present apply to list mode.
    int32_t index = -1;
    bool last = false;
    bool present = false; // a day map (or a loaded list) exists
    int32_t count = 0;    // events announced for the date
    int channels = 0;
};

// Takes a snapshot under index_lock, so the load can then run without holding the lock. Returns
// false when nothing is selected or the selection is outside 0..N-1.
bool target(const Run& r, Target& t)
{
    std::lock_guard<std::mutex> l(r.s->index_lock);
    const search_index_t& x = *r.s->index;
    t.channels = x.channels;
    t.index = x.sel_index;
    if (t.index < 0 || t.index >= x.N)
        return false;
    // For example, with N = 30 only index 29 is last.
    t.last = t.index == x.N - 1;
    if (x.table) {
        t.present = size_t(t.index) < x.maps.size() && x.maps[size_t(t.index)];
    } else if (size_t(t.index) < x.lists.size()) {
        t.present = x.lists[size_t(t.index)].loaded;
        t.count = x.lists[size_t(t.index)].count;
    }
    return true;
}

int loadDayMap(const Run& r)
{
    notify(r, CB_PELVAR_SEARCH_REI_START, 0);
    Target t;
    // Day maps of other dates than the last are loaded once per session: the last date's
    // recordings can still grow.
    if (!target(r, t) || (t.present && !(r.be && t.last))) {
        // A load with nothing to do still sends the start and end notices, so the caller always
        // sees a finished load.
        notify(r, CB_PELVAR_SEARCH_REI, 0);
        return 0;
    }
    const int C = t.channels;
    std::unique_ptr<search_day_map_t> map = newDayMap(C, r.be);
    if (!map)
        return failWith(r, kReasonNoMemory);
    // The hours request has no words. Its answer gives a recording bitmask per channel.
    if (sendWords(r, r.be ? CMD5A_HOURS : CMD55_HOURS, {}) < 0)
        return failSession(r);
    size_t n = 0;
    const uint8_t* p = readAnswer(r, n);
    if (!p)
        return -1;
    std::vector<uint64_t> rec(size_t(C), 0), ev(size_t(C), 0);
    uint64_t hours = 0;
    // For 0x5AA5, parseMasks fills rec and ev per channel, and hours ORs both. For 0x55AA the
    // answer must hold C 8-byte little-endian words, which are ORed. If neither holds, hours stays
    // 0 and no hour is asked for.
    if (r.be ? search_wire::parseMasks(p, n, C, true, rec.data(), ev.data()) : n >= size_t(C) * 8) {
        for (int c = 0; c < C; ++c)
            hours |= r.be ? (rec[size_t(c)] | ev[size_t(c)]) : search_wire::get64(p + 8 * c, false);
    }
    std::vector<int> asked;
    // Bit h set asks for hour h; bits above 23 are ignored. For example, hours = 0b101 asks for
    // hours 0 and 2.
    for (int h = 0; h < 24; ++h)
        if (hours >> h & 1u)
            asked.push_back(h);
    // Every hour is asked for before the first answer is read.
    for (int h : asked) {
        if (stopping(r))
            return failWith(r, kReasonStopped);
        if (sendWords(r, r.be ? CMD5A_MINUTES : CMD55_MINUTES, {h}) < 0)
            return failSession(r);
    }
    int read = 0;
    for (int h : asked) {
        if (stopping(r))
            return failWith(r, kReasonStopped);
        p = readAnswer(r, n);
        if (!p)
            return -1;
        search_wire::parseMasks(p, n, C, r.be, &map->rec_hour[size_t(h) * C],
                                &map->ev_hour[size_t(h) * C]);
        ++read;
        // Percent of hours read so far; for example, 3 of 4 gives 75.
        notify(r, CB_PELVAR_SEARCH_REI_PROGRESS, 100 * read / int(asked.size()));
    }
    {
        // Stored only while maps still has the slot. Until then the previous map, if any, stays
        // visible to readers.
        std::lock_guard<std::mutex> l(r.s->index_lock);
        search_index_t& x = *r.s->index;
        if (size_t(t.index) < x.maps.size())
            x.maps[size_t(t.index)] = std::move(map);
    }
    notify(r, CB_PELVAR_SEARCH_REI, 0);
    return 0;
}

int loadMinute(const Run& r, int hour, int minute)
{
    // Seconds since midnight of the minute; for example, 13:05 gives 47100. The notice carries
    // this value on every path, also when nothing is loaded.
    const int64_t second = int64_t(hour) * 3600 + minute * 60;
    // Minute maps exist only for 0x5AA5, and only for a valid hour and minute.
    if (!r.be || hour < 0 || hour > 23 || minute < 0 || minute > 59) {
        notify(r, CB_PELVAR_SEARCH_REI_MIN, second);
        return 0;
    }
    Target t;
    // Needs the selected date's day map, because the minute masks live inside it.
    if (!target(r, t) || !t.present) {
        notify(r, CB_PELVAR_SEARCH_REI_MIN, second);
        return 0;
    }
    const size_t at = size_t(hour) * 60 + size_t(minute);
    bool loaded;
    {
        std::lock_guard<std::mutex> l(r.s->index_lock);
        // The map existed when target() looked, and it is replaced only on this thread.
        loaded = r.s->index->maps[size_t(t.index)]->loaded[at] != 0;
    }
    if (!loaded) {
        if (sendWords(r, CMD5A_SECONDS, {hour, minute}) < 0)
            return failSession(r);
        size_t n = 0;
        const uint8_t* p = readAnswer(r, n);
        if (!p)
            return -1;
        const int C = t.channels;
        std::vector<uint64_t> rec(size_t(C), 0), ev(size_t(C), 0);
        const bool got = search_wire::parseMasks(p, n, C, true, rec.data(), ev.data());
        std::lock_guard<std::mutex> l(r.s->index_lock);
        search_index_t& x = *r.s->index;
        // The slot is checked again, since it was looked up without the lock held across the
        // request.
        if (size_t(t.index) < x.maps.size() && x.maps[size_t(t.index)]) {
            search_day_map_t& map = *x.maps[size_t(t.index)];
            // Minutes of the last date are never marked loaded, so each later request asks the
            // recorder again while recordings can still grow.
            if (!t.last)
                map.loaded[at] = 1;
            // The masks are copied only when parsing succeeded, yet the minute is still marked
            // loaded on other dates.
            if (got) {
                std::copy(rec.begin(), rec.end(), map.rec_sec.begin() + at * C);
                std::copy(ev.begin(), ev.end(), map.ev_sec.begin() + at * C);
            }
        }
    }
    notify(r, CB_PELVAR_SEARCH_REI_MIN, second);
    return 0;
}

// ---- Event lists ----------------------------------------------------------------------------

int loadEvents(const Run& r)
{
    notify(r, CB_PELVAR_SEARCH_REI_START, 0);
    Target t;
    // Skips when nothing is selected, the list is already loaded, or no event is announced.
    if (!target(r, t) || t.present || t.count <= 0) {
        notify(r, CB_PELVAR_SEARCH_REI, 0);
        return 0;
    }
    const int n = t.count;
    // Counts above kMaxEvents fail after the end notice, before any request is sent.
    if (n > search_limits::kMaxEvents) {
        notify(r, CB_PELVAR_SEARCH_REI, 0);
        return failWith(r, kReasonNoMemory);
    }
    // Built here and installed only at the end, so readers never see a partly filled list.
    search_events_t list;
    list.count = n;
    try {
        if (r.be)
            list.e4.reserve(size_t(n));
        else
            list.e23.reserve(size_t(n));
    } catch (const std::bad_alloc&) {
        notify(r, CB_PELVAR_SEARCH_REI, 0);
        return failWith(r, kReasonNoMemory);
    }
    // Pages are pipelined. kPagesAhead requests go out first; each pass then sends one more before
    // reading one answer, so kPagesAhead stay outstanding. For example, with two pages ahead of 50
    // events, requests for 0 and 50 go out, and the first pass asks for 100 before reading the
    // answer for 0.
    const uint16_t cmd = r.be ? CMD5A_EVENTS : CMD55_EVENTS;
    const int page = search_limits::kPageSize;
    int next = 0;
    for (int i = 0; i < search_limits::kPagesAhead; ++i, next += page)
        if (sendWords(r, cmd, {next, page}) < 0)
            return failSession(r);
    int stored = 0;
    for (;;) {
        if (stopping(r))
            return failWith(r, kReasonStopped);
        if (sendWords(r, cmd, {next, page}) < 0)
            return failSession(r);
        next += page;
        size_t len = 0;
        const uint8_t* p = readAnswer(r, len);
        if (!p)
            return -1;
        const int room = n - stored;
        // A page is parsed into at most the room left; k is the page's event count.
        const int k = r.be ? search_wire::parseEvents4(p, len, room, list.e4)
                           : search_wire::parseEvents23(p, len, room, list.e23);
        if (k < 0)
            return failWith(r, r.be ? kReasonNoData : kReasonStorage);
        stored += std::min(k, room);
        notify(r, CB_PELVAR_SEARCH_REI_PROGRESS, int64_t(stored) * 100 / n);
        // A short page or a full list ends the loop. For example, with n = 120 and pages of 50,
        // the answers give 50, 50 and then 20, and the loop stops on the third.
        if (k != page || stored >= n)
            break;
    }
    // The pages still asked for are read and dropped, so the next answer is the next request's.
    for (int i = 0; i < search_limits::kPagesAhead; ++i) {
        size_t len = 0;
        if (!readAnswer(r, len))
            return -1;
    }
    // Marked loaded so that target() reports it present and later selections of this date skip the
    // load.
    list.loaded = true;
    {
        std::lock_guard<std::mutex> l(r.s->index_lock);
        search_index_t& x = *r.s->index;
        if (size_t(t.index) < x.lists.size())
            x.lists[size_t(t.index)] = std::move(list);
    }
    notify(r, CB_PELVAR_SEARCH_REI, 0);
    return 0;
}

// ---- The search thread ----------------------------------------------------------------------

// A failed load leaves no dates, as before any load.
int loadDateInfo(const Run& r)
{
    // Dispatches on the protocol and, on any nonzero result, clears the dates.
    const int result = r.be ? loadDateInfo5a(r) : loadDateInfo55(r);
    if (result != 0)
        clearDates(r.s);
    return result;
}

int serve(const Run& r, const hnq_msg_t& msg)
{
    // Only the first four words of the message data are used.
    int32_t w[4] = {};
    std::memcpy(w, msg.data, sizeof w);
    switch (msg.type) {
    case MSG_DATE_INFO:
        return loadDateInfo(r);
    case MSG_SELECT: {
        // A successful selection is followed by the matching load: a day map in table mode, an
        // event list otherwise.
        if (selectDate(r, w[0], w[1], w[2], w[3]) != 0)
            return -1;
        bool table;
        {
            std::lock_guard<std::mutex> l(r.s->index_lock);
            table = r.s->index->table != 0;
        }
        return table ? loadDayMap(r) : loadEvents(r);
    }
    case MSG_MINUTE: {
        bool table;
        {
            std::lock_guard<std::mutex> l(r.s->index_lock);
            table = r.s->index->table != 0;
        }
        // Minute loads apply only to 0x5AA5 in table mode; other messages of this type are ignored
        // with 0.
        return r.be && table ? loadMinute(r, w[0], w[1]) : 0;
    }
    case MSG_SHOW:
        if (!r.be)
            return 0;
        // 0x55AA ignores show masks. 0x5AA5 stores the mask, which the next date request carries,
        // then reloads the dates.
        r.s->show_mask = w[0];
        return loadDateInfo(r);
    default:
        return 0;
    }
}

int serviceLoop(const Run& r)
{
    pelvar_search_t* s = r.s;
    // Each run builds a fresh index from the mode, range and channel count as they are at start.
    // Later set_mode or set_range calls are seen through the handle, not through this record.
    auto index = std::unique_ptr<search_index_t>(new (std::nothrow) search_index_t);
    if (!index)
        return failWith(r, kReasonNoMemory);
    index->gen4 = r.be;
    index->table = s->mode.load() == 0 ? 1 : 0;
    // 0x5AA5 takes the recorder's camera count, clamped to 0..kMaxChannels. 0x55AA uses a fixed
    // count.
    index->channels =
        r.be ? std::clamp(static_cast<int>(s->ra->num_cam), 0, search_limits::kMaxChannels)
             : search_limits::kChannels23;
    index->range_start = s->range_start.load();
    index->range_end = s->range_end.load();
    {
        std::lock_guard<std::mutex> l(s->index_lock);
        s->index = std::move(index);
    }
    // Gives the number of the current keep-alive period. For example, with a 10000 ms period,
    // 19999 ms gives 1 and 20000 ms gives 2.
    const auto period = [] { return int64_t(steadyMs()) / search_limits::kKeepAliveMs; };
    int64_t last = period();
    while (!stopping(r)) {
        // Each pass sleeps, then takes at most one message without waiting (timeout 0).
        hnq_thread_sleep(s->thread, search_limits::kIdleWaitMs);
        hnq_msg_t msg;
        // Any nonzero result of serve ends the thread with -1.
        if (!stopping(r) && hnq_thread_get(s->thread, &msg, 0) == 0 && serve(r, msg) != 0)
            return -1;
        if (period() != last) {
            last = period();
            if (sendWords(r, r.be ? CMD5A_KEEPALIVE : CMD55_KEEPALIVE, {}) < 0)
                return failSession(r);
            size_t n = 0;
            // The keep-alive answer is read and dropped so later answers still match their
            // requests.
            if (!readAnswer(r, n))
                return -1;
        }
    }
    return 0;
}

int searchLoop(dl_module_t* m)
{
    auto* s = static_cast<pelvar_search_t*>(m);
    // Searching needs the search right; the check runs once, before any request.
    if (!(s->ra->authority & PELVAR_AUTH_SEARCH)) {
        dl_module_set_reason(s, kReasonNoSearchRight, nullptr, 0);
        return -1;
    }
    if (s->ra->gen == 4)
        return serviceLoop(Run{s, true});
    if (s->ra->gen == 2 || s->ra->gen == 3)
        return serviceLoop(Run{s, false});
    dl_module_set_reason(s, kReasonNotSupported, nullptr, 0);
    return -1;
}

// ---- Export helpers -------------------------------------------------------------------------

bool running(pelvar_search_t* s)
{
    return hnq_thread_running(s->thread) != 0;
}

int post(pelvar_search_t* s, int32_t type, std::initializer_list<int32_t> args)
{
    // Arguments fill the first words in order; the remaining words stay zero.
    hnq_msg_t msg{};
    msg.type = type;
    int32_t words[14] = {};
    int n = 0;
    for (int32_t a : args)
        words[n++] = a;
    std::memcpy(msg.data, words, sizeof msg.data);
    return dl_module_post(s, &msg);
}

// Stops the thread as delete and disconnect do; the wait result.
int stopThread(pelvar_search_t* s)
{
    // A negative wait result is followed by a fixed sleep of kKilledSleepMs.
    const int result = dl_module_stop(s, search_limits::kDeleteWaitMs);
    if (result < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(search_limits::kKilledSleepMs));
    return result;
}

void freeIndex(pelvar_search_t* s)
{
    // drop is declared before the lock guard, so the guard is released first and the index is
    // destroyed outside index_lock.
    std::unique_ptr<search_index_t> drop;
    std::lock_guard<std::mutex> l(s->index_lock);
    drop = std::move(s->index);
}

// Runs fn on the index record under its lock while the handle runs and has one; else -1.
template <class F> int withIndex(void* handle, F fn)
{
    // Readers need a running thread and an index; either missing gives -1 without calling fn.
    pelvar_search_t* s = dl_search_check(handle);
    if (!s || !running(s))
        return -1;
    std::lock_guard<std::mutex> l(s->index_lock);
    if (!s->index)
        return -1;
    return fn(*s->index);
}

// The selected date's day map in mode 0; null when there is none.
const search_day_map_t* selectedMap(const search_index_t& x)
{
    // Null in list mode, with no selection, or when the selected slot has no map yet.
    if (!x.table || x.sel_index < 0 || size_t(x.sel_index) >= x.maps.size())
        return nullptr;
    return x.maps[size_t(x.sel_index)].get();
}

// Writes one byte per bit 0..59 of a mask. A channel outside 0..channels-1, such as -1, ORs all
// channels. For example, mask 0b1010 sets out[1] and out[3].
void fillBits(const uint64_t* masks, int channels, int channel, char out[60])
{
    uint64_t m = 0;
    if (channel >= 0 && channel < channels) {
        m = masks[channel];
    } else {
        for (int c = 0; c < channels; ++c)
            m |= masks[c];
    }
    for (int b = 0; b < 60; ++b)
        out[b] = (m >> b & 1u) ? 1 : 0;
}

// Event lists are exposed only for 0x5AA5 in list mode, and only once fully loaded.
const search_events_t* selectedList(const search_index_t& x)
{
    if (!x.gen4 || x.table || x.sel_index < 0 || size_t(x.sel_index) >= x.lists.size())
        return nullptr;
    const search_events_t& list = x.lists[size_t(x.sel_index)];
    return list.loaded ? &list : nullptr;
}

} // namespace

pelvar_search_t* dl_search_check(void* handle)
{
    return static_cast<pelvar_search_t*>(dl_module_check(handle, kGuardSearch));
}

extern "C" {

PELVAR_API void* pelvar_search_new(int clientId)
{
    return dl_module_create<pelvar_search_t>(&kSearchKind, static_cast<uint32_t>(clientId));
}

PELVAR_API int pelvar_search_delete(void* handle)
{
    pelvar_search_t* s = dl_search_check(handle);
    if (!s)
        return -1;
    // keep holds the module's shared pointer until the call returns, across the stop, the index
    // release and dl_module_delete.
    std::shared_ptr<dl_module_t> keep = s->self;
    stopThread(s);
    freeIndex(s);
    dl_module_delete(s);
    return 0;
}

PELVAR_API int pelvar_search_connect(void* handle)
{
    pelvar_search_t* s = dl_search_check(handle);
    return s ? dl_module_start(s) : -1;
}

PELVAR_API int pelvar_search_disconnect(void* handle)
{
    pelvar_search_t* s = dl_search_check(handle);
    if (!s)
        return -1;
    // Returns the stop's wait result; the index is released either way.
    const int result = stopThread(s);
    freeIndex(s);
    return result;
}

PELVAR_API int pelvar_search_set_mode(void* handle, int mode)
{
    pelvar_search_t* s = dl_search_check(handle);
    if (!s || (mode != 0 && mode != 1))
        return -1;
    s->mode = mode;
    return 0;
}

PELVAR_API int pelvar_search_load_date_info(void* handle)
{
    pelvar_search_t* s = dl_search_check(handle);
    if (!s)
        return -1;
    // The post result is not checked; the call returns 0 whenever the handle is valid.
    post(s, MSG_DATE_INFO, {});
    return 0;
}

PELVAR_API int pelvar_search_load_rei(void* handle, int year, int month, int day, int n)
{
    pelvar_search_t* s = dl_search_check(handle);
    if (!s || !running(s))
        return -1;
    {
        std::lock_guard<std::mutex> l(s->index_lock);
        // Without an index nothing is posted, and 0 is returned.
        if (!s->index)
            return 0;
        if (day < 1 || day > 31 || n < 0)
            return -1;
        bool found = false;
        // A request is accepted when some loaded month matches year and month and its count for
        // that day exceeds n. For example, day[5] = 2 allows n = 0 and 1.
        for (const search_wire::Month& m : s->index->months)
            found = found || (m.year == year && m.month == month && m.day[day] > n);
        if (!found)
            return -1;
    }
    post(s, MSG_SELECT, {year, month, day, n});
    return 0;
}

PELVAR_API int pelvar_search_load_rei_min(void* handle, int hour, int minute)
{
    pelvar_search_t* s = dl_search_check(handle);
    if (!s || !running(s) || s->ra->gen != 4)
        return -1;
    post(s, MSG_MINUTE, {hour, minute});
    return 0;
}

PELVAR_API int pelvar_search_set_range(void* handle, int start, int end)
{
    pelvar_search_t* s = dl_search_check(handle);
    // Only mode 1 takes a range, within 0..63 and with start <= end.
    if (!s || s->mode.load() != 1 || start < 0 || start > end || end > 63)
        return -1;
    s->range_start = start;
    s->range_end = end;
    return 0;
}

PELVAR_API int pelvar_search_set_filter_type(void* handle, int f1, int f2, int f3, int f4, int f5)
{
    pelvar_search_t* s = dl_search_check(handle);
    if (!s)
        return -1;
    const int v[5] = {f1, f2, f3, f4, f5};
    for (int i = 0; i < 5; ++i)
        s->filter[i] = v[i];
    return 0;
}

PELVAR_API int pelvar_search_set_filter_rei(void* handle, int value)
{
    pelvar_search_t* s = dl_search_check(handle);
    if (!s)
        return -1;
    s->table_filter = value;
    return 0;
}

PELVAR_API int pelvar_search_num_month(void* handle)
{
    pelvar_search_t* s = dl_search_check(handle);
    if (!s || !running(s))
        return -1;
    std::lock_guard<std::mutex> l(s->index_lock);
    // 0 when the thread runs but has no index yet.
    return s->index ? static_cast<int>(s->index->months.size()) : 0;
}

PELVAR_API int pelvar_search_month_index(void* handle, int year, int month)
{
    return withIndex(handle, [&](const search_index_t& x) {
        for (size_t i = 0; i < x.months.size(); ++i)
            if (x.months[i].year == year && x.months[i].month == month)
                return static_cast<int>(i);
        return -1;
    });
}

PELVAR_API int pelvar_search_get_last_date(void* handle, int* year, int* month, int* day)
{
    return withIndex(handle, [&](const search_index_t& x) {
        if (year)
            *year = x.last_year;
        if (month)
            *month = x.last_month;
        if (day)
            *day = x.last_day;
        return 0;
    });
}

PELVAR_API int pelvar_search_get_month(void* handle, int index, int* year, int* month, int days[32])
{
    return withIndex(handle, [&](const search_index_t& x) {
        if (index < 0 || size_t(index) >= x.months.size())
            return -1;
        const search_wire::Month& m = x.months[size_t(index)];
        if (year)
            *year = m.year;
        if (month)
            *month = m.month;
        if (days)
            std::memcpy(days, m.day, sizeof m.day);
        return 0;
    });
}

PELVAR_API int pelvar_search_get_rei_hour(void* handle, int hour, int channel, char record[60],
                                          char event[60])
{
    return withIndex(handle, [&](const search_index_t& x) {
        const search_day_map_t* map = selectedMap(x);
        if (!map || hour < 0 || hour > 23)
            return -1;
        // Masks are stored hour-major; for example, hour 2 with 16 channels starts at 32.
        const size_t at = size_t(hour) * map->channels;
        if (record)
            fillBits(&map->rec_hour[at], map->channels, channel, record);
        if (event)
            fillBits(&map->ev_hour[at], map->channels, channel, event);
        return 0;
    });
}

PELVAR_API int pelvar_search_get_rei_min(void* handle, int hour, int minute, int channel,
                                         char record[60], char event[60])
{
    return withIndex(handle, [&](const search_index_t& x) {
        const search_day_map_t* map = selectedMap(x);
        if (!x.gen4 || !map || map->rec_sec.empty() || hour < 0 || hour > 23 || minute < 0 ||
            minute > 59)
            return -1;
        if (record)
            std::memset(record, 0, 60);
        if (event)
            std::memset(event, 0, 60);
        // For example, 13:05 with 16 channels starts at (13 × 60 + 5) × 16 = 12560.
        const size_t at = (size_t(hour) * 60 + size_t(minute)) * map->channels;
        if (record)
            fillBits(&map->rec_sec[at], map->channels, channel, record);
        if (event)
            fillBits(&map->ev_sec[at], map->channels, channel, event);
        return 0;
    });
}

PELVAR_API int pelvar_search_get_date_id(void* handle, int* id)
{
    return withIndex(handle, [&](const search_index_t& x) {
        if (id)
            *id = x.sel_id;
        return 0;
    });
}

PELVAR_API int pelvar_search_show(void* handle, int mask)
{
    pelvar_search_t* s = dl_search_check(handle);
    if (!s)
        return -1;
    // With no thread running, the mask is only stored, for the next 0x5AA5 date load.
    if (!running(s)) {
        s->show_mask = mask;
        return 0;
    }
    return post(s, MSG_SHOW, {mask});
}

PELVAR_API int pelvar_search_num_list(void* handle)
{
    return withIndex(handle, [&](const search_index_t& x) {
        const search_events_t* list = selectedList(x);
        // -1 when no fully loaded 0x5AA5 list is selected.
        return list ? static_cast<int>(list->e4.size()) : -1;
    });
}

PELVAR_API int pelvar_search_get_list(void* handle, int start, int count, pelvar_search_list_t* out)
{
    return withIndex(handle, [&](const search_index_t& x) {
        const search_events_t* list = selectedList(x);
        const int n = list ? static_cast<int>(list->e4.size()) : 0;
        if (!list || count < 0 || !out || start < 0 || start >= n)
            return -1;
        // Copies the events that exist from start; for example, n = 30, start 25 and count 10 copy
        // 5.
        const int copied = std::min(count, n - start);
        for (int i = 0; i < copied; ++i) {
            const search_wire::Event4& e = list->e4[size_t(start + i)];
            pelvar_search_list_t& o = out[i];
            std::memset(&o, 0, sizeof o);
            o.type = e.type;
            o.channel = e.channel;
            o.year = x.sel_year;
            o.month = x.sel_month;
            o.day = x.sel_day;
            o.hour = e.hour;
            o.minute = e.minute;
            o.second = e.second;
            o.value = e.value;
            if (e.type == 0) {
                o.u.param[0] = e.param1;
                o.u.param[1] = e.param2;
                // Milliseconds become seconds; for example, 1500 gives 1.5.
                o.duration = e.duration_ms / 1000.0;
                o.kind = e.kind;
                o.flags = e.flags;
            } else if (e.type == 3) {
                o.u.param[0] = e.state;
            } else if (e.type == 4) {
                // The text pointer refers to storage held by the stored list, not a copy.
                o.u.text = e.text.get();
            }
        }
        return copied;
    });
}

} // extern "C"
