/*
 * Parses recorder reply lines into the start and end texts of a recorded range, reordering
 * year-first dates to month/day/year. It also builds the split-size list, and splitSizeBytes turns
 * an entry index of that list back into bytes from the same base and 0.1 step.
 */
#include "dialogs/config/RecordRange.h"

#include "monitoring/HarloStatusReply.h"
#include "sites/PinetronSearch.h"

namespace recordrange {

namespace {

constexpr float kSplitBase = 0.7f;
constexpr float kSplitTop = 4.0f;

// "Y.M.D.h.m.s" into the two texts; false with fewer than six parts.
bool harloMoment(const std::string& value, std::string* date, std::string* time)
{
    // Parts past the sixth are ignored; "2014.03.10.08.00.00" gives "03/10/2014" and "08:00:00".
    const std::vector<std::string> p = harloreply::splitMerged(value, '.');
    if (p.size() < 6)
        return false;
    *date = p[1] + "/" + p[2] + "/" + p[0];
    *time = p[3] + ":" + p[4] + ":" + p[5];
    return true;
}

} // namespace

bool readHarloStatus(const Lines& lines, RangeTexts* range)
{
    for (const std::string& line : lines) {
        const bool start = line.find("status.recstart24") != std::string::npos;
        // A line holding both keys counts as a start line, and a later matching line overwrites
        // what an earlier one set.
        const bool end = !start && line.find("status.recend24") != std::string::npos;
        if (!start && !end)
            continue;
        const std::vector<std::string> fields = harloreply::splitMerged(line, "= ");
        if (fields.size() < 2)
            return false;
        if (start ? !harloMoment(fields[1], &range->startDate, &range->startTime)
                  : !harloMoment(fields[1], &range->endDate, &range->endTime))
            return false;
    }
    // True also when no key line is present, and the range is then left untouched.
    return true;
}

void readPinetronDisk(const Lines& lines, RangeTexts* range)
{
    for (const std::string& line : lines) {
        const bool begin = line.find("begin_time") != std::string::npos;
        const bool end = !begin && line.find("end_time") != std::string::npos;
        if (!begin && !end)
            continue;
        const std::vector<std::string> pieces = PinetronSearch::DiskLinePieces(line);
        // Unlike the Harlo reader, a malformed line is skipped here and never fails the read.
        if (pieces.size() < 7)
            continue;
        const std::vector<std::string> ymd = harloreply::splitMerged(pieces[5], '/');
        if (ymd.size() < 3)
            continue;
        std::string& date = begin ? range->startDate : range->endDate;
        std::string& time = begin ? range->startTime : range->endTime;
        date = ymd[1] + "/" + ymd[2] + "/" + ymd[0];
        time = pieces[6];
    }
}

std::vector<QString> splitSizeTexts()
{
    std::vector<QString> out;
    float v = kSplitBase;
    do {
        out.push_back(QString::asprintf("%0.1fGbyte", double(v)));
        // The step is added in double and stored back in float, so the value drifts from exact
        // tenths; the do-while emits 0.7 before its first test.
        v = float(double(v) + 0.1);
    } while (kSplitTop >= v);
    return out;
}

std::int64_t splitSizeBytes(int index)
{
    // Counted once, on the first call.
    static const int count = int(splitSizeTexts().size());
    if (index < 0 || index >= count)
        return 0;
    // 0.7f times 2^30 is exactly 751619264, so index 0 gives 751619264 bytes.
    return std::int64_t((double(float(index)) * 0.1 + double(kSplitBase)) * 1073741824.0);
}

} // namespace recordrange
