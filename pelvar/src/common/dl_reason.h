#pragma once

// Reason codes of failures and their texts.

namespace dl_reason {
enum : int {
    Success = 0,
    Text = 1,
    Socket = 3,
    HostLookup = 4,
    IpOrPort = 15,
    Send = 16,
    SendRetry = 17,
    Recv = 18,
    RecvSync = 19,
    Malloc = 20,
    SockRead = 21,
    InvalidModel = 22,
    TooOld = 23,
    LoginFailed = 24,
    InvalidUserId = 25,
    InvalidPassword = 26,
    NoNetworkAuthority = 27,
    FileOpen = 29,
    DvrFileOpen = 30,
    Progress = 31,
    DvrFileInfo = 32,
    TooManyConnections = 33,
    Kill = 34,
    ExitByUser = 54,
    DisconnectedByDvr = 58,
    FileNotExist = 65,
    InvalidFileName = 66,
    UpgradeRunning = 67,
    FwrFileError = 68,
    FwrChecksum = 69,
    NotifyConnectFailed = 70,
    NotSupportedModel = 71,
    UboxInfo = 102,
    ConnectionFull = 103,
};
} // namespace dl_reason

// Builds the text of a reason code into buf (always terminated when len > 0). text and num are
// the reason's argument text and number.
void dl_reason_format(int code, const char* text, int num, char* buf, int len);
