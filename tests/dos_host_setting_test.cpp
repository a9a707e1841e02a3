// MEMGAUGE_HOST as the DOS loader reads it (platform/dos/host/code16/
// host_setting.cpp, far_match.cpp), from a PSP and an environment in a
// simulated first megabyte: the cases DOS shells cannot set up (blanks at
// the end, the longest value, the 32 KB bound, an environment without end).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/dos/host/code16/ways.h"

uint8_t far_test_memory[0x110000];
bool far_test_beyond_segment;

namespace {

struct Refused {
    std::string text;
};

constexpr uint16_t kPsp = 0x1000;
constexpr uint16_t kEnv = 0x2000;

const Way kWays[] = {
    {"dpmi", 2, nullptr, nullptr, nullptr},
    {"raw", 0, nullptr, nullptr, nullptr},
    {"vcpi", 1, nullptr, nullptr, nullptr},
};

// The environment: the strings as given (each with its zero), then the
// empty one; PSP:2Ch = env.
void set_environment(const std::string& strings, uint16_t env = kEnv)
{
    std::memset(far_test_memory, 0, sizeof far_test_memory);
    far_test_memory[kPsp * 16 + 0x2C] = uint8_t(env);
    far_test_memory[kPsp * 16 + 0x2D] = uint8_t(env >> 8);
    std::memcpy(far_test_memory + env * 16, strings.data(), strings.size());
}

// The row's name, "auto" for none, or the refusal's text; "beyond the
// segment" where a read would have faulted.
std::string setting()
{
    far_test_beyond_segment = false;
    std::string answer;
    try {
        const Way* way = read_host_setting(kPsp, kWays, 3);
        answer = way ? way->name : "auto";
    } catch (const Refused& r) {
        answer = r.text;
    }
    return far_test_beyond_segment ? "beyond the segment" : answer;
}

const std::string kBad = "\r\nMEMGAUGE_HOST must be auto, raw, vcpi or dpmi\r\n";
const std::string z(1, '\0');

}  // namespace

void start_refusal(const char* text)
{
    throw Refused{text};
}

TEST(DosHostSetting, NamesAWayInAnyCaseOrAuto)
{
    struct Case {
        std::string strings;
        std::string want;
    } cases[] = {
        {"", "auto"},
        {"PATH=C:\\" + z, "auto"},
        {"MEMGAUGE_HOST=raw" + z, "raw"},
        {"COMSPEC=C:\\COMMAND.COM" + z + "MEMGAUGE_HOST=VcPi" + z, "vcpi"},
        {"MEMGAUGE_HOST=DPMI" + z + "PATH=C:\\" + z, "dpmi"},
        {"MEMGAUGE_HOST=dpmi   " + z, "dpmi"},
        {"MEMGAUGE_HOST=raw" + std::string(12, ' ') + z, "raw"},     // 15 characters
        {"MEMGAUGE_HOST=raw" + std::string(13, ' ') + z, kBad},      // 16
        {"MEMGAUGE_HOST=vcpivcpivcpivcpi" + z, kBad},
        {"MEMGAUGE_HOST=AUTO " + z, "auto"},
        {"MEMGAUGE_HOST=" + z, "auto"},
        {"MEMGAUGE_HOST=  " + z, "auto"},
        {"MEMGAUGE_HOST= raw" + z, kBad},
        {"MEMGAUGE_HOST=ra" + z, kBad},
        {"MEMGAUGE_HOST=raww" + z, kBad},
        {"MEMGAUGE_HOST=Turbo" + z, kBad},
        {"MEMGAUGE_HOSTS=raw" + z, "auto"},
        {"XMEMGAUGE_HOST=raw" + z, "auto"},
        {"A=1" + z + z + "MEMGAUGE_HOST=raw" + z, "auto"},  // after the environment's end
    };
    for (const Case& c : cases) {
        set_environment(c.strings);
        EXPECT_EQ(setting(), c.want) << '"' << c.strings << '"';
    }
}

TEST(DosHostSetting, NoEnvironmentIsAuto)
{
    set_environment("MEMGAUGE_HOST=raw" + z, 0);
    EXPECT_EQ(setting(), "auto");
}

// A variable that starts 0x7FF0 bytes or more into the block is not read:
// an environment holds at most 32 KB.
TEST(DosHostSetting, ReadsTheFirst32Kilobytes)
{
    for (unsigned start : {0x7FEFu, 0x7FF0u}) {
        std::string filler = "X=" + std::string(start - 3, 'a') + z;
        set_environment(filler + "MEMGAUGE_HOST=raw" + z);
        EXPECT_EQ(setting(), start < 0x7FF0 ? "raw" : "auto") << std::hex << start;
    }
}

// A wrong PSP:2Ch can name memory that holds no zero: the search still ends.
TEST(DosHostSetting, AnEnvironmentWithoutEndEndsTheSearch)
{
    set_environment("");
    std::memset(far_test_memory + kEnv * 16, 0xFF, 0x10000);
    EXPECT_EQ(setting(), "auto");
}
