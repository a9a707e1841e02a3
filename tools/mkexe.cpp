// mkexe: writes MEMGAUGE.EXE from the linked 32-bit image (an i386 ELF file
// linked at 0 with --emit-relocs) and the 16-bit loader (a flat binary).
//
//   mkexe --loader-area LOADER.BIN OUT.LD   writes the bytes the loader needs
//                                           in memory as the link's LOADER_AREA
//   mkexe IMAGE.ELF LOADER.BIN OUT.EXE
//
// The MZ load module is the image's text and data, the loader at the
// image's __loader_start, then the relocation list: one 16-bit delta per
// R_386_32 site, 0xFFFF meaning "advance 0xFFFF without patching". The
// image's BSS, the program's stack and the real-mode stack are reserved
// through the header's minimum allocation; the loader zeroes the BSS.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRealModeStack = 6144;  // the loader's and the host's real-mode stack
constexpr size_t kMzHeaderSize = 32;

struct Elf32Header {
    unsigned char ident[16];
    uint16_t type, machine;
    uint32_t version, entry, phoff, shoff, flags;
    uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
struct Elf32Section {
    uint32_t name, type, flags, addr, offset, size, link, info, addralign, entsize;
};
struct Elf32Symbol {
    uint32_t name, value, size;
    unsigned char info, other;
    uint16_t shndx;
};
struct Elf32Rel {
    uint32_t offset, info;
};

enum : uint32_t {
    SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_REL = 9, SHT_NOBITS = 8, SHT_RELA = 4,
    SHF_ALLOC = 2, R_386_NONE = 0, R_386_32 = 1, R_386_PC32 = 2,
};

// Offsets in the loader's header (loader.asm).
enum : size_t {
    kMagic = 4, kImageParas = 8, kAllocParas = 10, kRelocWords = 12, kEntry = 16,
    kBssStart = 20, kBssEnd = 24, kStackTop = 28, kLoaderFile = 32, kLoaderMem = 36,
    kLoaderHeaderEnd = 40,
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "mkexe: %s\n", message.c_str());
    std::exit(1);
}

std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

uint32_t get32(const std::vector<unsigned char>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}
void put16(std::vector<unsigned char>& b, size_t at, uint32_t v) {
    if (v > 0xFFFF) fail("value does not fit in 16 bits");
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
}
void put32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = (v >> (8 * k)) & 0xFF;
}

template <typename T>
T read_struct(const std::vector<unsigned char>& b, size_t at) {
    if (at + sizeof(T) > b.size()) fail("truncated ELF file");
    T value;
    std::memcpy(&value, b.data() + at, sizeof(T));
    return value;
}

void check_loader(const std::vector<unsigned char>& loader) {
    if (loader.size() < kLoaderHeaderEnd || std::memcmp(&loader[kMagic], "MGLD", 4) != 0)
        fail("the loader has no MGLD header");
    if (get32(loader, kLoaderFile) != loader.size()) fail("the loader's size disagrees with its header");
    if (loader.size() % 16 != 0) fail("the loader's size is not a multiple of 16");
}

