#pragma once

// An independent reader of recording database containers (versions 5 and 6) for the tests. It
// shares nothing with the library's writers: field positions come from the format tables. Every
// offset it follows is checked against the file first; a broken file gives an error text.

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace dmdread {

struct Unit
{
    int date = 0; // index in the date chain
    int ch = 0;
    int stream = 0; // always 0 in version 5
    int secs = 0;
    int bi = 0;
    uint64_t off = 0;
    uint32_t length = 0;
    bool intra = false;
    int slot = 0;
    bool pad = false; // version 6
    int ntsc = 0;     // version 5
    int vres = 0;     // version 5
    int flag = 0;     // version 5
};

struct Second
{
    uint64_t off = 0; // where the record lies
    uint32_t sen = 0, md = 0, textin = 0;
    uint8_t fps[2] = {}, quality[2] = {};
    uint16_t xres[2] = {}, yres[2] = {};
    uint16_t fpsQuality[2] = {}; // version 5
    uint8_t vc = 0, vcRefMode = 0;
};

struct Item
{
    uint8_t type = 0, hour = 0, minute = 0, second = 0;
    uint32_t dur = 0;
    uint64_t attr = 0;
};

struct Date
{
    uint64_t off = 0;
    int year = 0, month = 0, day = 0;
    std::vector<uint64_t> dayEvent;                       // per channel: bit h
    std::map<std::pair<int, int>, uint64_t> hourEvent;    // (ch, hour): bit m
    std::map<std::tuple<int, int>, uint64_t> minuteEvent; // (ch, minute of day): bit s
    std::map<std::tuple<int, int, int>, Second> seconds;  // (ch, stream, secs)
    std::vector<uint64_t> pageOffsets;
    std::vector<uint32_t> numEl;
    std::vector<Item> items;
    std::vector<uint32_t> info; // version 6: the 81 words of the stream information
};

struct App
{
    bool present = false;
    uint32_t size = 0;
    uint32_t numCh = 0;
    std::string dvr;
    std::vector<std::string> cam;
    std::string model;
};

struct Container
{
    int version = 0; // 5 or 6
    uint64_t headAt = 0;
    uint32_t magic = 0;
    uint16_t versionWord = 0;
    uint16_t numDay = 0;
    uint64_t offDate = 0;
    uint64_t offApp = 0;
    std::vector<Date> dates;
    std::vector<Unit> units;
    App app;
    std::string error; // empty when the whole container was read
};

// Reads the container whose head lies at headAt. version is 5 or 6.
Container read(const std::string& path, int version, uint64_t headAt);
// Reads a bundle: the container's head is the file's last 24 bytes.
Container readBundle(const std::string& path, int version);

std::vector<uint8_t> fileBytes(const std::string& path);

} // namespace dmdread
