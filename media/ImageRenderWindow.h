#pragma once

#include "media/RenderWindow.h"

#include <QImage>
#include <QRegion>

#include <atomic>
#include <memory>
#include <mutex>

// A render window of a given size that keeps the frame buffer it is given in memory: for
// drawing off the screen (captures, tests, benchmarks).
class CImageRenderWindow : public IRenderWindow
{
public:
    CImageRenderWindow(int width, int height) : m_width(width), m_height(height) {}

    void getWindowSize(int* width, int* height) const override
    {
        *width = m_width;
        *height = m_height;
    }
    void presentFrame(const std::shared_ptr<CFrameBuffer>& frame, const QRegion& changed) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (frame != m_frame) {
            m_frame = frame;
            m_changed += QRect(0, 0, m_width, m_height);
        }
        m_changed += changed;
        ++m_presents;
    }
    // A deep copy of the frame as last presented.
    QImage frame() const
    {
        std::shared_ptr<CFrameBuffer> frame;
        {
            // The buffer's lock is never taken under this one: the renderer presents under its
            // own lock, which it takes while holding the buffer's.
            std::lock_guard<std::mutex> guard(m_lock);
            frame = m_frame;
        }
        return CopyFrame(frame);
    }
    int presents() const { return m_presents; }
    // The region presented as changed since the last call.
    QRegion takeChanged()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        QRegion changed;
        changed.swap(m_changed);
        return changed;
    }
    void setSize(int width, int height)
    {
        m_width = width;
        m_height = height;
    }

private:
    std::atomic<int> m_width;
    std::atomic<int> m_height;
    mutable std::mutex m_lock;
    std::shared_ptr<CFrameBuffer> m_frame;
    QRegion m_changed;
    std::atomic<int> m_presents{0};
};
