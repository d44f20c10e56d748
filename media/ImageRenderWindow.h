#pragma once

#include "media/RenderWindow.h"

#include <QImage>

#include <atomic>
#include <mutex>

// A render window of a given size that keeps the last frame it is given in memory: for drawing
// off the screen (captures, tests, benchmarks).
class CImageRenderWindow : public IRenderWindow
{
public:
    CImageRenderWindow(int width, int height) : m_width(width), m_height(height) {}

    void getWindowSize(int* width, int* height) const override
    {
        *width = m_width;
        *height = m_height;
    }
    void presentFrame(const QImage& frame) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_frame = frame;
        ++m_presents;
    }
    // A deep copy of the last frame.
    QImage frame() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_frame.copy();
    }
    int presents() const { return m_presents; }
    void setSize(int width, int height)
    {
        m_width = width;
        m_height = height;
    }

private:
    std::atomic<int> m_width;
    std::atomic<int> m_height;
    mutable std::mutex m_lock;
    QImage m_frame;
    std::atomic<int> m_presents{0};
};
