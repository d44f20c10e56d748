// Writes the seed corpus of H264DecodeFuzz: short streams of small pictures from the stream
// writer, one per configuration, as start code, NAL header byte and payload (no emulation
// prevention: the fuzz target hands the decoder each unit's bytes as they are). Small pictures
// keep every input cheap; the configurations cover what the decoder's subset offers.
//   H264SeedWriter <folder>
#include "H264StreamWriter.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace h264gen;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: H264SeedWriter <folder>\n");
        return 2;
    }
    struct Seed
    {
        const char* name;
        StreamConfig cfg;
        int pictures;
    };
    auto config = [](int w, int h, uint32_t seed) {
        StreamConfig c;
        c.widthMbs = w;
        c.heightMbs = h;
        c.gop = 3;
        c.seed = seed;
        return c;
    };
    std::vector<Seed> seeds;
    for (int mode = 0; mode <= 4; ++mode) {
        StreamConfig c = config(4, 3, 10 + static_cast<uint32_t>(mode));
        c.deblockMode = mode;
        seeds.push_back({"deblock", c, 4});
    }
    StreamConfig c = config(1, 1, 21);
    seeds.push_back({"one_mb", c, 4});
    c = config(3, 5, 22);
    c.constrainedIntra = true;
    c.chromaQpOffset = 2;
    c.intraPercent = 40;
    seeds.push_back({"constrained", c, 4});
    c = config(4, 3, 23);
    c.chromaQpOffset = -5;
    c.randomSliceQpDelta = true;
    c.qp = 40;
    seeds.push_back({"qp_delta", c, 4});
    c = config(5, 4, 24);
    c.referencePercent = 60;
    c.offPictureMv = 60;
    c.skipPercent = 10;
    seeds.push_back({"references", c, 5});
    c = config(2, 2, 25);
    c.codedPercent = 100;
    c.skipPercent = 0;
    c.qp = 10;
    seeds.push_back({"dense", c, 3});
    c = config(4, 3, 26);
    c.skipPercent = 95;
    c.codedPercent = 5;
    seeds.push_back({"sparse", c, 4});

    int index = 0;
    for (const Seed& s : seeds) {
        CStreamWriter writer(s.cfg);
        std::vector<uint8_t> bytes;
        for (int i = 0; i < s.pictures; ++i) {
            for (const Unit& u : writer.next().units) {
                bytes.insert(bytes.end(), {0, 0, 1, static_cast<uint8_t>(u.refIdc << 5 | u.type)});
                bytes.insert(bytes.end(), u.rbsp.begin(), u.rbsp.end());
            }
        }
        const std::string path =
            std::string(argv[1]) + "/" + std::to_string(index++) + "_" + s.name + ".h264";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
    return 0;
}
