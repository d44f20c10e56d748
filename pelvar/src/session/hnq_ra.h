#pragma once

// Device session: one client connection to one recorder, its framing, what the login learned
// about the device, and the last failure.
//
// Used by one thread at a time (its module's worker). The one exception is hnq_ra_shutdown, which
// a stop may call from the caller's thread to unblock a worker it gives up on; `sock` and its
// lock exist for that.

#include "common/dl_limits.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>

constexpr uint32_t kHnqRaGuard = 20192;

class CP2PClient; // relay client of peer-to-peer sessions

struct hnq_ra_ch_t
{
    int32_t enabled;
    char name[dl_limits::kTextField];
    int32_t has_ptz;
    char ptz_driver[dl_limits::kTextField];
};

// Framings the devices speak.
enum hnq_framing_t {
    HNQ_FRAMING_55AA = 0, // 8-byte little-endian header
    HNQ_FRAMING_5AA5 = 1, // 8-byte big-endian header
    HNQ_FRAMING_DVRS = 2, // 28-byte "DVRS PACKET1.0" header
};

constexpr uint16_t kMarker55aa = 0x55AA;
constexpr uint16_t kMarker5aa5 = 0x5AA5;
constexpr int kHeadSize = 8;
constexpr int kDvrsHeadSize = 28;

struct hnq_ra_t
{
    char host[dl_limits::kTextField];
    int32_t port;
    uint32_t timeout;
    uint32_t client_id;
    char client_type[8];
    uint32_t type;
    int32_t proto_5aa5;
    uint32_t oem;
    std::atomic<uint32_t> dvrs; // written by the log-in, read by stop on the caller's thread
    CP2PClient* p2p; // relay client; replaced and read under sock_lock, used by the worker
    char user[dl_limits::kTextField];
    char password[dl_limits::kTextField];
    uint32_t gen;
    int32_t sub_model;
    uint32_t ntsc;
    char family[dl_limits::kTextField];
    char model[dl_limits::kTextField];
    char oem_text[dl_limits::kTextField];
    char dvr_name[dl_limits::kTextField];
    int32_t num_cam;
    int32_t num_audio;
    int32_t num_audio_in;
    int32_t num_sensor, num_alarm, num_textin;
    int32_t authority;
    uint32_t fw_version;
    uint32_t db_version;
    uint32_t ch_flags; // per-channel flag mask of the newer login, kept unused
    hnq_ra_ch_t ch[dl_limits::kMaxChannels];
    int32_t audio_link[dl_limits::kMaxChannels];
    std::atomic<int> sock;      // -1 when closed; changed under sock_lock
    std::mutex sock_lock;       // close (worker) against shutdown (a stop on the caller's thread)
    std::atomic<int> cancelled; // set by hnq_ra_shutdown: no new connection until cleared
    int32_t err_count, send_count, recv_count;
    double bytes_sent, bytes_recv;
    uint8_t* rx;
    int32_t rx_size;
    uint16_t rx_cmd; // command of the last received packet
    uint32_t rx_len; // payload length of the last received packet
    int32_t rx_head; // header size of the last received packet
    std::atomic<int32_t> busy;
    std::atomic<int32_t> logged_in;
    int32_t reason;
    char reason_text[dl_limits::kTextField];
    int32_t reason_num;
    int32_t sys_errno;
    int32_t has_rights;
    int32_t is_gen1, is_gen2, is_gen3;
    uint32_t timesync;
    uint32_t guard;
};

// Progress of an upload in percent; a negative result asks the upload to stop.
typedef int (*hnq_progress_fn)(void* user, int percent);

hnq_ra_t* hnq_ra_new(int type, uint32_t clientId);
void hnq_ra_delete(hnq_ra_t* s);
int hnq_ra_set_login(hnq_ra_t* s, const char* host, int port, const char* user,
                     const char* password, int timeout);
int hnq_ra_login(hnq_ra_t* s);
int hnq_ra_connect(hnq_ra_t* s);
void hnq_ra_close(hnq_ra_t* s);
void hnq_ra_disconnect(hnq_ra_t* s);
// Shuts the socket down without closing it, so a thread blocked on it returns, and refuses new
// connections until hnq_ra_uncancel (the next start, once that thread has returned).
void hnq_ra_shutdown(hnq_ra_t* s);
void hnq_ra_uncancel(hnq_ra_t* s);
// Gives the session a new relay client (a relay login), or takes it away (a TCP login).
void hnq_ra_make_relay(hnq_ra_t* s);
void hnq_ra_drop_relay(hnq_ra_t* s);
// Waits up to ms for a packet to read: 1 readable, 0 not yet, -1 closed or failed.
int hnq_ra_wait_readable(hnq_ra_t* s, int ms);

// The session's current framing.
hnq_framing_t hnq_ra_framing(const hnq_ra_t* s);
// Sends one packet with a header built for the framing. Bytes sent, or negative.
int hnq_ra_send_as(hnq_ra_t* s, hnq_framing_t framing, uint16_t cmd, const void* payload,
                   uint32_t len);
int hnq_ra_send(hnq_ra_t* s, uint16_t cmd, const void* payload, uint32_t len);
// Sends a payload of up to 16 int32 words, big-endian when be is set, else little-endian.
int hnq_ra_send_words(hnq_ra_t* s, uint16_t cmd, std::initializer_list<int32_t> words, bool be);
// Sends a DVRS packet as it stands (its total length at offset 16).
int hnq_ra_send_raw(hnq_ra_t* s, const void* packet, uint32_t len);
// Receives one packet; returns the receive buffer (header then payload, valid until the next
// receive) with rx_cmd and rx_len set, or null.
const uint8_t* hnq_ra_recv_as(hnq_ra_t* s, hnq_framing_t framing);
const uint8_t* hnq_ra_recv(hnq_ra_t* s);
// Makes the receive buffer hold at least size bytes (it only grows). 0 or -1.
int hnq_ra_reserve_rx(hnq_ra_t* s, int size);
// Payload of the last received packet.
const uint8_t* hnq_ra_payload(const hnq_ra_t* s);

int hnq_ra_file_info(hnq_ra_t* s, const char* remoteName, uint32_t* size, uint32_t* crc);
int64_t hnq_ra_get_file(hnq_ra_t* s, const char* remoteName, const char* localPath);
// As hnq_ra_get_file into a new file made exclusively: a name already taken fails with
// FileOpen and is left as it is; on a failure the file this call made is removed.
int64_t hnq_ra_get_new_file(hnq_ra_t* s, const char* remoteName, const char* localPath);
int hnq_ra_put_file(hnq_ra_t* s, const char* localPath, hnq_progress_fn progress, void* user);
uint32_t hnq_ra_cam_mask(const hnq_ra_t* s);
// A 32-bit payload word in the framing's byte order (big-endian for 0x5AA5, else little-endian).
uint32_t hnq_ra_get_word(hnq_framing_t framing, const uint8_t* p);
void hnq_ra_put_word(hnq_framing_t framing, uint8_t* p, uint32_t v);

// Sets a failure: code, argument text (may be null) and number.
void hnq_ra_fail(hnq_ra_t* s, int reason, const char* text = nullptr, int num = 0);

// The credential scramble text of the older protocols (15 bytes).
void hnq_ra_set_scramble_key(const char* key);
void hnq_ra_scramble(char* out, const char* in, size_t len);
