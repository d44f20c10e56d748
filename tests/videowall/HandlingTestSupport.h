/*
 * Test doubles for watching a display frame while it is handled: a screen manager that writes its
 * layout calls as text, pages and hit-tests over a square grid and keeps PTZ flags per cell, a
 * frame subclass that hands the tests that manager and some of the frame's fields, and a site that
 * writes its PTZ, relay, stream, recording and audio calls into a shared record. The record is
 * held by shared_ptr, so a test can still read it after the frame has deleted the site. Both
 * doubles append under a mutex and hand out copies, which startingWith can filter by prefix.
 */
#pragma once

// Doubles for the operator's handling of a frame: a screen manager that lays its cells out in a
// grid, pages, hit-tests and keeps per-cell PTZ, alarm and video-loss marks as the screen
// manager's contract describes them, and a site that records PTZ, relay, stream and recording
// requests.

#include "WallTestSupport.h"
#include "videowall/DisplayFrame.h"

#include <cmath>
#include <map>

namespace walltest {

// The entries of calls starting with prefix, in order.
inline std::vector<std::string> startingWith(const std::vector<std::string>& calls,
                                             const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& c : calls) {
        // compare(0, prefix.size(), prefix) is zero only when c begins with prefix; an entry
        // shorter than the prefix compares unequal and is left out, and an empty prefix keeps
        // every entry.
        if (c.compare(0, prefix.size(), prefix) == 0)
            out.push_back(c);
    }
    return out;
}

// Calls are kept as text in order; layout state is kept by the GUI thread and read by the
// render and audio threads, hence the atomics.
class CGridScreenManager : public CWallScreenManager
{
public:
    explicit CGridScreenManager(std::shared_ptr<WallManagerLog> log)
        : CWallScreenManager(std::move(log))
    {
    }
    // The size is kept before the base Init runs, so GetScreenRect and HitTest have dimensions
    // from the first layout on.
    bool Init(int maxScreens, IRenderWindow* window, int width, int height, int plainMode,
              bool direct2D, int bottomButtonState) override
    {
        m_width = width;
        m_height = height;
        return CWallScreenManager::Init(maxScreens, window, width, height, plainMode, direct2D,
                                        bottomButtonState);
    }
    // Only the new size is kept; no note is written, so tests that look at notes do not see
    // resizes.
    void Resize(int width, int height) override
    {
        m_width = width;
        m_height = height;
    }
    // The three values are stored as given: focus is not pulled into the page that first and mode
    // describe.
    void SetLayout(int focus, int first, int mode) override
    {
        note("SetLayout " + std::to_string(focus) + " " + std::to_string(first) + " " +
             std::to_string(mode));
        m_focus = focus;
        m_first = first;
        m_mode = mode;
    }
    void SetScreenMode(int mode) override
    {
        note("SetScreenMode " + std::to_string(mode));
        m_mode = mode;
        // The page start becomes the page that holds the focus, and the focus itself does not
        // move: mode 4 with focus 6 gives first = 4 * (6 / 4) = 4.
        const int first = mode * (m_focus / mode);
        m_first = first;
    }
    int GetScreenMode() override { return m_mode; }
    int GetFocus() override { return m_focus; }
    void SetFocus(int index) override { m_focus = index; }
    int GetFirstScreen() override { return m_first; }
    void SetMaxScreens(int count) override { m_max = count; }
    int GetMaxScreens() override { return m_max; }

    // Paging: n cells (all of them for -1) in pages of the layout; the last page is aligned to
    // the end and wraps to the first, the first wraps to the last.
    void NextPage(int total) override
    {
        note("NextPage " + std::to_string(total));
        // total -1 stands for every cell, which is m_max (64 until SetMaxScreens changes it).
        const int n = total == -1 ? m_max.load() : total;
        const int mode = m_mode;
        // When one page holds all n cells there is nowhere to page to, and only the note is left.
        if (n == mode)
            return;
        int first = m_first;
        // With n 10 and mode 4 the page start goes 0, 4, then 6 (8 + 4 reaches 10, so the last
        // page is pulled back to end at the last cell), then from 6 it wraps to 0 because 6 + 4 ==
        // 10.
        if (first + mode == n) {
            first = 0;
        } else {
            first += mode;
            if (first + mode >= n)
                first = n - mode;
        }
        // When mode is larger than n, n - mode is negative, and the max keeps the page start at 0.
        settle(std::max(first, 0));
    }
    void PreviousPage(int total) override
    {
        note("PreviousPage " + std::to_string(total));
        const int n = total == -1 ? m_max.load() : total;
        const int mode = m_mode;
        if (n == mode)
            return;
        int first = m_first;
        // With n 10 and mode 4, paging back goes 0 to 6 (the last page ends at the last cell), 6
        // to 2, then 2 to 0.
        first = first == 0 ? n - mode : std::max(first - mode, 0);
        settle(std::max(first, 0));
    }

