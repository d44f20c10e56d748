#pragma once

#include <QString>

// The one way the program shows a message:
//   type 1: modal OK box, waits, returns the box's result;
//   type 2: Ok (default) and No, waits, returns 1024 for Ok or 65536 for No;
//   type -1: modeless, deleted when closed, returns 0 at once;
//   any other type: shows nothing and returns 0.
// Callers pass translated texts; common titles are "Information", "Warning", "Info." and "Error".
int showMessageBox(int type, const QString& title, const QString& text);
