#pragma once

// Settings of the configuration, password and about dialogs, shared by the code and its tests.
namespace ConfigDialogLimits {

// "Use Gmail" puts this SMTP host into the server field, with TLS from the start on its port.
constexpr const char* kPublicMailHost = "smtp.gmail.com";
constexpr int kPublicMailPort = 465;
// "Default" and unchecking "Use Gmail" put back the plain SMTP port.
constexpr int kDefaultMailPort = 25;
// The report's port field takes numbers in this range.
constexpr int kMailPortMax = 65535;

constexpr int kUserRightBits = 10;     // rights boxes per user row
constexpr int kUserRightsMask = 0x3FF; // every rights bit a user can hold
constexpr int kUserNameMaxLength = 30; // characters of a user name field
constexpr int kPasswordMaxLength = 20; // characters of a password field

} // namespace ConfigDialogLimits