    // Square grids only (1, 4, 9, 16 ... cells): what the tests lay out.
    int columns() const
    {
        // The rounded square root gives the column count: 4 gives 2, 9 gives 3 and the default 64
        // gives 8. It is at least 1.
        return std::max(1, static_cast<int>(std::lround(std::sqrt(double(m_mode.load())))));
    }
    void GetScreenRect(int index, int* x, int* y, int* w, int* h) override
    {
        *x = *y = *w = *h = 0;
        // A cell that is not on the current page gets an all-zero rectangle.
        const int k = index - m_first;
        if (k < 0 || k >= m_mode)
            return;
        // Every cell is width/cols by height/cols. On 640x360 with mode 4, cell first+3 has k 3
        // and lies at (320, 180) with size 320x180.
        const int cols = columns();
        *w = m_width / cols;
        *h = m_height / cols;
        *x = (k % cols) * *w;
        *y = (k / cols) * *h;
    }
    // The point is mapped to a cell by integer scaling. On a point, focus moves to that cell and 1
    // is returned. Before a size is known it returns -1 and focus is left alone.
    int HitTest(int x, int y) override
    {
        const int cols = columns();
        if (m_width <= 0 || m_height <= 0)
            return -1;
        // The clamp keeps a point on the right or bottom edge inside the last column or row. With
        // width 640 and 2 columns, x 640 would give column 2, which is clamped to 1.
        const int col = std::min(cols - 1, x * cols / m_width);
        const int row = std::min(cols - 1, y * cols / m_height);
        m_focus = m_first + row * cols + col;
        return 1;
    }
    // The centre of a cell of the current layout, in frame coordinates.
    QPoint centre(int index)
    {
        int x = 0, y = 0, w = 0, h = 0;
        GetScreenRect(index, &x, &y, &w, &h);
        // A cell off the page has an all-zero rectangle, so its centre comes out as (0, 0).
        return QPoint(x + w / 2, y + h / 2);
    }

    // index -1 clears the flags of all cells. The map is guarded by m_lock, while the layout
    // values are plain atomics.
    void SetPTZMode(int index, bool on) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (index == -1)
            m_ptz.clear();
        else
            m_ptz[index] = on;
    }
    bool IsPTZMode(int index) override
    {
        std::lock_guard<std::mutex> hold(m_lock);
        auto found = m_ptz.find(index);
        // A cell that was never set reads as not in PTZ mode.
        return found != m_ptz.end() && found->second;
    }
    void SetAlarmFrame(int index, bool on) override
    {
        // Alarm and video-loss marks are kept only as notes. The bool becomes 1 or 0 through
        // to_string's int overload.
        note("Alarm " + std::to_string(index) + " " + std::to_string(on));
    }
    void SetVideoLoss(int index, bool on) override
    {
        note("VideoLoss " + std::to_string(index) + " " + std::to_string(on));
    }
    void SetScreenText(int index, const char* text) override
    {
        // The text goes between single quotes, so an empty text shows as ''.
        note("Text " + std::to_string(index) + " '" + text + "'");
    }

    std::vector<std::string> Notes()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // A copy is returned under the lock, so a test can read it while other threads keep
        // appending.
        return m_notes;
    }
    // The notes starting with prefix.
    std::vector<std::string> Notes(const std::string& prefix)
    {
        return startingWith(Notes(), prefix);
    }
    void ClearNotes()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_notes.clear();
    }

private:
    // Moves the page start and puts the focus on the first cell of the page if the focus is now
    // off it. With mode 4 and focus 5, settling at 8 moves the focus to 8.
    void settle(int first)
    {
        m_first = first;
        if (m_focus < first || m_focus >= first + m_mode)
            m_focus = first;
    }
    void note(const std::string& text)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_notes.push_back(text);
    }

    // Guards m_notes and m_ptz only. Size and layout are atomics and are read without it.
    std::mutex m_lock;
    std::vector<std::string> m_notes;
    std::map<int, bool> m_ptz;
    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};
    std::atomic<int> m_focus{0};
    std::atomic<int> m_first{0};
    // Until a test sets a layout, all 64 cells are on one page, which is 8 columns square.
    std::atomic<int> m_mode{64};
    std::atomic<int> m_max{64};
};

using CGridRenderThread = CLogRenderThread<CGridScreenManager>;

