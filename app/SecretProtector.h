#pragma once

#include <QString>

// Secrets the program must be able to turn back (the mail password, device passwords) are kept
// in a protected form: AES-256-GCM under a random key that belongs to the operating-system account
// and lives in a 0600 key file in the data folder (ZUX2/secret.key). The stored text starts with
// a marker containing ":", which the older Base64 or plain forms can never contain at that place.
namespace SecretProtector {

constexpr const char* kMarker = "ZXP1:";

// Plain text -> protected text. Returns an empty text when the key cannot be had or written.
QString protect(const QString& plain);

// True when the stored text is in the protected form (whether or not it can be decrypted).
bool isProtected(const QString& stored);

// Protected text -> plain text. False when the text is not in the protected form, the key is
// missing or the text was altered; *plain is then cleared.
bool unprotect(const QString& stored, QString* plain);

// The key file in use; tests may point it elsewhere. Empty restores the default.
void setKeyFile(const QString& path);
QString keyFile();

} // namespace SecretProtector
