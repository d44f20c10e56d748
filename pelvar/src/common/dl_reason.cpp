/*
 * Turns a reason code and its argument into text. A fixed table pairs codes with format texts and
 * is searched linearly, and one formatter fills in either the argument text or the number. Code 47
 * takes its text from num instead, and unknown codes give "reason:<code>". Output is cut to len
 * and terminated whenever len is positive.
 */
#include "dl_reason.h"

#include <cstdio>
#include <cstring>

namespace {

// One table row. Codes are sparse, so rows are matched by code, not by index.
struct ReasonEntry
{
    int code;
    const char* text; // nullptr: the stored reason text itself
};

// clang-format off
const ReasonEntry kReasons[] = {
    {0, "Success"},
    {1, nullptr},
    {3, "socket failed!!"},
    {4, "Error: gethostbyname %s failed!!"},
    {5, "WSAGetLastError WSANOTINITIALISED"},
    {6, "WSAGetLastError WSAENETDOWN"},
    {7, "WSAGetLastError WSAHOST_NOT_FOUND"},
    {8, "WSAGetLastError WSATRY_AGAIN"},
    {9, "WSAGetLastError WSANO_RECOVERY"},
    {10, "WSAGetLastError WSANO_DATA"},
    {11, "WSAGetLastError WSAEINPROGRESS"},
    {12, "WSAGetLastError WSAEFAULT"},
    {13, "WSAGetLastError WSAEINTR"},
    {14, "WSAGetLastError %d"},
    {15, "Ip or Port Invalid!!"},
    {16, "Function send Error!!"},
    {17, "Function send retry Error!!"},
    {18, "Function Netowrk recv Error!! errno = %d"},
    {19, "Function Netowrk recv SYNC Error!!"},
    {20, "Function malloc failed!!"},
    {21, "sock_read %d failed!!"},
    {22, "Invalid Model!!"},
    {23, "Too Old Version!!"},
    {24, "Login Failed!! Invalid User Id or Password"},
    {25, "invalid user id"},
    {26, "invalid password"},
    {27, "No Network Authority!!"},
    {28, "[hnq_ra_timeout] sock_wait error!!"},
    {29, "%s open failed!!"},
    {30, "DVR File %s open failed!!"},
    {31, "cbf_progress error!!"},
    {32, "DVR File %s get info failed!!"},
    {33, "Execessive number of connection!!"},
    {34, "Kill!!"},
    {35, "DVR Storage is not initialized!!"},
    {36, "Network Port Mismatched!!"},
    {37, "Invalid Parameter!!"},
    {39, "Invalid Backup Range!!"},
    {40, "No Camera Selected!!"},
    {41, "Unzip Backup Error!!"},
    {42, "No Backup Data!!"},
    {43, "Stopped by user!!"},
    {44, "Stopped by DVR!!"},
    {45, "Backup Range Error!!"},
    {46, "Backup Estimation Not Support!!"},
    {48, "Backup Estimation Start Error!!"},
    {49, "DVR Storage is not initialized!!"},
    {50, "DB Version Mismatch!!"},
    {51, "DB sizeof(info_record_t) Mismatch!!"},
    {52, "DB sizeof(day_record_t) Mismatch!!"},
    {53, "DB sizeof(item_record_t) Mismatch!!"},
    {54, "Exit By User!!"},
    {55, "No Data!!"},
    {56, "Stopped by DVR!! File Changed!!"},
    {57, "hnq_ra_new failed!!"},
    {58, "Disconnected by DVR!!"},
    {59, "Only support AVI or AUTO!!"},
    {60, "Only support EXE or AUTO!!"},
    {61, "Error!! Firmware %s (At Least 1.3.8.0)"},
    {62, "pelvar_backup CB_PELVAR_CONNECT error!!"},
    {63, "No Backup Authority!!"},
    {64, "DB Ver%04x Not supported!!"},
    {65, "File %s not exist!!"},
    {66, "Invalid File Name!!"},
    {67, "Already Upgrade Started!!"},
    {68, "FWR file error!!"},
    {69, "FWR checksum error!!"},
    {70, "fn_notify CB_PELVAR_CONNECT failed!!"},
    {71, "NOT Supported Model!!"},
    {72, "H.264 Decoder Open Failed!!"},
    {73, "ALL Network Channel used!!"},
    {74, "Network Port Mismatched!!"},
    {75, "DNPC_WATCH_START return not DNPR_SUCCESS!!"},
    {76, "Disconnected by DVR!! DVR backup!!"},
    {77, "MPEG4 Decoder Open Failed!!"},
    {78, "No Play Authority!!"},
    {79, "No Memory!!"},
    {80, "%s Open Failed!!"},
    {81, "No Search Authority!!"},
    {82, "Invalid Parameter!! wnd is NULL!!"},
    {83, "DNPC_RS_CAPS Packet Error!!"},
    {84, "DNPC_RS_CAPS Filter Error!!"},
    {85, "DNPC_RS_CAPS Parse Error!!"},
    {86, "DNPC_RS_START return not DNPR_SUCCESS!!"},
    {87, "LoadLibrary %s Fail!!"},
    {88, "New in %s Not Found!!"},
    {89, "Delete in %s Not Found!!"},
    {90, "SetLogin in %s Not Found!!"},
    {91, "SetCfg2 in %s Not Found!!"},
    {92, "DoModal in %s Not Found!!"},
    {93, "Exit in %s Not Found!!"},
    {94, "init in %s Not Found!!"},
    {95, "New in %s Fail!!"},
    {96, "SetCfg in %s Not Found!!"},
    {97, "SetLang in %s Not Found!!"},
    {98, "Dll Path Not Initialized!!"},
    {99, "File %s Not Found!!"},
    {100, "create in %s Fail!!"},
    {101, "No Setup Authority!!"},
    {102, "Get UBOX Info Failed!!"},
    {103, "User Connection is Full!"},
    {110, "P2P Master Server Error!"},
    {111, "P2P Master Server Connect Timeout!"},
    {112, "P2P Master Server Join Failed!"},
    {113, "P2P Device Not Found!"},
    {114, "P2P Device Not Connected!"},
    {115, "P2P Server Not Found!"},
    {120, "P2P Server Error!"},
    {121, "P2P Server Connect Timeout!"},
    {122, "P2P Server Join Failed!"},
    {123, "P2P Device Disconnected!"},
    {124, "P2P Server Program Update!"},
};
// clang-format on

const ReasonEntry* findReason(int code)
{
    // Linear search over the whole table; the first row with a matching code wins, and null comes
    // back when none matches.
    for (const ReasonEntry& e : kReasons) {
        if (e.code == code)
            return &e;
    }
    return nullptr;
}

} // namespace

