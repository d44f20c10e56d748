#pragma once

// One decoded picture handed to a cell. The decode thread fills it on its stack; the screen
// manager copies what it needs before PutPicture returns and keeps no pointer into it.
struct SCREENPICTURE
{
    int screen = 0;                      // cell index 0..63
    const unsigned char* data = nullptr; // 32-bit BGRA, width * height * 4 bytes, top-down
    int width = 0;
    int height = 0;                 // as handed over (after line doubling)
    int decodedHeight = 0;          // before line doubling; shown in the statistics
    int date = 0;                   // yyyymmdd
    int time = 0;                   // hhmmss
    const char* caption1 = nullptr; // never null when handed over, "" when empty
    const char* caption2 = nullptr;
    int status = 0;       // channel status bits; 0x40000000 = has PTZ
    int decodeOption = 0; // kept by the cell, not used
    float fps = 0.0f;     // pictures per second over the last interval
    float bitrate = 0.0f; // bits per second over the last interval
    int brightness = 50;  // colour settings, 50 = no change
    int contrast = 50;
    int hue = 50;
    int saturation = 50;
    int deinterlace = 0;         // non-zero: blend alternate lines
    unsigned char videoLoss = 0; // 1: show the video-loss icon

    void Reset() { *this = SCREENPICTURE(); }
};