// A frame on the grid screen manager; reaches what the tests set up inside it.
class CHandlingFrame : public CDisplayFrame
{
public:
    // A frame with no parent on the grid render thread. The log is shared with that thread's
    // screen manager.
    CHandlingFrame(CConfiguration* config, std::shared_ptr<WallManagerLog> log)
        : CDisplayFrame(config, nullptr, Qt::WindowFlags(),
                        std::make_unique<CGridRenderThread>(std::move(log)))
    {
    }
    // dynamic_cast gives null if the frame's screen manager is not the grid double.
    CGridScreenManager* grid() { return dynamic_cast<CGridScreenManager*>(screenManager()); }
    // These reach the frame's own fields, so a test can set the site row and the connected state
    // without going through a connection, and can read the PTZ repeat timer and the last PTZ
    // command.
    void setSiteRow(const SITE_DB_ITEM& row) { m_siteRow = row; }
    void setConnected(bool on) { m_connected = on; }
    const QTimer& ptzRepeatTimer() const { return m_ptzTimer; }
    int ptzCommand() const { return m_ptzCommand; }
};

// What a handling site was asked, readable after the frame deleted the site.
struct HandlingRecord
{
    // Taken by both the site and the test. It guards calls, streams and the answers below.
    std::mutex lock;
    std::vector<std::string> calls;
    // A channel that was never set reads 0, because operator[] inserts it.
    std::map<int, int> streams; // what GetStreamNum answers, by channel
    bool accept = true;         // what PTZControl and SetAlarmOut answer
    bool playTimeKnown = false;
    // Year, month, day, hour, minute, second, in the order GetPlayTime hands them out.
    int playTime[6] = {};
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
    // The calls starting with prefix.
    std::vector<std::string> Calls(const std::string& prefix)
    {
        return startingWith(Calls(), prefix);
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.clear();
    }
};

class CHandlingSite : public CFakeSite
{
public:
    CHandlingSite(unsigned int type, std::shared_ptr<HandlingRecord> record)
        : CFakeSite(type), m_handling(std::move(record))
    {
    }
    // note takes and releases the lock before accept is read under a second lock. std::mutex is
    // not recursive, so calling note while holding it would deadlock.
    bool PTZControl(int channel, int command, int speed, int parameter, int extra) override
    {
        note("PTZ " + std::to_string(channel) + " " + std::to_string(command) + " " +
             std::to_string(speed) + " " + std::to_string(parameter) + " " + std::to_string(extra));
        std::lock_guard<std::mutex> hold(m_handling->lock);
        return m_handling->accept;
    }
    bool SetAlarmOut(int channel, int relay, int on) override
    {
        note("Relay " + std::to_string(channel) + " " + std::to_string(relay) + " " +
             std::to_string(on));
        std::lock_guard<std::mutex> hold(m_handling->lock);
        return m_handling->accept;
    }
    int GetStreamNum(int channel) override
    {
        std::lock_guard<std::mutex> hold(m_handling->lock);
        // operator[] adds a 0 entry for a channel that has not been seen yet.
        return m_handling->streams[channel];
    }
    void changeStreamNum(int stream, int channel) override
    {
        note("Stream " + std::to_string(stream) + " " + std::to_string(channel));
        std::lock_guard<std::mutex> hold(m_handling->lock);
        // The stream is stored so that a later GetStreamNum for the channel answers with it.
        m_handling->streams[channel] = stream;
    }
    bool GetPlayTime(int* year, int* month, int* day, int* hour, int* minute, int* second) override
    {
        std::lock_guard<std::mutex> hold(m_handling->lock);
        // Unless a time has been set, the answer is false and the six outputs are left as they
        // were.
        if (!m_handling->playTimeKnown)
            return false;
        int* out[6] = {year, month, day, hour, minute, second};
        for (int i = 0; i < 6; ++i)
            *out[i] = m_handling->playTime[i];
        return true;
    }
    void StartRecord(std::string path, int channel, int screen) override
    {
        note("StartRecord " + path + " " + std::to_string(channel) + " " + std::to_string(screen));
    }
    void StopRecord(int channel, int screen) override
    {
        note("StopRecord " + std::to_string(channel) + " " + std::to_string(screen));
    }
    // Only channel 1 reports recording, which lets tests see both the start and the stop path.
    bool IsRecording(int channel) override { return channel == 1; }
    void AudioOff(int channel) override { note("AudioOff " + std::to_string(channel)); }
    // The last two arguments are not recorded.
    void SetAudio(int channels, int audio, int, int) override
    {
        note("SetAudio " + std::to_string(channels) + " " + std::to_string(audio));
    }

private:
    void note(const std::string& call)
    {
        std::lock_guard<std::mutex> hold(m_handling->lock);
        // All of the site's calls go into one list in the order they arrive, across threads.
        m_handling->calls.push_back(call);
    }
    std::shared_ptr<HandlingRecord> m_handling;
};

} // namespace walltest
