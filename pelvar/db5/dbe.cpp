/*
 * Wraps the container writer in a guarded object. Open refuses any name that is not a container
 * name, and any non-zero mirror. Every later call first checks the object for null and for its
 * guard, reporting at this file's line, and returns -1 when either check fails. The setters copy
 * their text into the object before passing it to the writer.
 */
#include "dbe.h"

#include "../src/common/dl_common.h"
#include <cstring>

#include <memory>
#include <new>

namespace {

bool checked(const dbe_t* db)
{
    return DMD_CHECKED(db, kDbeGuard, "db is NULL");
}

} // namespace

dbe_t* dbe_open(const char* name, const char* mirrorName, int offLow, int offHigh, int mirror)
{
    if (!dmd_container_name(name) || mirror)
        return nullptr;
    // Held in a unique_ptr so that a failed dmde_open frees the object.
    std::unique_ptr<dbe_t> db(new (std::nothrow) dbe_t());
    if (!db)
        return nullptr;
    dl_copy_text(db->name, sizeof db->name, name);
    dl_copy_text(db->mirror_name, sizeof db->mirror_name, mirrorName);
    db->dmd = dmde_open(name, offLow, offHigh);
    if (!db->dmd)
        return nullptr;
    // The guard is set last, so an object that was only half built never passes checked.
    db->guard = kDbeGuard;
    return db.release();
}

void dbe_close(dbe_t* db)
{
    if (!checked(db))
        return;
    dmde_close(db->dmd);
    // The guard is cleared before delete, so a later call on a dangling pointer that still reads
    // this memory fails the check.
    db->guard = 0;
    delete db;
}

int dbe_new_date(dbe_t* db, int year, int month, int day)
{
    return checked(db) ? dmde_new_date(db->dmd, year, month, day) : -1;
}

int dbe_write_item(dbe_t* db, const dmd_item_t* item, int out[2])
{
    const int rc = checked(db) ? dmde_write_item(db->dmd, item) : -1;
    // out gets the result even when it is -1.
    if (out)
        out[0] = out[1] = rc;
    return rc;
}

int64_t dbe_write_mmd(dbe_t* db, const dmd_mmd_t* mmd)
{
    return checked(db) ? dmde_write_mmd(db->dmd, mmd) : -1;
}

int dbe_set_dvr(dbe_t* db, int numCh, const char* name)
{
    // numCh may equal kDmdChannels, while a channel index must stay below it.
    if (!checked(db) || numCh < 0 || numCh > kDmdChannels)
        return -1;
    db->num_ch = numCh;
    dl_copy_text(db->dvr, sizeof db->dvr, name);
    return dmde_set_dvr(db->dmd, numCh, name);
}

int dbe_set_cam(dbe_t* db, int channel, const char* name)
{
    if (!checked(db) || channel < 0 || channel >= kDmdChannels)
        return -1;
    dl_copy_text(db->cam[channel], sizeof db->cam[channel], name);
    return dmde_set_cam(db->dmd, channel, name);
}

int dbe_set_model(dbe_t* db, const char* model)
{
    if (!checked(db))
        return -1;
    dl_copy_text(db->model, sizeof db->model, model);
    return dmde_set_model(db->dmd, model);
}
