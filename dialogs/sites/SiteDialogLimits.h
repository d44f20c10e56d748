#pragma once

#include <chrono>
#include <cstdint>

#include <QtGlobal>

// Tunables of the site dialogs, shared by the code and its tests.
namespace SiteDialogLimits {

using namespace std::chrono_literals;

// The Cedar probe's vendor log-in: one attempt that gives up after the wait, and the
// reconnection interval the vendor layer keeps while the dialog is open.
constexpr uint32_t kHikConnectWaitMs = 2000;
constexpr uint32_t kHikConnectTries = 1;
constexpr uint32_t kHikReconnectMs = 10000;

constexpr int kProbeRequestSlots = 10; // HTTP requests a probe may hold at once

// A group name is stored in a 128-byte field: at most this many bytes of UTF-8 text.
constexpr int kGroupNameBytes = 127;
// The group dialog's notice is at least this wide.
constexpr int kGroupNoticeMinWidth = 500;

// A find: the wait box counts this many seconds down, one tick each (tests shorten the tick).
constexpr int kFindSeconds = 40;
constexpr auto kFindTick = 1000ms;
// The Zubra-family log-in gives up after this many seconds.
constexpr int kZubraConnectSeconds = 20;

// The site manager's port fields take numbers up to this.
constexpr int kSitePortMax = 1000000;
// A site's texts are stored in 128-byte fields: at most this many bytes (and address characters).
constexpr int kSiteTextBytes = 127;
// A recorder that reports no alarm outputs is stored with this many.
constexpr int kDefaultRelays = 4;

// The channel rows made for a recorder that reported no cameras: 32 for Harlo (model group 0),
// 16 for Pinetron and Hikvision (1 and 2), none for the others.
constexpr int defaultCameraCount(int modelGroup)
{
    return modelGroup == 0 ? 32 : (modelGroup == 1 || modelGroup == 2) ? 16 : 0;
}

// E-map pictures: what is read of a chosen or stored file at most. A larger file, or a picture
// whose header names more pixels on either side, is refused before anything is decoded.
constexpr qint64 kEmapImageMaxBytes = 64 * 1024 * 1024;
constexpr int kEmapImageMaxSide = 8192;
// A map's name and picture path are stored in 128-byte fields.
constexpr int kEmapTextBytes = 127;
// Tries at a free numbered name ("plan(1).png") before a picture copy gives up.
constexpr int kEmapCopyNames = 1000;
// E-map icons: a camera is 100 x 20 pixels, a link to another map 100 x 24.
constexpr int kEmapIconWidth = 100;
constexpr int kEmapCameraHeight = 20;
constexpr int kEmapLinkHeight = 24;
// The live window a camera icon opens: its size at the press, and its least size.
constexpr int kEmapLiveSize = 300;
constexpr int kEmapLiveCells = 16;

} // namespace SiteDialogLimits
