#pragma once

#include <QKeySequence>
#include <QShortcut>
#include <QVector>
#include <QWidget>

// The 25 window shortcuts of the video windows, in the order the main window binds its slots to
// them: Ctrl+Alt+Insert, Ctrl+Return, Ctrl+Left, Ctrl+Right, Ctrl+0 to Ctrl+9, Ctrl+[, Ctrl+],
// Escape, Shift+Space, Shift+At sign, Shift+Left, Shift+Right, Shift+Down, Shift+Up,
// Shift+Page Up and Shift+Page Down.
namespace WindowShortcuts {

constexpr int kCount = 25;

inline QVector<QKeySequence> keys()
{
    return {
        QKeySequence(Qt::CTRL + Qt::ALT + Qt::Key_Insert),
        QKeySequence(Qt::CTRL + Qt::Key_Return),
        QKeySequence(Qt::CTRL + Qt::Key_Left),
        QKeySequence(Qt::CTRL + Qt::Key_Right),
        QKeySequence(Qt::CTRL + Qt::Key_0),
        QKeySequence(Qt::CTRL + Qt::Key_1),
        QKeySequence(Qt::CTRL + Qt::Key_2),
        QKeySequence(Qt::CTRL + Qt::Key_3),
        QKeySequence(Qt::CTRL + Qt::Key_4),
        QKeySequence(Qt::CTRL + Qt::Key_5),
        QKeySequence(Qt::CTRL + Qt::Key_6),
        QKeySequence(Qt::CTRL + Qt::Key_7),
        QKeySequence(Qt::CTRL + Qt::Key_8),
        QKeySequence(Qt::CTRL + Qt::Key_9),
        QKeySequence(Qt::CTRL + Qt::Key_BracketLeft),
        QKeySequence(Qt::CTRL + Qt::Key_BracketRight),
        QKeySequence(Qt::Key_Escape),
        QKeySequence(Qt::SHIFT + Qt::Key_Space),
        QKeySequence(Qt::SHIFT + Qt::Key_At),
        QKeySequence(Qt::SHIFT + Qt::Key_Left),
        QKeySequence(Qt::SHIFT + Qt::Key_Right),
        QKeySequence(Qt::SHIFT + Qt::Key_Down),
        QKeySequence(Qt::SHIFT + Qt::Key_Up),
        QKeySequence(Qt::SHIFT + Qt::Key_PageUp),
        QKeySequence(Qt::SHIFT + Qt::Key_PageDown),
    };
}

// Registers the keys on widget in window context, parented to it, and returns them in order.
// Without a connection they only take the keys: they do nothing in that window.
inline QVector<QShortcut*> install(QWidget* widget)
{
    QVector<QShortcut*> made;
    for (const QKeySequence& key : keys())
        made.append(new QShortcut(key, widget, nullptr, nullptr, Qt::WindowShortcut));
    return made;
}

} // namespace WindowShortcuts
