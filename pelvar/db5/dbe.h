#pragma once

// The version 5 database object the backup drives. Only the container mode (a name holding
// ".dmd" or ".exe") is built; an index-mode name is refused at open.

#include "dmde.h"

constexpr int32_t kDbeGuard = 18564;

struct dbe_t
{
    char name[260];
    char mirror_name[260];
    int32_t mirror;
    dmde_t* dmd; // the container writer, owned
    int32_t num_ch;
    char dvr[256];
    char cam[kDmdChannels][256];
    char model[256];
    int32_t guard; // kDbeGuard
};

dbe_t* dbe_open(const char* name, const char* mirrorName, int offLow, int offHigh, int mirror);
void dbe_close(dbe_t* db);
int dbe_new_date(dbe_t* db, int year, int month, int day);
// The item's index within the date (also into out[0] and out[1] when out is given), or -1.
int dbe_write_item(dbe_t* db, const dmd_item_t* item, int out[2]);
int64_t dbe_write_mmd(dbe_t* db, const dmd_mmd_t* mmd);
int dbe_set_dvr(dbe_t* db, int numCh, const char* name);
int dbe_set_cam(dbe_t* db, int channel, const char* name);
int dbe_set_model(dbe_t* db, const char* model);
