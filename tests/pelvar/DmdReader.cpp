/*
 * Parses a version 5 or 6 container from a file held whole in memory. readFrom decodes the 24-byte
 * head, walks the date chain calling readDate on each date, then reads the application record.
 * readDate goes from each channel's hour offsets through minute records to second records, where
 * readSecond turns every nonzero block slot into a Unit; it then reads the type counts, the stream
 * information and the item page chain. Every offset passes through File::at before use. The first
 * Fail ends the walk, and what was read so far is returned with the text in Container::error.
 */
#include "DmdReader.h"

#include <fstream>
#include <iterator>

namespace dmdread {
namespace {

// Thrown by every failed check; readFrom catches it and stores what as the container's error text.
struct Fail
{
    std::string what;
};

// Owns the whole file's bytes. Every record and unit read goes through at, so an offset outside
// the file becomes a Fail.
class File
{
public:
    explicit File(std::vector<uint8_t> b) : bytes(std::move(b)) {}

    // Bounds of a record: inside the file, or the read is an error.
    const uint8_t* at(uint64_t off, uint64_t size, const char* what) const
    {
        // Offset zero is refused because a zero offset marks an absent link. The size test
        // subtracts from the size instead of adding to off, so off + size can't wrap: with 100
        // bytes, off 90 and size 20 fail because 20 > 10.
        if (off == 0 || off > bytes.size() || size > bytes.size() - off)
            throw Fail{std::string(what) + " at " + std::to_string(off) + " outside the file"};
        return bytes.data() + off;
    }
    std::vector<uint8_t> bytes;
};

// Builds an integer from n bytes, with n at most 8, taking the most significant byte first when
// big is set. For bytes 12 34 and n 2, big gives 0x1234 and little gives 0x3412.
uint64_t getN(const uint8_t* p, int n, bool big)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= static_cast<uint64_t>(p[i]) << (big ? 8 * (n - 1 - i) : 8 * i);
    return v;
}

// Per-version constants: byte order, the channel, item type and block counts, record sizes, and
// byte positions of fields inside the date, page and application records.
struct Layout
{
    bool big;
    int channels, types, blocks;
    uint64_t dateSize, channelBlockAt, dbpgAt, numElAt, infoAt;
    uint64_t hourSize, minuteSize, secondSize, pageSize, pageItemsAt, appSize;
};

const Layout kV5{false, 16, 96, 32, 3608, 12, 3212, 3220, 0, 488, 488, 264, 16776, 392, 4616};
const Layout kV6{true, 32, 288, 63, 7900, 16, 6416, 6424, 7576, 488, 968, 536, 17544, 1160, 8716};

// Reads a NUL-terminated string from a fixed field of n bytes; a field with no NUL gives all n
// bytes.
std::string text(const uint8_t* p, size_t n)
{
    size_t k = 0;
    while (k < n && p[k])
        ++k;
    return std::string(reinterpret_cast<const char*>(p), k);
}

// Decodes one second record: L.blocks slots of 8 bytes, each an offset word followed by a packed
// word, and then the second's flags. An all-zero slot is empty and yields no unit. Each unit is
// tagged with the date index, channel, stream, second of day and block index.
void readSecond(const File& f, const Layout& L, int version, uint64_t off, Date& d, int dateIndex,
                int ch, int stream, int secs, std::vector<Unit>& units)
{
    const uint8_t* r = f.at(off, L.secondSize, "second record");
    Second s;
    s.off = off;
    const bool big = L.big;
    for (int bi = 0; bi < L.blocks; ++bi) {
        const uint32_t lo = static_cast<uint32_t>(getN(r + 8 * bi, 4, big));
        const uint32_t packed = static_cast<uint32_t>(getN(r + 8 * bi + 4, 4, big));
        if (!lo && !packed)
            continue;
        Unit u;
        u.date = dateIndex;
        u.ch = ch;
        u.stream = stream;
        u.secs = secs;
        u.bi = bi;
        // In version 5 the offset is the 32-bit low word alone. Bits 8-25 of the packed word hold
        // the length and the six bits above them hold the flags.
        if (version == 5) {
            u.off = lo;
            u.length = packed >> 8 & 0x3ffff;
            u.intra = packed >> 26 & 1;
            u.ntsc = packed >> 27 & 1;
            u.vres = packed >> 28 & 3;
            u.slot = packed >> 30 & 1;
            u.flag = packed >> 31 & 1;
        } else {
            // Version 6 widens the offset to 40 bits using the packed word's top byte: packed
            // 0x01000000 with lo 0x10 gives 0x100000010. The length is in bits 3-23.
            u.off = static_cast<uint64_t>(packed >> 24) << 32 | lo;
            u.length = packed >> 3 & 0x1fffff;
            u.intra = packed >> 2 & 1;
            u.slot = packed >> 1 & 1;
            u.pad = packed & 1;
        }
        // The unit's bytes must lie inside the file too; only the check is wanted, so the pointer
        // is discarded.
        if (u.length)
            f.at(u.off, u.length, "unit data");
        units.push_back(u);
    }
    // The second's flags follow the block table directly.
    const uint8_t* t = r + 8 * L.blocks;
    if (version == 5) {
        s.sen = static_cast<uint32_t>(getN(t, 2, big));
        s.md = static_cast<uint32_t>(getN(t + 2, 2, big));
        s.fpsQuality[0] = static_cast<uint16_t>(getN(t + 4, 2, big));
        s.fpsQuality[1] = static_cast<uint16_t>(getN(t + 6, 2, big));
    } else {
        s.sen = static_cast<uint32_t>(getN(t, 4, big));
        s.md = static_cast<uint32_t>(getN(t + 4, 4, big));
        s.textin = static_cast<uint32_t>(getN(t + 8, 4, big));
        s.fps[0] = t[12];
        s.fps[1] = t[13];
        s.quality[0] = t[14];
        s.quality[1] = t[15];
        s.xres[0] = static_cast<uint16_t>(getN(t + 16, 2, big));
        s.xres[1] = static_cast<uint16_t>(getN(t + 18, 2, big));
        s.yres[0] = static_cast<uint16_t>(getN(t + 20, 2, big));
        s.yres[1] = static_cast<uint16_t>(getN(t + 22, 2, big));
        s.vc = t[25];
        s.vcRefMode = t[26];
    }
    d.seconds[{ch, stream, secs}] = s;
}

// The date is appended to c.dates only after all of it has been read. A Fail therefore leaves the
// partial date out, while units already appended stay in c.units.
void readDate(const File& f, const Layout& L, int version, uint64_t off, int index, Container& c)
{
    const bool big = L.big;
    const uint8_t* p = f.at(off, L.dateSize, "date record");
    Date d;
    d.off = off;
    d.year = static_cast<int>(getN(p, 2, big));
    d.month = p[2];
    d.day = p[3];
    d.dayEvent.resize(L.channels);
    for (int ch = 0; ch < L.channels; ++ch) {
        // Each channel block is 200 bytes: 24 hour offsets of 8 bytes, with the day's event word
        // at byte 192.
        const uint8_t* cb = p + L.channelBlockAt + 200 * ch;
        d.dayEvent[ch] = getN(cb + 192, 8, big);
        for (int h = 0; h < 24; ++h) {
            const uint64_t hourOff = getN(cb + 8 * h, 8, big);
            if (!hourOff)
                continue;
            const uint8_t* hr = f.at(hourOff, L.hourSize, "hour record");
            // The hour's event word follows its 60 minute offsets, at byte 480.
            d.hourEvent[{ch, h}] = getN(hr + 480, 8, big);
            for (int m = 0; m < 60; ++m) {
                const uint64_t minOff = getN(hr + 8 * m, 8, big);
                if (!minOff)
                    continue;
                const uint8_t* mr = f.at(minOff, L.minuteSize, "minute record");
                // Minutes are counted from midnight, so hour 2 minute 5 gives 125, and second 7 of
                // it becomes secs 7507. The minute's event word is the record's last 8 bytes.
                const int mday = h * 60 + m;
                d.minuteEvent[{ch, mday}] = getN(mr + L.minuteSize - 8, 8, big);
                const int streams = version == 5 ? 1 : 2;
                for (int s = 0; s < 60; ++s) {
                    for (int st = 0; st < streams; ++st) {
                        // Version 6 interleaves the two streams' offsets for each second, at slot
                        // 2*s + st.
                        const uint64_t secOff = getN(mr + 8 * (s * streams + st), 8, big);
                        if (secOff)
                            readSecond(f, L, version, secOff, d, index, ch, st, mday * 60 + s,
                                       c.units);
                    }
                }
            }
        }
    }
    // The per-type counts add up to the number of items the page chain must yield.
    uint64_t total = 0;
    for (int t = 0; t < L.types; ++t) {
        d.numEl.push_back(static_cast<uint32_t>(getN(p + L.numElAt + 4 * t, 4, big)));
        total += d.numEl.back();
    }
    if (version == 6) {
        const uint8_t* in = p + L.infoAt;
        for (int i = 0; i < 81; ++i) {
            // Heights (words 69-76) of zero-width entries (words 61-68) are little-endian.
            bool wordBig = true;
            // For words 69-76 the width is word i-8, and that width is always read big-endian.
            if (i >= 69 && i <= 76 && getN(in + 4 * (i - 8), 4, true) == 0)
                wordBig = false;
            d.info.push_back(static_cast<uint32_t>(getN(in + 4 * i, 4, wordBig)));
        }
    }
    // Item pages: as many as the counts say, each in the file.
    uint64_t pageOff = getN(p + L.dbpgAt, 8, big);
    // Pages are followed until the counts are used up; the next-page link is never used to end the
    // chain.
    uint64_t left = total;
    while (left) {
        // A looping chain stops once it has visited more pages than the file could hold.
        if (d.pageOffsets.size() > f.bytes.size() / L.pageSize)
            throw Fail{"page chain longer than the file"};
        const uint8_t* pg = f.at(pageOff, L.pageSize, "item page");
        d.pageOffsets.push_back(pageOff);
        uint64_t inPage = 0;
        for (int t = 0; t < L.types; ++t)
            inPage += getN(pg + 8 + 4 * t, 4, big);
        // 1024 items of 16 bytes after pageItemsAt exactly fill pageSize in both layouts. Capping
        // inPage at 1024 therefore keeps the item reads inside the page that at checked.
        if (inPage > 1024 || inPage > left)
            throw Fail{"page count " + std::to_string(inPage)};
        // In version 6 only the first 288 items of a page store dur and attr big-endian; later
        // items are little-endian.
        const uint64_t swapped = version == 6 ? std::min<uint64_t>(inPage, 288) : 0;
        for (uint64_t i = 0; i < inPage; ++i) {
            const uint8_t* it = pg + L.pageItemsAt + 16 * i;
            const bool itemBig = version == 6 && i < swapped;
            Item item;
            item.type = it[0];
            item.hour = it[1];
            item.minute = it[2];
            item.second = it[3];
            item.dur = static_cast<uint32_t>(getN(it + 4, 4, itemBig));
            item.attr = getN(it + 8, 8, itemBig);
            d.items.push_back(item);
        }
        left -= inPage;
        // The page chain's link is in the machine's order in both versions.
        pageOff = getN(pg, 8, false);
    }
    c.dates.push_back(std::move(d));
}

// The head fields are read before the try, so they appear in the result even when the head is
// refused.
Container readFrom(const File& f, int version, const uint8_t* head, uint64_t headAt)
{
    const Layout& L = version == 5 ? kV5 : kV6;
    Container c;
    c.version = version;
    c.headAt = headAt;
    c.magic = static_cast<uint32_t>(getN(head, 4, L.big));
    c.versionWord = static_cast<uint16_t>(getN(head + 4, 2, L.big));
    c.numDay = static_cast<uint16_t>(getN(head + 6, 2, L.big));
    c.offDate = getN(head + 8, 8, L.big);
    c.offApp = getN(head + 16, 8, L.big);
    try {
        // The magic and the version word must both match before any offset is followed.
        if (c.magic != 0x646d6400 || c.versionWord != (version == 5 ? 0x0500 : 0x0620))
            throw Fail{"bad head"};
        uint64_t off = c.offDate;
        // At most numDay dates are read, and a zero link ends the chain early. The next-date link
        // sits inside the date record, 4 bytes in for version 5 and 8 for version 6.
        for (int i = 0; off && i < c.numDay; ++i) {
            readDate(f, L, version, off, i, c);
            off = getN(f.at(off, L.dateSize, "date") + (version == 5 ? 4 : 8), 8, L.big);
        }
        // A link still set after numDay dates means the chain and the count disagree.
        if (off)
            throw Fail{"date chain longer than num_day"};
        if (c.offApp) {
            const uint8_t* a = f.at(c.offApp, L.appSize, "application record");
            // Version 6 places the application fields 4 bytes into the record.
            const uint8_t* p = version == 5 ? a : a + 4;
            c.app.present = true;
            c.app.size = static_cast<uint32_t>(getN(p, 4, L.big));
            c.app.numCh = static_cast<uint32_t>(getN(p + 4, 4, L.big));
            // After the size and channel count come 256-byte fields: the first name, one per
            // channel, then the model.
            c.app.dvr = text(p + 8, 256);
            for (int ch = 0; ch < L.channels; ++ch)
                c.app.cam.push_back(text(p + 264 + 256 * ch, 256));
            c.app.model = text(p + 264 + 256 * L.channels, 256);
        }
    } catch (const Fail& e) {
        c.error = e.what;
    }
    return c;
}

} // namespace

// Reads the whole file. A missing file gives an empty vector, which read and readBundle then
// report as an error.
std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

Container read(const std::string& path, int version, uint64_t headAt)
{
    File f(fileBytes(path));
    // Written as a subtraction so a huge headAt can't wrap; at least 24 head bytes must follow
    // headAt.
    if (headAt > f.bytes.size() || f.bytes.size() - headAt < 24) {
        Container c;
        c.error = "no head";
        return c;
    }
    return readFrom(f, version, f.bytes.data() + headAt, headAt);
}

Container readBundle(const std::string& path, int version)
{
    File f(fileBytes(path));
    if (f.bytes.size() < 24) {
        Container c;
        c.error = "no tail head";
        return c;
    }
    // The head is the file's last 24 bytes, starting at size - 24.
    const uint64_t at = f.bytes.size() - 24;
    return readFrom(f, version, f.bytes.data() + at, at);
}

} // namespace dmdread
