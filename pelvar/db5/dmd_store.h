#pragma once

// What the two database versions share: the container file with its head, the date chain and
// the item pages. F describes a version: its record types, sizes and byte order.

#include "dmd_io.h"

#include "../src/common/dl_common.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The container file: its descriptor, the container's start and the file's end. Every offset read
// from the file must lie behind the head and inside [start, end) before it is followed.
struct dmd_file_t
{
    int fd = -1;
    uint64_t start = 0;
    uint64_t end = 0;

    bool inside(uint64_t off, uint64_t size) const
    {
        return off >= start + kDmdHeadSize && off <= end && size <= end - off;
    }
    int read(uint64_t off, void* buf, size_t size) const
    {
        return inside(off, size) ? l_pread64(fd, buf, size, off) : -1;
    }
    int write(uint64_t off, const void* buf, size_t size) const
    {
        if (!inside(off, size))
            return -1;
        if (off < kept_off + kept_size && kept_off < off + size)
            kept_hit = true;
        return l_pwrite64(fd, buf, size, off);
    }
    // A record whose file bytes are known to be its coding (the current item page), so that only
    // what changes in it needs writing; kept_hit tells that a write has reached into it since.
    // Records of a damaged file may overlap, and then only a whole rewrite restores it.
    uint64_t kept_off = 0;
    uint64_t kept_size = 0;
    mutable bool kept_hit = false;
    void keep(uint64_t off, uint64_t size)
    {
        kept_off = off;
        kept_size = size;
        kept_hit = false;
    }
    // Space at the end of the file for a record written later in the same call.
    uint64_t reserve(uint64_t size)
    {
        const uint64_t off = end;
        end += size;
        return off;
    }
};

// A file opened elsewhere, its end taken from its length.
inline bool dmd_file_of(int fd, uint64_t start, dmd_file_t& f)
{
    struct stat st
    {
    };
    if (fd < 0 || fstat(fd, &st))
        return false;
    f.fd = fd;
    f.start = start;
    f.end = static_cast<uint64_t>(st.st_size);
    return true;
}

template <class F> uint64_t dmd_sum_counts(const uint32_t (&num)[F::kTypes])
{
    uint64_t sum = 0;
    for (uint32_t n : num)
        sum += n;
    return sum;
}

template <class F>
int dmd_read_date(const dmd_file_t& f, uint64_t off, typename F::date_t& date, uint8_t* scratch)
{
    if (f.read(off, scratch, F::kDateSize))
        return -1;
    F::decode_date(scratch, date);
    return 0;
}

// Reads the 8-byte link at offset at of the record of size bytes at off, the record lying wholly
// inside the file as a read of all of it would need. 0 or -1.
inline int dmd_read_link(const dmd_file_t& f, uint64_t off, uint64_t size, uint32_t at,
                         uint8_t (&link)[8])
{
    return f.inside(off, size) ? l_pread64(f.fd, link, sizeof link, off + at) : -1;
}

// The record whose off_next is 0, at most num_day records (and what the file can hold) along the
// chain: its offset, 0 when the container has no date, -1 when the chain breaks or runs longer.
// On the way only the links are read; date is the last record reached, read whole, as when every
// record is read whole.
template <class F>
int64_t dmd_walk_last_date(const dmd_file_t& f, const dmd_head_t& head, typename F::date_t& date,
                           uint8_t* scratch)
{
    if (!head.off_date)
        return 0;
    const uint64_t room = f.end > f.start ? (f.end - f.start) / F::kDateSize : 0;
    const uint64_t steps = head.num_day < room ? head.num_day : room;
    uint64_t off = head.off_date;
    uint64_t last = 0;
    for (uint64_t i = 0; i < steps; ++i) {
        uint8_t link[8];
        if (dmd_read_link(f, off, F::kDateSize, F::kDateNextAt, link))
            break;
        const uint64_t next = F::decode_date_next(link);
        if (!next) {
            if (dmd_read_date<F>(f, off, date, scratch) == 0)
                return static_cast<int64_t>(off);
            break;
        }
        last = off;
        off = next;
    }
    if (last)
        dmd_read_date<F>(f, last, date, scratch);
    return -1;
}

