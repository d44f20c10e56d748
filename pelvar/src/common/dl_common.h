#pragma once

// Small helpers shared by the library's units.

#include <cstddef>
#include <cstdint>

// Failed handle or guard checks land here; it never ends the process. Returns 1.
int dl_assert(const char* file, int line);
#define DL_ASSERT_FAILED() dl_assert(__FILE__, __LINE__)

// Copies text into a buffer of size bytes: at most size - 1 bytes, then a terminating zero.
void dl_copy_text(char* out, size_t size, const char* in);
// Copies at most n bytes of a wire text (which need not be terminated) into out[size].
void dl_copy_wire_text(char* out, size_t size, const uint8_t* in, size_t n);

// Narrow texts are UTF-8 on this platform, so conversion is a bounded copy (255 bytes).
void dl_ansi_to_utf8(char* out, const char* in);

double dl_time_of_day_ms();

// The default folder: HOMEDRIVE followed by HOMEPATH, else HOME; cut to 255 bytes. out[256].
void dl_home_folder(char* out);

int dl_delete_file(const char* path);
int dl_move_file(const char* from, const char* to);
// Copies from into a new file `to`, created exclusively: a name already taken (or a link) is
// left as it is. 1 copied; 0 failed, errno telling why (EEXIST: `to` was taken), and a `to`
// this call made is removed again.
int dl_copy_file(const char* from, const char* to);
// Creates an empty file exclusively; 1 made, else 0 with errno (EEXIST: the name was taken).
int dl_create_file(const char* path);
int dl_file_exists(const char* path);
int64_t dl_file_size(const char* path);
int dl_make_folder(const char* path);

// Appends node to a singly linked list whose nodes begin with their next pointer.
void dl_list_append(void** head, void* node);

// A 64-bit value stored in network order (first word high) to host order.
uint64_t dl_ntohll(uint32_t hi, uint32_t lo);
