// The window's form is compiled here once, so that a fault in it shows in this target's build and
// its generated header is made before any user of the window includes it.
#include "ui_Kelvo.h"
