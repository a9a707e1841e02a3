// The simulated PC's configuration from MEMGAUGE_SIM_* environment variables.
#include "platform/sim/sim_internal.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace sim {
namespace {

// Accepts the text only if all of it is one number no larger than max, and writes *out only on
// success. Base 0 leaves the choice to strtoul: "0x10" is 16, "010" is 8 and "10" is 10.
bool parse_number(const std::string& text, int base, unsigned long max, unsigned long* out) {
    if (text.empty()) return false;
    const char* s = text.c_str();
    if (base == 16 && (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)) s += 2;
    if (!*s) return false;
    char* end = nullptr;
    // strtoul leaves errno alone on success, so a stale value from an earlier call would look like
    // an overflow here.
    errno = 0;
    unsigned long value = strtoul(s, &end, base);
    // *end catches trailing characters, as in "12k". strtoul would itself skip a leading space and
    // negate after a minus sign, wrapping around, so those first characters are refused
    // explicitly.
    if (errno || *end || value > max || *s == '-' || *s == '+' || *s == ' ') return false;
    *out = value;
    return true;
}

// Runs of separators produce no empty parts: "1e, 9e" split at ", " gives "1e" and "9e", and an
// empty text gives no parts.
std::vector<std::string> split(const std::string& text, const char* separators) {
    std::vector<std::string> parts;
    std::string current;
    bool any = false;
    for (char c : text) {
        if (strchr(separators, c)) {
            if (any) parts.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) parts.push_back(current);
    return parts;
}

// All or nothing: the parts collect in a local list, so a malformed one leaves *out as it was. An
// empty text succeeds with an empty list.
bool parse_hex_list16(const std::string& text, std::vector<uint16_t>* out) {
    std::vector<uint16_t> list;
    for (const std::string& part : split(text, ", ")) {
        unsigned long v;
        if (!parse_number(part, 16, 0xFFFF, &v)) return false;
        list.push_back(uint16_t(v));
    }
    *out = list;
    return true;
}

}  // namespace

// An unset variable leaves its field as the caller filled it. The first malformed value ends the
// reading with false, but fields set from variables before it keep their new values, so the config
// is not rolled back. error may be null.
bool config_from_env(Config* config, std::string* error) {
    // Returns false in every case, so that a caller can report and leave in one statement.
    auto fail = [&](const char* name, const char* value, const char* expected) {
        if (error) *error = std::string(name) + ": malformed value \"" + value + "\" (expected " + expected + ")";
        return false;
    };
    const char* v;
    if ((v = getenv("MEMGAUGE_SIM_VBE"))) {
        std::string s = v;
        if (s == "none") config->vbe = Vbe::none;
        else if (s == "1.2") config->vbe = Vbe::v12;
        else if (s == "2.0") config->vbe = Vbe::v20;
        else return fail("MEMGAUGE_SIM_VBE", v, "none, 1.2 or 2.0");
    }
    // Setting the variable to an empty text differs from leaving it unset: it replaces the list
    // with an empty one.
    if ((v = getenv("MEMGAUGE_SIM_VBE_MODES")))
        if (!parse_hex_list16(v, &config->vbe_modes))
            return fail("MEMGAUGE_SIM_VBE_MODES", v, "a comma-separated list of hex mode numbers");
    if ((v = getenv("MEMGAUGE_SIM_VBE_INFO_FAIL")))
        if (!parse_hex_list16(v, &config->vbe_info_fail))
            return fail("MEMGAUGE_SIM_VBE_INFO_FAIL", v, "a comma-separated list of hex mode numbers");
    if ((v = getenv("MEMGAUGE_SIM_VBE_GRANULARITY"))) {
        unsigned long n;
        if (!parse_number(v, 10, 0xFFFF, &n)) return fail("MEMGAUGE_SIM_VBE_GRANULARITY", v, "KB, 0 to 65535");
        config->granularity_kb = uint16_t(n);
    }
    if ((v = getenv("MEMGAUGE_SIM_VBE_MEMORY"))) {
        unsigned long n;
        if (!parse_number(v, 10, 0xFFFF, &n)) return fail("MEMGAUGE_SIM_VBE_MEMORY", v, "64 KB units, 0 to 65535");
        config->vbe_memory_units = uint16_t(n);
    }
    if ((v = getenv("MEMGAUGE_SIM_VBE_WINDOWS"))) {
        std::vector<std::string> parts = split(v, ",");
        unsigned long a, b;
        // The size test comes first because it guards parts[0] and parts[1]. Only the comma
        // separates here, so "7, 0" is refused for the space that starts its second part. Base 0
        // also admits "0x07,0".
        if (parts.size() != 2 || !parse_number(parts[0], 0, 0xFF, &a) || !parse_number(parts[1], 0, 0xFF, &b))
            return fail("MEMGAUGE_SIM_VBE_WINDOWS", v, "window A and B attributes, e.g. 7,0");
        config->window_a_attributes = uint8_t(a);
        config->window_b_attributes = uint8_t(b);
    }
    if ((v = getenv("MEMGAUGE_SIM_TRACE"))) config->trace_file = v;
    if ((v = getenv("MEMGAUGE_SIM_CLOCK"))) {
        std::string s = v;
        if (s == "virtual") config->clock = Clock::virtual_time;
        else if (s == "real") config->clock = Clock::real_time;
        else return fail("MEMGAUGE_SIM_CLOCK", v, "virtual or real");
    }
    if ((v = getenv("MEMGAUGE_SIM_ADAPTER"))) {
        static const struct {
            const char* name;
            Adapter adapter;
        } kAdapters[] = {{"vga", Adapter::vga}, {"mcga", Adapter::mcga}, {"ega", Adapter::ega},
                         {"cga", Adapter::cga}, {"mda", Adapter::mda}, {"hercules", Adapter::hercules},
                         {"pcjr", Adapter::pcjr}, {"tandy", Adapter::tandy}};
        bool known = false;
        for (const auto& a : kAdapters)
            if (strcmp(v, a.name) == 0) {
                config->adapter = a.adapter;
                known = true;
            }
        if (!known) return fail("MEMGAUGE_SIM_ADAPTER", v, "vga, mcga, ega, cga, mda, hercules, pcjr or tandy");
    }
    if ((v = getenv("MEMGAUGE_SIM_START_MODE"))) {
        std::string s = v;
        // Compared as text, not as a number, so "03" is refused.
        if (s == "3") config->start_mode = 0x03;
        else if (s == "7") config->start_mode = 0x07;
        else return fail("MEMGAUGE_SIM_START_MODE", v, "3 or 7");
    }
    if ((v = getenv("MEMGAUGE_SIM_RETRACE"))) {
        std::string s = v;
        if (s == "normal") config->retrace = Retrace::normal;
        else if (s == "none") config->retrace = Retrace::none;
        else return fail("MEMGAUGE_SIM_RETRACE", v, "normal or none");
    }
    if ((v = getenv("MEMGAUGE_SIM_KEYS"))) {
        // Collected apart from the config, so a malformed byte leaves config->keys unchanged. "1e
        // 9e" becomes 0x1E, 0x9E, in the order written.
        std::vector<uint8_t> keys;
        for (const std::string& part : split(v, ", ")) {
            unsigned long n;
            if (!parse_number(part, 16, 0xFF, &n)) return fail("MEMGAUGE_SIM_KEYS", v, "hex bytes, e.g. 1e 9e");
            keys.push_back(uint8_t(n));
        }
        config->keys = keys;
    }
    return true;
}

}  // namespace sim