// Page index of the date (-1: the last): its offset, 0 when the date has no page, -1 when the
// chain is shorter than the date's item count says. Only the links are read on the way; page is
// the last page reached, read whole.
template <class F>
int64_t dmd_walk_page(const dmd_file_t& f, const typename F::date_t& date, int64_t index,
                      typename F::page_t& page, uint8_t* scratch)
{
    const uint64_t pages = (dmd_sum_counts<F>(date.num_el) + kDmdPageItems - 1) / kDmdPageItems;
    if (!pages)
        return 0;
    const uint64_t room = f.end > f.start ? (f.end - f.start) / F::kPageSize : 0;
    if (pages > room)
        return -1;
    const uint64_t want = index < 0 ? pages - 1 : static_cast<uint64_t>(index);
    if (want >= pages)
        return 0;
    uint64_t off = date.off_dbpg;
    uint64_t last = 0;
    for (uint64_t i = 0;; ++i) {
        uint8_t link[8];
        if (!off || dmd_read_link(f, off, F::kPageSize, 0, link))
            break;
        if (i == want) {
            if (f.read(off, scratch, F::kPageSize))
                break;
            F::decode_page(scratch, page);
            return static_cast<int64_t>(off);
        }
        last = off;
        off = F::decode_page_next(link);
    }
    if (last && f.read(last, scratch, F::kPageSize) == 0)
        F::decode_page(scratch, page);
    return -1;
}

// dmd_last_date and dmd_last_dbpg of a version over a file opened elsewhere.
template <class F>
int64_t dmd_last_date_in(int fd, uint64_t start, const dmd_head_t* head, typename F::date_t* date)
{
    dmd_file_t f;
    if (!head || !date || !dmd_file_of(fd, start, f))
        return -1;
    std::vector<uint8_t> scratch(F::kDateSize);
    return dmd_walk_last_date<F>(f, *head, *date, scratch.data());
}

template <class F>
int64_t dmd_last_dbpg_in(int fd, uint64_t start, const typename F::date_t* date, int index,
                         typename F::page_t* page)
{
    dmd_file_t f;
    if (!date || !page || !dmd_file_of(fd, start, f))
        return -1;
    std::vector<uint8_t> scratch(F::kPageSize);
    return dmd_walk_page<F>(f, *date, index, *page, scratch.data());
}

