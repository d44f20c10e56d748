// The recorder's setup program as the tests need it: writes its arguments, one a line, to the
// file named by SETUP_PROBE_ARGS, and ends.

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const char* path = std::getenv("SETUP_PROBE_ARGS");
    if (!path)
        return 1;
    const std::string tmp = std::string(path) + ".part";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f)
        return 1;
    for (int i = 0; i < argc; ++i)
        std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
    // Complete or absent: the test never reads half a list.
    return std::rename(tmp.c_str(), path) == 0 ? 0 : 1;
}
