#pragma once

#include <QString>

// Stored form of user passwords: "$pbkdf2-sha256$<iterations>$<salt>$<hash>" (salt and hash in
// Base64). "$" is outside the Base64 alphabet, so a hashed value can never be mistaken for the
// older form, which is the Base64 text of the password's UTF-8 bytes.

// A new stored value for the password, with a fresh random salt. Empty only when the system's
// random source fails.
QString hashAccountPassword(const QString& password);

// Whether the typed password matches the stored value (hashed or older form). An empty stored
// value is the older form of the empty password. A damaged hashed value matches nothing.
bool checkAccountPassword(const QString& typed, const QString& stored);

// True when the stored value is in the hashed form (whether or not it is well formed).
bool isHashedAccountPassword(const QString& stored);

// The password that first-login mode expects while the store holds none; an installation
// setting (build option ZUX2_INITIAL_PASSWORD).
QString initialAccountPassword();
