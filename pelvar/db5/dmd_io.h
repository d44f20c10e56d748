#pragma once

// Positioned file transfers and field-by-field byte coding shared by both database versions.
// Records are never overlaid on file bytes: each field is put or got in the file's byte order.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>

// One whole transfer at an absolute offset; 0 on success, -1 on an error or a short transfer.
int l_pread64(int fd, void* buf, size_t n, uint64_t off);
int l_pwrite64(int fd, const void* buf, size_t n, uint64_t off);
// Writes n bytes of buf followed by zeros zero bytes as one transfer; 0 or -1.
int l_pwrite64_zeros(int fd, const void* buf, size_t n, size_t zeros, uint64_t off);

// Database diagnostics: "%-20s(%4d) ERROR!!> " with the source path and line, then the text.
void dmd_error(const char* file, int line, const char* text);
#define DMD_ERROR(text) dmd_error(__FILE__, __LINE__, text)

// Null and guard check of a writer or database object, reported at the caller's line.
template <class T>
bool dmd_checked(const T* p, int32_t guard, const char* nullText, const char* file, int line)
{
    if (!p) {
        dmd_error(file, line, nullText);
        return false;
    }
    if (p->guard != guard) {
        dmd_error(file, line, "size mismatch!!");
        return false;
    }
    return true;
}
#define DMD_CHECKED(p, guard, nullText) dmd_checked(p, guard, nullText, __FILE__, __LINE__)

// True when name holds the extension text in any letter case: a bundle named "BACKUP.EXE" is
// as much a bundle as "backup.exe".
inline bool dmd_name_has(const char* name, const char* extension)
{
    if (!name || !extension)
        return false;
    const size_t n = std::strlen(extension);
    for (const char* p = name; *p; ++p)
        if (::strncasecmp(p, extension, n) == 0)
            return true;
    return false;
}

// Only container names are served; index mode was never finished and no caller uses it.
inline bool dmd_container_name(const char* name)
{
    return dmd_name_has(name, ".dmd") || dmd_name_has(name, ".exe");
}

// A field between the host's byte order and the file's (big or little endian); a record codes
// thousands of fields, so each is one copy and at most one swap rather than a loop per byte.
inline uint32_t dmd_in_order(uint32_t v, bool big)
{
    constexpr bool hostBig = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    return big == hostBig ? v : __builtin_bswap32(v);
}
inline uint64_t dmd_in_order(uint64_t v, bool big)
{
    constexpr bool hostBig = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    return big == hostBig ? v : __builtin_bswap64(v);
}

// Sequential writer of fields into a record buffer.
struct dmd_put_t
{
    uint8_t* p;
    bool big;

    void u8(uint32_t v) { *p++ = static_cast<uint8_t>(v); }
    void u16(uint32_t v)
    {
        if (big) {
            p[0] = static_cast<uint8_t>(v >> 8);
            p[1] = static_cast<uint8_t>(v);
        } else {
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(v >> 8);
        }
        p += 2;
    }
    void u32(uint32_t v) { put(dmd_in_order(v, big)); }
    void u64(uint64_t v) { put(dmd_in_order(v, big)); }
    void bytes(const void* src, size_t n)
    {
        std::memcpy(p, src, n);
        p += n;
    }
    void zero(size_t n)
    {
        std::memset(p, 0, n);
        p += n;
    }

private:
    template <class T> void put(T v)
    {
        std::memcpy(p, &v, sizeof v);
        p += sizeof v;
    }
};

// Sequential reader of fields from a record buffer.
struct dmd_get_t
{
    const uint8_t* p;
    bool big;

    uint8_t u8() { return *p++; }
    uint16_t u16()
    {
        const uint16_t v =
            big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
        p += 2;
        return v;
    }
    uint32_t u32() { return dmd_in_order(get<uint32_t>(), big); }
    uint64_t u64() { return dmd_in_order(get<uint64_t>(), big); }
    void bytes(void* dst, size_t n)
    {
        std::memcpy(dst, p, n);
        p += n;
    }
    void skip(size_t n) { p += n; }

private:
    template <class T> T get()
    {
        T v;
        std::memcpy(&v, p, sizeof v);
        p += sizeof v;
        return v;
    }
};

// Head of a container (24 bytes); the same fields in both versions, in each version's order.
struct dmd_head_t
{
    uint32_t magic;
    uint16_t version;
    uint16_t num_day;
    uint64_t off_date;
    uint64_t off_app;
};

// Hour record (488 bytes), the same fields in both versions: the minute records of the hour and
// bit m set when minute m holds a unit with an event.
struct dmd_hour_t
{
    uint64_t off_min[60];
    uint64_t event;
};

constexpr uint32_t kDmdHourSize = 488;

inline void dmd_hour_encode(const dmd_hour_t& h, bool big, uint8_t* out)
{
    dmd_put_t w{out, big};
    for (uint64_t o : h.off_min)
        w.u64(o);
    w.u64(h.event);
}

inline void dmd_hour_decode(const uint8_t* in, bool big, dmd_hour_t& h)
{
    dmd_get_t r{in, big};
    for (uint64_t& o : h.off_min)
        o = r.u64();
    h.event = r.u64();
}

constexpr uint32_t kDmdMagic = 0x646d6400;
constexpr uint32_t kDmdHeadSize = 24;
constexpr int kDmdPageItems = 1024;

inline void dmd_head_encode(const dmd_head_t& h, bool big, uint8_t* out)
{
    dmd_put_t w{out, big};
    w.u32(h.magic);
    w.u16(h.version);
    w.u16(h.num_day);
    w.u64(h.off_date);
    w.u64(h.off_app);
}

inline void dmd_head_decode(const uint8_t* in, bool big, dmd_head_t& h)
{
    dmd_get_t r{in, big};
    h.magic = r.u32();
    h.version = r.u16();
    h.num_day = r.u16();
    h.off_date = r.u64();
    h.off_app = r.u64();
}
