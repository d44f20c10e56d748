// The parameter-set reader on bytes from the recorder: as given, and from the first parameter
// set inside an Annex-B stream (the seeds are whole streams).
#include "dialogs/config/H264SpsReader.h"

#include <cstddef>
#include <cstdint>

namespace {

volatile int g_sink;

void parseAll(const uint8_t* data, size_t size)
{
    CH264SpsReader reader;
    if (reader.parse(data, size))
        g_sink = reader.pictureWidth() + reader.pictureHeight() +
                 static_cast<int>(reader.widthInMbsMinus1() + reader.heightInMapUnitsMinus1());
    // The bit reader on its own, past the end as well.
    CH264SpsReader bits;
    bits.reset(data, size > 8 ? 8 : size);
    for (int n = -1; n <= 33; ++n)
        g_sink = static_cast<int>(bits.readBits(n) + bits.readUe());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    parseAll(data, size);
    for (size_t i = 0; i + 4 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 7) {
            parseAll(data + i + 4, size - i - 4);
            break;
        }
    }
    return 0;
}
