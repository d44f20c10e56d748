#pragma once

#include <QMouseEvent>
#include <QPoint>
#include <QWidget>

// Moves a frameless window when it is dragged on its free surface with any mouse button: a press
// records the cursor's offset from the window's top-left corner, each move while dragging puts
// the corner at the cursor minus that offset, the release ends the drag.
class CDragMover
{
public:
    void press(QWidget* window, const QMouseEvent* e)
    {
        m_offset = e->globalPos() - window->pos();
        m_dragging = true;
    }
    void move(QWidget* window, const QMouseEvent* e)
    {
        if (m_dragging)
            window->move(e->globalPos() - m_offset);
    }
    void release() { m_dragging = false; }
    QPoint offset() const { return m_offset; }
    bool dragging() const { return m_dragging; }

private:
    QPoint m_offset{-1, -1};
    bool m_dragging = false;
};
