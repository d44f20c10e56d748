#pragma once

// Parsers of device answers. Each takes the payload as received (any length, any content),
// writes only the session's fields and never reads outside the payload. A payload too short for
// what it announces gives reason 21 with the needed length and -1.

#include "hnq_ra.h"

#include <cstddef>
#include <cstdint>

// Packet header of the 8-byte framings; -1 when the marker is not the framing's.
int hnq_parse_head(hnq_framing_t framing, const uint8_t* head, uint16_t* cmd, uint32_t* len);
// DVRS header: 0 with the command and total length, -1 without "DVRS PACKET".
int hnq_parse_dvrs_head(const uint8_t* head, uint16_t* cmd, uint32_t* total);

// 0x5AA5 login answers.
int hnq_parse_5aa5_login(hnq_ra_t* s, const uint8_t* p, size_t n, uint32_t* result);
int hnq_parse_5aa5_version(hnq_ra_t* s, const uint8_t* p, size_t n);
int hnq_parse_5aa5_channels(hnq_ra_t* s, const uint8_t* p, size_t n);
int hnq_parse_5aa5_audio_link(hnq_ra_t* s, const uint8_t* p, size_t n);
int hnq_parse_5aa5_caps(hnq_ra_t* s, const uint8_t* p, size_t n);

// 0x55AA login answers.
// Model text: sets gen, sub_model, num_cam and the counts; -1 with reason 22 when unknown.
int hnq_parse_model(hnq_ra_t* s, const uint8_t* p, size_t n);
// Version text of a generation: the packed version; *marked is 0 when generation 1's "#" is
// missing.
uint32_t hnq_parse_version_text(uint32_t gen, const uint8_t* p, size_t n, int* marked);
// Login answer text: 0 for "success", else the refusal's reason.
int hnq_parse_login_text(const uint8_t* p, size_t n);
int hnq_parse_rights(hnq_ra_t* s, const uint8_t* p, size_t n);
int hnq_parse_word0_ntsc(hnq_ra_t* s, const uint8_t* p, size_t n);
// Count, field size and fields; ptz selects driver names (else camera names).
int hnq_parse_name_fields(hnq_ra_t* s, const uint8_t* p, size_t n, bool ptz);
int hnq_parse_1300(hnq_ra_t* s, const uint8_t* p, size_t n);
// Applies the "no driver" rule to channel n's driver name.
void hnq_apply_ptz_driver(hnq_ra_t* s, int n, const uint8_t* name, size_t len);

// DVRS login answer (the whole packet, header included): the device's result word, or -1 when
// the packet is too short. Applies the accepted values when the result is 1.
int hnq_parse_dvrs_login(hnq_ra_t* s, const uint8_t* pkt, size_t n);
