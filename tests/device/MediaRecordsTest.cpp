/*
 * These tests check the record types passed around media sources. READVSTREAM is built over a
 * caller's array, and CopyFrom and assignment give a copy that allocates its own bytes and sets
 * ownsData. Reset frees those owned bytes only and never the caller's. EVENTDATA must compare
 * every field and clear only its texts on Reset. A copied OPENSOURCEPARAM must keep texts, tables
 * and callbacks after the original is gone, and the factory must refuse unknown types without
 * touching its out-pointer.
 */
#include "device/MediaRecords.h"
#include "device/IMediaSource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Each field gets a distinct non-default value, so a field that CopyFrom skips shows up as a
// mismatch. The data points at the caller's array.
READVSTREAM borrowedFrame(unsigned char* bytes, int n)
{
    READVSTREAM f;
    f.data = bytes;
    f.length = n;
    f.channel = 5;
    f.width = 704;
    f.height = 480;
    f.date = 20240102;
    f.time = 30405;
    f.msec = 600;
    f.deviceValue = 9;
    f.frameFlags = 0x10001;
    f.statusBits = READVSTREAM::kStatusPtz;
    f.codecChanged = 1;
    f.keyFrame = 1;
    f.caption1 = "Gate";
    f.caption2 = "Site A";
    f.screenIndex = 3;
    f.reserved = 77;
    return f;
}

TEST(READVSTREAM, CopyOwnsItsBytesAndOriginalStaysBorrowed)
{
    unsigned char bytes[] = {0, 0, 0, 1, 0x65, 1, 2, 3};
    READVSTREAM source = borrowedFrame(bytes, sizeof bytes);

    auto copy = std::make_unique<READVSTREAM>();
    copy->CopyFrom(source);
    ASSERT_NE(copy->data, nullptr);
    // The copy has a fresh allocation, not the caller's pointer.
    EXPECT_NE(copy->data, bytes);
    EXPECT_EQ(copy->ownsData, 1);
    EXPECT_EQ(0, std::memcmp(copy->data, bytes, sizeof bytes));
    EXPECT_EQ(copy->length, 8);
    EXPECT_EQ(copy->channel, 5);
    EXPECT_EQ(copy->width, 704);
    EXPECT_EQ(copy->height, 480);
    EXPECT_EQ(copy->date, 20240102);
    EXPECT_EQ(copy->time, 30405);
    EXPECT_EQ(copy->msec, 600);
    EXPECT_EQ(copy->deviceValue, 9);
    EXPECT_EQ(copy->frameFlags, 0x10001);
    EXPECT_EQ(copy->statusBits, READVSTREAM::kStatusPtz);
    EXPECT_EQ(copy->codecChanged, 1);
    EXPECT_EQ(copy->keyFrame, 1);
    EXPECT_EQ(copy->caption1, "Gate");
    EXPECT_EQ(copy->caption2, "Site A");
    EXPECT_EQ(copy->screenIndex, 3);
    EXPECT_EQ(copy->reserved, 77);

    // The copy survives a change of the source's buffer; freeing it leaves the source alone.
    bytes[4] = 0x41;
    EXPECT_EQ(copy->data[4], 0x65);
    copy->Reset();
    // Reset frees the owned bytes and clears the texts as well.
    EXPECT_EQ(copy->data, nullptr);
    EXPECT_TRUE(copy->caption1.empty());
    // Destroying the emptied copy must not free anything a second time.
    copy.reset();

    // Reset of the borrowed record must not free the caller's array (ASan would catch it).
    source.Reset();
    EXPECT_EQ(source.data, nullptr);
    EXPECT_EQ(bytes[0], 0);
}

TEST(READVSTREAM, AssignmentReplacesOwnedBytesAndToleratesOddSources)
{
    unsigned char a[] = {1, 2, 3};
    unsigned char b[] = {9, 8, 7, 6, 5};
    READVSTREAM x;
    x = borrowedFrame(a, sizeof a); // copy of a temporary: owns its bytes
    EXPECT_EQ(x.ownsData, 1);
    x = borrowedFrame(b, sizeof b); // the old copy is freed (leak check) and replaced
    ASSERT_EQ(x.length, 5);
    EXPECT_EQ(x.data[0], 9);
    x = x; // self-assignment keeps the bytes
    ASSERT_NE(x.data, nullptr);
    EXPECT_EQ(x.data[4], 5);

    // A record without bytes, or with a negative length, copies to an empty frame.
    READVSTREAM empty;
    // A length without data still copies as length 0.
    empty.length = 12;
    x.CopyFrom(empty);
    EXPECT_EQ(x.data, nullptr);
    EXPECT_EQ(x.length, 0);
    // A negative length copies to an empty frame.
    READVSTREAM negative = borrowedFrame(b, -4);
    x.CopyFrom(negative);
    EXPECT_EQ(x.data, nullptr);
    EXPECT_EQ(x.length, 0);

    // Copying into a record that borrows must not free the borrowed array.
    READVSTREAM borrowing = borrowedFrame(a, sizeof a);
    // The borrowed array a must be left as it was.
    borrowing.CopyFrom(borrowedFrame(b, sizeof b));
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(borrowing.data[0], 9);
}