// The container state both writers keep: head, current date, current item page.
template <class F> struct dmd_store_t
{
    using date_t = typename F::date_t;
    using page_t = typename F::page_t;
    using item_t = typename F::item_t;

    dmd_file_t f;
    bool exe = false;
    dmd_head_t head{};
    date_t date{};
    uint64_t date_off = 0; // 0: no date started or found
    page_t page{};
    uint64_t page_off = 0; // 0: the date has no page yet
    uint64_t count = 0;    // items of the current date
    uint8_t scratch[F::kPageSize];

    int write_head(uint64_t at)
    {
        uint8_t b[kDmdHeadSize];
        dmd_head_encode(head, F::kBig, b);
        return l_pwrite64(f.fd, b, sizeof b, at);
    }
    int write_date()
    {
        F::encode_date(date, scratch);
        return f.write(date_off, scratch, F::kDateSize);
    }
    int write_page(const page_t& p, uint64_t off)
    {
        F::encode_page(p, scratch);
        return f.write(off, scratch, F::kPageSize);
    }
    // What changed in the current page since it was read or written whole: its head (size bytes
    // of it) and items [first, last); the whole page when another record was written over it.
    // The page is refused where write_page would refuse it.
    int write_page_part(size_t size, int first, int last)
    {
        if (!f.inside(page_off, F::kPageSize))
            return -1;
        if (f.kept_hit) {
            if (write_page(page, page_off))
                return -1;
        } else {
            F::encode_page_head(page, scratch);
            if (f.write(page_off, scratch, size))
                return -1;
            if (first < last) {
                F::encode_page_items(page, first, last, scratch);
                const uint64_t at =
                    page_off + F::kPageHeadSize + uint64_t(first) * F::kPageItemSize;
                if (f.write(at, scratch, size_t(last - first) * F::kPageItemSize))
                    return -1;
            }
        }
        f.keep(page_off, F::kPageSize);
        return 0;
    }

    // Opens or creates the container; an existing file that is neither a container nor a bundle
    // (".exe") is never written to, unless it is empty (made by the caller to claim its name).
    // 0 or -1.
    int open(const char* name, int offLow, int offHigh)
    {
        int64_t off =
            static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(offHigh)) << 32 |
                                 static_cast<uint32_t>(offLow));
        if (off < 0)
            off = 0;
        f.start = static_cast<uint64_t>(off);
        exe = dmd_name_has(name, ".exe");
        head = dmd_head_t{kDmdMagic, F::kVersion, 0, 0, 0};
        f.fd = ::open(name, O_RDWR | O_CLOEXEC);
        if (f.fd < 0) {
            if (errno != ENOENT)
                return -1;
            f.fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (f.fd < 0)
                return -1;
            return fresh();
        }
        struct stat st
        {
        };
        if (fstat(f.fd, &st) || !S_ISREG(st.st_mode))
            return -1;
        f.end = static_cast<uint64_t>(st.st_size);
        uint8_t b[kDmdHeadSize];
        dmd_head_t h{};
        const bool readable = f.start <= f.end && f.end - f.start >= kDmdHeadSize &&
                              l_pread64(f.fd, b, sizeof b, f.start) == 0;
        if (readable)
            dmd_head_decode(b, F::kBig, h);
        if (!readable || h.magic != kDmdMagic || h.version != F::kVersion)
            return exe || f.end == 0 ? fresh() : -1;
        head = h;
        if (!head.off_date) {
            // Nothing to continue; a day count without a chain would make the next date
            // link from an offset of 0.
            head.num_day = 0;
            return 0;
        }
        if (!head.num_day) {
            DMD_ERROR("num_day error!!");
            return -1;
        }
        const int64_t d = dmd_walk_last_date<F>(f, head, date, scratch);
        if (d <= 0)
            return -1;
        date_off = static_cast<uint64_t>(d);
        const int64_t p = dmd_walk_page<F>(f, date, -1, page, scratch);
        if (p < 0)
            return -1;
        page_off = static_cast<uint64_t>(p);
        if (page_off)
            f.keep(page_off, F::kPageSize); // decoding and coding a page give back its bytes
        count = page_off ? dmd_sum_counts<F>(date.num_el) : 0;
        return 0;
    }

    int fresh()
    {
        head = dmd_head_t{kDmdMagic, F::kVersion, 0, 0, 0};
        if (write_head(f.start))
            return -1;
        if (f.end < f.start + kDmdHeadSize)
            f.end = f.start + kDmdHeadSize;
        return 0;
    }

    // Appends nd as the new current date; its index, or -1.
    int new_date(date_t& nd)
    {
        if (head.num_day == 0xffff)
            return -1;
        nd.off_next = 0;
        const uint64_t off = f.reserve(F::kDateSize);
        F::encode_date(nd, scratch);
        if (f.write(off, scratch, F::kDateSize))
            return -1;
        if (date_off) {
            date.off_next = off;
            if (write_date())
                return -1;
        } else {
            head.off_date = off;
        }
        date = nd;
        date_off = off;
        ++head.num_day;
        page_off = 0;
        f.keep(0, 0);
        count = 0;
        if (write_head(f.start))
            return -1;
        return head.num_day - 1;
    }

    // The item's index within the date, or -1. The page is written before the date counts it.
    int write_item(const item_t& item)
    {
        if (item.type >= F::kTypes)
            return -1;
        if (!date_off) {
            DMD_ERROR("off_date is zero!!");
            return -1;
        }
        if (count >= INT_MAX)
            return -1;
        const int at = static_cast<int>(count % kDmdPageItems);
        if (!page_off || at == 0) {
            page_t np{};
            np.items[0] = item;
            ++np.num[item.type];
            const uint64_t off = f.reserve(F::kPageSize);
            if (write_page(np, off))
                return -1;
            if (page_off) {
                // Only the link changes in the full page.
                page.off_next = off;
                if (write_page_part(sizeof page.off_next, 0, 0))
                    return -1;
            } else {
                date.off_dbpg = off;
                count = 0;
            }
            page = np;
            page_off = off;
            f.keep(off, F::kPageSize);
        } else {
            // A page's file bytes are its records coded whole, so only the counts, the new item
            // and any item whose byte order follows the page's count are written again.
            const uint64_t before = dmd_sum_counts<F>(page.num);
            page.items[at] = item;
            ++page.num[item.type];
            const uint64_t after = dmd_sum_counts<F>(page.num);
            const uint64_t ordered[2] = {before < F::kOrderedItems ? before : F::kOrderedItems,
                                         after < F::kOrderedItems ? after : F::kOrderedItems};
            uint64_t first = static_cast<uint64_t>(at);
            uint64_t last = first + 1;
            if (ordered[0] != ordered[1]) {
                first = std::min({first, ordered[0], ordered[1]});
                last = std::max({last, ordered[0], ordered[1]});
            }
            if (write_page_part(F::kPageHeadSize, static_cast<int>(first), static_cast<int>(last)))
                return -1;
        }
        ++date.num_el[item.type];
        if (write_date())
            return -1;
        return static_cast<int>(count++);
    }

    // Appends the application record (when app is given) and the head: at the end for a bundle,
    // so a reader finds the container from the last bytes, else at the start. Closes the file.
    int close(const uint8_t* app, size_t appSize)
    {
        int rc = 0;
        const uint64_t e = f.end;
        if (app) {
            if (l_pwrite64(f.fd, app, appSize, e))
                rc = -1;
            else
                head.off_app = e;
        }
        if (rc == 0) {
            if (exe)
                rc = write_head(e + (app ? appSize : 0));
            else if (app)
                rc = write_head(f.start);
        }
        ::close(f.fd);
        f.fd = -1;
        return rc;
    }
};