void dl_reason_format(int code, const char* text, int num, char* buf, int len)
{
    // A zero or negative len writes nothing, not even a terminator.
    if (!buf || len <= 0)
        return;
    // A null argument text formats as empty, so %s conversions and the pass-through of code 1
    // always get a valid string.
    const char* argText = text ? text : "";
    const size_t size = static_cast<size_t>(len);
    // Code 47 has no table row; num picks the text, so -101 gives "Invalid Parameter!!" while -5
    // gives "reason:47".
    if (code == 47) {
        switch (num) {
        // These three texts match those of codes 36, 37 and 35, so a 47 with one of these numbers
        // reads like that code.
        case -100:
            std::snprintf(buf, size, "%s", "Network Port Mismatched!!");
            return;
        case -101:
            std::snprintf(buf, size, "%s", "Invalid Parameter!!");
            return;
        case -102:
            std::snprintf(buf, size, "%s", "DVR Storage is not initialized!!");
            return;
        default:
            // Any other num falls back to the unknown-code text, which shows the code, not num.
            std::snprintf(buf, size, "reason:%d", code);
            return;
        }
    }
    // Rows are checked for %s first, then for %d or %04x; a row with neither is printed as it
    // stands. Code 21 with num 5 gives "sock_read 5 failed!!", code 64 with num 0x12 gives "DB
    // Ver0012 Not supported!!", and code 29 with text "a.bin" gives "a.bin open failed!!".
    const ReasonEntry* e = findReason(code);
    // No row for the code, for example 2 or 38: only the number is shown, and both arguments are
    // dropped.
    if (!e) {
        std::snprintf(buf, size, "reason:%d", code);
        return;
    }
    // A row with no text copies the caller's argument as given, so code 1 with "abc" gives "abc"
    // and num is ignored.
    if (!e->text) {
        std::snprintf(buf, size, "%s", argText);
        return;
    }
    // Each text takes at most one argument; pick it by its conversion.
    if (std::strstr(e->text, "%s"))
        std::snprintf(buf, size, e->text, argText);
    else if (std::strstr(e->text, "%d") || std::strstr(e->text, "%04x"))
        std::snprintf(buf, size, e->text, num);
    else
        std::snprintf(buf, size, "%s", e->text);
}
