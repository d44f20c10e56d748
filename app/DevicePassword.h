#pragma once

#include <QString>

// The password the add-site dialogs propose for a new recorder; an installation setting (build
// option ZUX2_DEFAULT_DEVICE_PASSWORD), kept apart from the first account's initial password
// even where the two are equal. Never written to a log.
QString defaultDevicePassword();
