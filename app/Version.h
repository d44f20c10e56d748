#pragma once

// The program's version: shown in the start banner and written into every crash report's name.
namespace AppVersion {

constexpr const char* kText = "1.6.0.7";

} // namespace AppVersion
