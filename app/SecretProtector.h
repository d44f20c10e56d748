#pragma once

#include <QString>

#include <functional>

// Secrets the program must be able to turn back (the mail password, device passwords) are kept
// in a protected form: AES-256-GCM under a random key that belongs to the operating-system account
// and lives in a 0600 key file in the data folder (ZUX2/secret.key), made on first use. The stored
// text starts with a marker containing ":", which the older Base64 or plain forms can never contain
// at that place.
namespace SecretProtector {

constexpr const char* kMarker = "ZXP1:";

// Plain text -> protected text. Returns an empty text when the key cannot be had or written.
QString protect(const QString& plain);

// True when the stored text is in the protected form (whether or not it can be decrypted).
bool isProtected(const QString& stored);

// Protected text -> plain text. False when the text is not in the protected form, the key is
// missing or the text was altered; *plain is then cleared.
bool unprotect(const QString& stored, QString* plain);

// The key file in use; tests may point it elsewhere (the key is then read again, as on a new
// start). Empty restores the default.
void setKeyFile(const QString& path);
QString keyFile();

// Has the key ready: reads it, or makes it whole (written aside, flushed, then linked into place)
// when there is none or the file is empty; a key file of the wrong size is kept aside and a new
// key made. Processes that find no usable key settle it one at a time, so they share one key.
// False when no key can be had (the folder cannot be written).
bool prepareKey();

// What the operator must be told since the last call (a damaged key file kept aside, so the
// passwords stored with it must be entered again); empty when nothing happened.
QString takeNotice();

// Steps of making a new key, for tests that stop the process at one of them. The hook runs with
// the protector's lock held and must not call back into it.
enum class KeyStage { TempCreated, TempWritten, Linked };
void setStageHook(std::function<void(KeyStage)> hook);

} // namespace SecretProtector