// A writer W (with its store s and name) on the named container; null when it cannot be opened.
// Storage of a large writer kept across its close for the next open: a recording opens a writer
// for every file it rolls over to, and the caches of all channels of a version 6 writer are
// hundreds of KB that would otherwise be mapped, faulted in and zeroed from scratch each time.
// The next open still value-initialises the kept storage. Any thread; one block kept per type.
template <class W> struct dmd_spare_t
{
    static void* take(std::size_t n) noexcept
    {
        if (n == sizeof(W)) {
            std::lock_guard<std::mutex> l(lock());
            if (void* p = kept()) {
                kept() = nullptr;
                return p;
            }
        }
        return ::operator new(n, std::nothrow);
    }
    static void give(void* p, std::size_t n) noexcept
    {
        if (p && n == sizeof(W)) {
            std::lock_guard<std::mutex> l(lock());
            if (!kept()) {
                kept() = p;
                return;
            }
        }
        ::operator delete(p);
    }

private:
    static std::mutex& lock()
    {
        static std::mutex m;
        return m;
    }
    static void*& kept() // guarded by lock()
    {
        static void* p = nullptr;
        return p;
    }
};

template <class W> std::unique_ptr<W> dmd_open_writer(const char* name, int offLow, int offHigh)
{
    if (!name)
        return nullptr;
    std::unique_ptr<W> w(new (std::nothrow) W());
    if (!w)
        return nullptr;
    if (w->s.open(name, offLow, offHigh)) {
        if (w->s.f.fd >= 0)
            ::close(w->s.f.fd);
        return nullptr;
    }
    dl_copy_text(w->name, sizeof w->name, name);
    return w;
}
