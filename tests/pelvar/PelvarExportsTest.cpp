// The shared library exports exactly its pelvar_* C functions.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// Runs a shell command through popen and returns all of its standard output. A failed popen gives
// an empty string, which the tests take as failure.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        // Reads in 4096-byte chunks until end of file; the exit status from pclose is not checked.
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST(PelvarExports, OnlyPelvarFunctionsAreExported)
{
    // PELVAR_LIBRARY is the library path supplied at build time. With --defined-only, nm lists
    // only symbols the library itself provides, one per line as address, type and name.
    const std::string listing = run(std::string("nm -D --defined-only '") + PELVAR_LIBRARY + "'");
    ASSERT_FALSE(listing.empty()) << "nm gave nothing for " << PELVAR_LIBRARY;
    std::set<std::string> names;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        // Every defined dynamic symbol must be text of type T and start with pelvar_, so neither
        // data nor any other function is exported.
        EXPECT_EQ("T", type) << line;
        EXPECT_EQ(0u, name.rfind("pelvar_", 0)) << line;
        names.insert(name);
    }
    // Each public function must be among the exported names.
    for (const char* expected :
         {"pelvar_init",         "pelvar_exit",           "pelvar_get_version",
          "pelvar_set_login",    "pelvar_set_cb",         "pelvar_num_cam",
          "pelvar_num_audio",    "pelvar_num_sensor",     "pelvar_num_alarm",
          "pelvar_num_textin",   "pelvar_client_id",      "pelvar_cam_valid",
          "pelvar_get_cam_name", "pelvar_get_ptz_driver", "pelvar_get_model",
          "pelvar_get_dvr_name", "pelvar_get_oem",        "pelvar_get_reason",
          "pelvar_connected",    "pelvar_get_data",       "pelvar_set_data",
          "pelvar_set_oem",      "pelvar_get_authority",  "pelvar_pnp_new",
          "pelvar_pnp_start",    "pelvar_pnp_stop",       "pelvar_pnp_delete"})
        EXPECT_EQ(1u, names.count(expected)) << expected;
    // Names of the live group are checked with the pelvar_live_ prefix added.
    for (const char* live : {"new",
                             "start",
                             "stop",
                             "delete",
                             "set_av_cb",
                             "set_event_cb",
                             "set_dec_mode",
                             "decode_instance",
                             "set_max_fps",
                             "set_buffering",
                             "set_backup_name",
                             "show",
                             "show_ex",
                             "audio",
                             "audio_ex",
                             "set_skipp",
                             "multi_view",
                             "ptz",
                             "alarm",
                             "reboot_dvr",
                             "panic_record",
                             "check_sd_info",
                             "check_health",
                             "check_color",
                             "check_alarm_name",
                             "get_setup_type",
                             "apply_color",
                             "set_color",
                             "send_sound",
                             "start_backup",
                             "stop_backup",
                             "download_backup_player",
                             "get_color",
                             "get_alarm_name",
                             "get_alarm_status",
                             "get_backup_info",
                             "audio_link"})
        EXPECT_EQ(1u, names.count(std::string("pelvar_live_") + live)) << live;
    // Names of the backup group are checked the same way, with the pelvar_backup_ prefix.
    for (const char* backup :
         {"new",         "delete",   "connect",  "disconnect", "start",
          "busy",        "stop",     "esti",     "set_name",   "set_player",
          "get_name",    "num_date", "get_time", "get_id",     "size",
          "set_from",    "set_to",   "set_cam",  "get_range",  "get_download_time",
          "get_avi_info"})
        EXPECT_EQ(1u, names.count(std::string("pelvar_backup_") + backup)) << backup;
}

TEST(PelvarExports, LibraryNeedsNothingOfTheProgram)
{
    // objdump -p prints the dynamic section, whose NEEDED lines name the shared libraries the
    // loader must find.
    const std::string needed =
        run(std::string("objdump -p '") + PELVAR_LIBRARY + "' | grep NEEDED");
    ASSERT_FALSE(needed.empty());
    // A NEEDED line containing any of these substrings fails the test.
    for (const char* foreign : {"Qt", "boost", "zux2", "avcodec", "sqlite"})
        EXPECT_EQ(std::string::npos, needed.find(foreign)) << needed;
}

} // namespace
