/*
 * Wraps one dmd6e writer in a db6e_t that also keeps its own copies of the DVR, camera, model and
 * info settings. Every call is forwarded once the guard check passes. Open refuses any name
 * dmd_container_name rejects and any nonzero mirror; the mirror name is only stored.
 */
#include "db6e.h"

#include "../src/common/dl_common.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

bool checked(const db6e_t* db)
{
    return DMD_CHECKED(db, kDb6eGuard, "db is NULL");
}

} // namespace

db6e_t* db6e_open(const char* name, const char* mirrorName, int offLow, int offHigh, int mirror)
{
    if (!dmd_container_name(name) || mirror)
        return nullptr;
    // unique_ptr frees the object on each failed step, and the guard is set only once the writer
    // opened.
    std::unique_ptr<db6e_t> db(new (std::nothrow) db6e_t());
    if (!db)
        return nullptr;
    dl_copy_text(db->name, sizeof db->name, name);
    dl_copy_text(db->mirror_name, sizeof db->mirror_name, mirrorName);
    db->dmd = dmd6e_open(name, offLow, offHigh);
    if (!db->dmd)
        return nullptr;
    db->guard = kDb6eGuard;
    return db.release();
}

void db6e_close(db6e_t* db)
{
    if (!checked(db))
        return;
    // The inner writer is closed before the wrapper is freed.
    dmd6e_close(db->dmd);
    db->guard = 0;
    delete db;
}

int db6e_new_date(db6e_t* db, int year, int month, int day)
{
    return checked(db) ? dmd6e_new_date(db->dmd, year, month, day) : -1;
}

// out receives the same result in both slots, -1 included.
int db6e_write_item(db6e_t* db, const db6r_item_t* item, int out[2])
{
    const int rc = checked(db) ? dmd6e_write_item(db->dmd, item) : -1;
    if (out)
        out[0] = out[1] = rc;
    return rc;
}

int64_t db6e_write_mmd(db6e_t* db, const dmd6_mmd_t* mmd)
{
    return checked(db) ? dmd6e_write_mmd(db->dmd, mmd) : -1;
}

// The copies are stored before the writer's call, so they change even when that call fails.
int db6e_set_dvr(db6e_t* db, const char* model, int numCh, const char* dvrName)
{
    if (!checked(db) || numCh < 0 || numCh > kDmd6Channels)
        return -1;
    db->num_ch = numCh;
    dl_copy_text(db->dvr, sizeof db->dvr, dvrName);
    dl_copy_text(db->model, sizeof db->model, model);
    return dmd6e_set_dvr(db->dmd, model, numCh, dvrName);
}

int db6e_set_cam(db6e_t* db, int channel, const char* name)
{
    if (!checked(db) || channel < 0 || channel >= kDmd6Channels)
        return -1;
    dl_copy_text(db->cam[channel], sizeof db->cam[channel], name);
    return dmd6e_set_cam(db->dmd, channel, name);
}

int db6e_set_info(db6e_t* db, const dmd6_info_t* info)
{
    if (!checked(db) || !info)
        return -1;
    db->info = *info;
    return dmd6e_set_info(db->dmd, info);
}
