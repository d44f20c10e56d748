/*
 * Stands in for a window in tests: it reports a size that setSize can change and keeps only the
 * latest presented frame and a count of presents, so a test can check what a renderer last showed.
 */
#pragma once

#include "media/RenderWindow.h"

#include <QImage>

#include <atomic>
#include <mutex>

// A render window of a fixed size that only keeps the frames it is given.
class CTestWindow : public IRenderWindow
{
public:
    CTestWindow(int width, int height) : m_width(width), m_height(height) {}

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
    QImage frame() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A deep copy, so the returned image keeps its pixels when a later present replaces
        // m_frame.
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
