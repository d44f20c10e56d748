// Writes the stream the simulated recorder plays as generation-2 elements: 50 pictures of
// 352 x 288 from the test kit's stream writer, an IDR picture every tenth, as Annex B.
//   pelvar_subset_stream <file>
#include "H264StreamWriter.h"

#include <cstdio>
#include <fstream>
#include <vector>

using namespace h264gen;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: pelvar_subset_stream <file>\n");
        return 2;
    }
    StreamConfig cfg;
    cfg.widthMbs = 22;
    cfg.heightMbs = 18;
    cfg.gop = 10;
    cfg.seed = 39;
    cfg.fractionalMv = true;
    CStreamWriter writer(cfg);
    std::ofstream out(argv[1], std::ios::binary);
    for (int i = 0; i < 50; ++i) {
        const std::vector<uint8_t> bytes = CStreamWriter::annexB(writer.next());
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    return out ? 0 : 1;
}