TEST(EVENTDATA, EqualityCoversEveryField)
{
    EVENTDATA base;
    base.siteId = 1;
    base.eventChannel = 2;
    base.eventType = 3;
    base.text = "t";
    base.host = "h";
    base.siteName = "n";
    base.date = 20240101;
    base.time = 120000;
    base.mac = "m";
    base.extraValue = 4;
    // There is one change per field, and each must make the records unequal, so operator!= must
    // notice all ten fields.
    const std::function<void(EVENTDATA&)> changes[] = {
        [](EVENTDATA& e) { e.siteId++; },    [](EVENTDATA& e) { e.eventChannel++; },
        [](EVENTDATA& e) { e.eventType++; }, [](EVENTDATA& e) { e.text += "x"; },
        [](EVENTDATA& e) { e.host += "x"; }, [](EVENTDATA& e) { e.siteName += "x"; },
        [](EVENTDATA& e) { e.date++; },      [](EVENTDATA& e) { e.time++; },
        [](EVENTDATA& e) { e.mac += "x"; },  [](EVENTDATA& e) { e.extraValue++; },
    };
    EVENTDATA same = base;
    EXPECT_TRUE(same == base);
    int i = 0;
    for (const auto& change : changes) {
        EVENTDATA other = base;
        change(other);
        EXPECT_TRUE(other != base) << "field " << i++;
    }
    // Reset empties the four strings and keeps numeric fields such as siteId.
    same.Reset();
    EXPECT_TRUE(same.text.empty() && same.host.empty() && same.siteName.empty() &&
                same.mac.empty());
    EXPECT_EQ(same.siteId, 1);
}

TEST(OPENSOURCEPARAM, CopyKeepsTextsTablesAndCallbacks)
{
    int videoCalls = 0;
    std::int64_t context = 0;
    std::unique_ptr<OPENSOURCEPARAM> p = std::make_unique<OPENSOURCEPARAM>();
    // A fresh record starts with speedIndex 1.
    EXPECT_EQ(p->speedIndex, 1);
    // SiteId32 gives the low 32 bits of the 64-bit id, 0x42 here.
    p->siteId = 0x1234567800000042LL;
    p->host = "10.1.1.1";
    p->password = "pw";
    p->streamTable[127] = 2;
    std::strncpy(p->target, "/tmp/out", sizeof p->target - 1);
    p->videoCallback = [&](READVSTREAM*) { ++videoCalls; };
    p->networkStatusCallback = [&](int, int, int, const char*, int, std::int64_t c) {
        context = c;
    };
    p->context = 99;

    // The lambdas capture test locals by reference, and those locals outlive both records.
    OPENSOURCEPARAM kept = *p;
    p.reset(); // the caller may drop its record right after Open
    EXPECT_EQ(kept.SiteId32(), 0x42);
    EXPECT_EQ(kept.host, "10.1.1.1");
    EXPECT_EQ(kept.streamTable[127], 2);
    EXPECT_STREQ(kept.target, "/tmp/out");
    ASSERT_TRUE(kept.videoCallback);
    kept.videoCallback(nullptr);
    // The context stored in the record comes back as the callback's last argument.
    kept.networkStatusCallback(kept.SiteId32(), 0, 8, "Network Error.", 1, kept.context);
    EXPECT_EQ(videoCalls, 1);
    EXPECT_EQ(context, 99);
    // A callback never set stays empty through the copy.
    EXPECT_FALSE(kept.audioCallback);
}

TEST(MediaSourceFactory, RefusesTypesItDoesNotMake)
{
    // The sentinel is never dereferenced; it only shows whether a refusal wrote the out-pointer.
    IMediaSource* sentinel = reinterpret_cast<IMediaSource*>(0x1);
    for (int type : {-1, 3, 100}) {
        IMediaSource* s = sentinel;
        EXPECT_FALSE(CreateMediaSource(type, nullptr, 1, &s)) << type;
        EXPECT_EQ(s, sentinel) << type;
    }
    IMediaSource* none = nullptr;
    // Releasing a null source, or passing no holder at all, both count as success.
    EXPECT_TRUE(ReleaseMediaSource(&none));
    EXPECT_TRUE(ReleaseMediaSource(nullptr));
}

} // namespace