uint32_t align16(uint32_t v) { return (v + 15) & ~15u; }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--loader-area") {
        std::vector<unsigned char> loader = read_file(argv[2]);
        check_loader(loader);
        std::ofstream out(argv[3]);
        out << "LOADER_AREA = " << align16(get32(loader, kLoaderMem)) << ";\n";
        if (!out) fail(std::string("cannot write ") + argv[3]);
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: mkexe IMAGE.ELF LOADER.BIN OUT.EXE | --loader-area LOADER.BIN OUT.LD\n");
        return 2;
    }
    std::vector<unsigned char> elf = read_file(argv[1]);
    std::vector<unsigned char> loader = read_file(argv[2]);
    check_loader(loader);

    Elf32Header header = read_struct<Elf32Header>(elf, 0);
    if (std::memcmp(header.ident, "\x7f" "ELF", 4) != 0 || header.ident[4] != 1 || header.machine != 3)
        fail("not an i386 ELF file");
    std::vector<Elf32Section> sections;
    for (unsigned k = 0; k < header.shnum; ++k)
        sections.push_back(read_struct<Elf32Section>(elf, header.shoff + k * header.shentsize));

    // symbols
    std::map<std::string, uint32_t> symbols;
    for (const Elf32Section& s : sections) {
        if (s.type != SHT_SYMTAB) continue;
        const Elf32Section& strings = sections.at(s.link);
        for (uint32_t at = 0; at + sizeof(Elf32Symbol) <= s.size; at += sizeof(Elf32Symbol)) {
            Elf32Symbol sym = read_struct<Elf32Symbol>(elf, s.offset + at);
            const char* name = reinterpret_cast<const char*>(&elf[strings.offset + sym.name]);
            if (*name) symbols[name] = sym.value;
        }
    }
    auto symbol = [&](const char* name) {
        auto it = symbols.find(name);
        if (it == symbols.end()) fail(std::string("symbol ") + name + " missing");
        return it->second;
    };
    const uint32_t loader_start = symbol("__loader_start");
    const uint32_t bss_start = symbol("__bss_start");
    const uint32_t bss_end = symbol("__bss_end");
    const uint32_t stack_top = symbol("__stack_top");
    const uint32_t image_end = symbol("__image_end");
    const uint32_t entry = symbol("dos_start32");
    if (loader_start % 16 != 0) fail("__loader_start is not paragraph-aligned");
    if (bss_start < loader_start + get32(loader, kLoaderMem)) fail("LOADER_AREA is smaller than the loader");

    // the image's bytes and its relocation sites
    std::vector<unsigned char> image(loader_start, 0);
    std::vector<uint32_t> sites;
    for (const Elf32Section& s : sections) {
        if ((s.flags & SHF_ALLOC) && s.type == SHT_PROGBITS && s.size > 0) {
            if (s.addr + s.size > loader_start) fail("loaded section beyond __loader_start");
            std::copy(elf.begin() + s.offset, elf.begin() + s.offset + s.size, image.begin() + s.addr);
        }
        if (s.type == SHT_RELA) fail("RELA relocations are not expected on i386");
    }
    for (const Elf32Section& s : sections) {
        if (s.type != SHT_REL) continue;
        const Elf32Section& target = sections.at(s.info);
        if (!(target.flags & SHF_ALLOC)) continue;  // debugging information
        for (uint32_t at = 0; at + sizeof(Elf32Rel) <= s.size; at += sizeof(Elf32Rel)) {
            Elf32Rel rel = read_struct<Elf32Rel>(elf, s.offset + at);
            uint32_t type = rel.info & 0xFF;
            if (type == R_386_32) {
                if (target.type != SHT_PROGBITS || rel.offset + 4 > loader_start)
                    fail("absolute relocation outside the loaded image");
                sites.push_back(rel.offset);
            } else if (type != R_386_PC32 && type != R_386_NONE) {
                fail("unexpected relocation type " + std::to_string(type));
            }
        }
    }
    std::sort(sites.begin(), sites.end());
    sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
    std::vector<uint16_t> deltas;
    uint32_t position = 0;
    for (uint32_t site : sites) {
        uint32_t delta = site - position;
        while (delta >= 0xFFFF) {
            deltas.push_back(0xFFFF);
            delta -= 0xFFFF;
        }
        deltas.push_back((uint16_t)delta);
        position = site;
    }
    if (loader.size() + 2 * deltas.size() > 0xFFFF) fail("relocation list too long");

    // memory from the image's start: load module, BSS, stack, real-mode stack
    const uint32_t load_size = loader_start + loader.size() + 2 * deltas.size();
    const uint32_t rm_stack_base = align16(std::max(load_size, image_end));
    const uint32_t alloc_end = rm_stack_base + kRealModeStack;
    const uint32_t load_paras = (load_size + 15) / 16;
    const uint32_t min_alloc = alloc_end / 16 - load_paras;
    if (alloc_end > 0x9F000) fail("the program does not fit in conventional memory");

    put16(loader, kImageParas, loader_start / 16);
    put16(loader, kAllocParas, alloc_end / 16);
    put32(loader, kRelocWords, deltas.size());
    put32(loader, kEntry, entry);
    put32(loader, kBssStart, bss_start);
    put32(loader, kBssEnd, bss_end);
    put32(loader, kStackTop, stack_top);

    std::vector<unsigned char> exe(kMzHeaderSize, 0);
    exe.insert(exe.end(), image.begin(), image.end());
    exe.insert(exe.end(), loader.begin(), loader.end());
    for (uint16_t d : deltas) {
        exe.push_back(d & 0xFF);
        exe.push_back(d >> 8);
    }
    const uint32_t file_size = exe.size();
    exe[0] = 'M';
    exe[1] = 'Z';
    put16(exe, 2, file_size % 512);                 // bytes in the last page
    put16(exe, 4, (file_size + 511) / 512);         // pages
    put16(exe, 6, 0);                               // no MZ relocations
    put16(exe, 8, kMzHeaderSize / 16);              // header paragraphs
    put16(exe, 10, min_alloc);
    put16(exe, 12, 0xFFFF);                         // the loader shrinks the block itself
    put16(exe, 14, rm_stack_base / 16);             // SS, relative to the load module
    put16(exe, 16, kRealModeStack);                 // SP
    put16(exe, 18, 0);                              // checksum
    put16(exe, 20, 0);                              // IP: the loader's first byte
    put16(exe, 22, loader_start / 16);              // CS
    put16(exe, 24, 0x1C);                           // relocation table offset
    put16(exe, 26, 0);                              // overlay

    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(exe.data()), exe.size());
    if (!out) fail(std::string("cannot write ") + argv[3]);
    std::printf("mkexe: %s: %u bytes; image %u, loader %zu, %zu relocations; "
                "needs %u bytes of conventional memory with its PSP\n",
                argv[3], file_size, loader_start, loader.size(), sites.size(), alloc_end + 256);
    return 0;
}
