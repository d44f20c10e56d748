#pragma once

#include <QString>

// The pictures of the main window (tool bar, panes, PTZ and playback controls, status table) under
// folder, with their "_dis" forms where the window shows one. False when a file cannot be written.
bool makeWindowIcons(const QString& folder);

// The alarm sound, folder/alarm.wav: a two-tone chime, 16-bit mono PCM.
bool makeAlarmTone(const QString& folder);
