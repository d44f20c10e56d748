#pragma once

// The version 6 database object the live recorder and the backup drive. Only the container mode
// (a name holding ".dmd" or ".exe") is built; an index-mode name is refused at open.

#include "dmd6e.h"

constexpr int32_t kDb6eGuard = 36816;

struct db6e_t
{
    char name[260];
    char mirror_name[260];
    int32_t mirror;
    dmd6e_t* dmd; // the container writer, owned
    int32_t num_ch;
    char dvr[256];
    char cam[kDmd6Channels][256];
    char model[256];
    dmd6_info_t info;
    int32_t guard; // kDb6eGuard
};

db6e_t* db6e_open(const char* name, const char* mirrorName, int offLow, int offHigh, int mirror);
void db6e_close(db6e_t* db);
int db6e_new_date(db6e_t* db, int year, int month, int day);
// The item's index within the date, also in out[0] and out[1]; or -1.
int db6e_write_item(db6e_t* db, const db6r_item_t* item, int out[2]);
int64_t db6e_write_mmd(db6e_t* db, const dmd6_mmd_t* mmd);
int db6e_set_dvr(db6e_t* db, const char* model, int numCh, const char* dvrName);
int db6e_set_cam(db6e_t* db, int channel, const char* name);
int db6e_set_info(db6e_t* db, const dmd6_info_t* info);
