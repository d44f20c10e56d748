#pragma once

// How the download dialog reads a recorder's recorded range from the recorders' replies, and
// the split sizes it offers. Reply lines are those of the HTTP client: header values first, then
// body lines.

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace recordrange {

using Lines = std::vector<std::string>;

// The first and last recording as texts: dates "MM/DD/YYYY", times "hh:mm:ss". Empty when the
// recorder did not give them.
struct RangeTexts
{
    std::string startDate;
    std::string startTime;
    std::string endDate;
    std::string endTime;
};

// Reads "status.recstart24" and "status.recend24" lines ("key=Y.M.D.h.m.s"); parts are copied
// as they come. False at the first such line without a value or with fewer than six parts.
bool readHarloStatus(const Lines& lines, RangeTexts* range);

// Reads the "begin_time" and "end_time" lines of a Pinetron disk page, such as
// "Disk 1 begin_time = 2014/03/10 08:00:00": cut at every blank and "=", empty pieces kept, the
// date is the sixth piece and the time the seventh. Lines of another shape are skipped.
void readPinetronDisk(const Lines& lines, RangeTexts* range);

// The split sizes offered, "0.7Gbyte" to "4.0Gbyte": a single-precision value stepped by 0.1
// through double precision, as the recorders' own tools count them (34 entries).
std::vector<QString> splitSizeTexts();
// The byte count of entry index of that list, truncated; 0 for an index outside it.
std::int64_t splitSizeBytes(int index);

} // namespace recordrange
