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
// header's minimum allocation covers only the loader's own BSS, where DOS
// starts it on its start stack; the loader then grows the block to cover the
// image's BSS, the program's stack and the real-mode stack (or says how much
// memory is missing), and zeroes the BSS.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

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
    kHeapStart = 40, kHeapEnd = 44, kRmStackParas = 48, kStartStackLow = 50, kStartStackTop = 52,
    kLoaderHeaderEnd = 54,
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

uint32_t get16(const std::vector<unsigned char>& b, size_t at) {
    return b[at] | b[at + 1] << 8;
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

// The linked image: its bytes, section headers, symbol values and sizes.
struct Elf {
    std::vector<unsigned char> bytes;
    std::vector<Elf32Section> sections;
    std::map<std::string, uint32_t> symbols;
    std::map<std::string, uint32_t> sizes;
};

Elf read_elf(const std::string& path) {
    Elf elf;
    elf.bytes = read_file(path);
    Elf32Header header = read_struct<Elf32Header>(elf.bytes, 0);
    if (std::memcmp(header.ident, "\x7f" "ELF", 4) != 0 || header.ident[4] != 1 || header.machine != 3)
        fail("not an i386 ELF file");
    for (unsigned index = 0; index < header.shnum; ++index)
        elf.sections.push_back(read_struct<Elf32Section>(elf.bytes, header.shoff + index * header.shentsize));
    for (const Elf32Section& table : elf.sections) {
        if (table.type != SHT_SYMTAB) continue;
        const Elf32Section& strings = elf.sections.at(table.link);
        for (uint32_t at = 0; at + sizeof(Elf32Symbol) <= table.size; at += sizeof(Elf32Symbol)) {
            Elf32Symbol sym = read_struct<Elf32Symbol>(elf.bytes, table.offset + at);
            const char* name = reinterpret_cast<const char*>(&elf.bytes[strings.offset + sym.name]);
            if (*name) {
                elf.symbols[name] = sym.value;
                elf.sizes[name] = sym.size;
            }
        }
    }
    return elf;
}

uint32_t symbol(const Elf& elf, const char* name) {
    auto it = elf.symbols.find(name);
    if (it == elf.symbols.end()) fail(std::string("symbol ") + name + " missing");
    return it->second;
}

// The image's text and data from address 0 up to the loader.
std::vector<unsigned char> image_bytes(const Elf& elf, uint32_t loader_start) {
    std::vector<unsigned char> image(loader_start, 0);
    for (const Elf32Section& section : elf.sections) {
        if ((section.flags & SHF_ALLOC) && section.type == SHT_PROGBITS && section.size > 0) {
            if (section.addr + section.size > loader_start) fail("loaded section beyond __loader_start");
            auto from = elf.bytes.begin() + section.offset;
            std::copy(from, from + section.size, image.begin() + section.addr);
        }
        if (section.type == SHT_RELA) fail("RELA relocations are not expected on i386");
    }
    return image;
}

// The addresses the loader patches (every R_386_32 site in the loaded
// sections), sorted, each once.
std::vector<uint32_t> relocation_sites(const Elf& elf, uint32_t loader_start) {
    std::vector<uint32_t> sites;
    for (const Elf32Section& section : elf.sections) {
        if (section.type != SHT_REL) continue;
        const Elf32Section& target = elf.sections.at(section.info);
        if (!(target.flags & SHF_ALLOC)) continue;  // debugging information
        for (uint32_t at = 0; at + sizeof(Elf32Rel) <= section.size; at += sizeof(Elf32Rel)) {
            Elf32Rel rel = read_struct<Elf32Rel>(elf.bytes, section.offset + at);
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
    return sites;
}

// The relocation list: the distance from one site to the next, with 0xFFFF
// standing for "advance 0xFFFF without patching".
std::vector<uint16_t> relocation_deltas(const std::vector<uint32_t>& sites) {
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
    return deltas;
}

// Memory from the image's start: load module, BSS, stack, real-mode stack.
struct Layout {
    uint32_t loader_start;   // the loader's offset, a paragraph boundary
    uint32_t rm_stack_base;  // the real-mode stack, above everything else
    uint32_t alloc_end;      // the end of the memory the program needs
    uint32_t start_end;      // the end of what DOS must give: the loader's BSS
    uint32_t start_sp;       // the start stack's top, from the loader's segment
    uint32_t min_alloc;      // paragraphs DOS must give beyond the load module
};

Layout memory_layout(const Elf& elf, const std::vector<unsigned char>& loader, uint32_t loader_start,
                     size_t delta_count) {
    Layout layout;
    layout.loader_start = loader_start;
    const uint32_t load_size = loader_start + loader.size() + 2 * delta_count;
    layout.rm_stack_base = align16(std::max(load_size, symbol(elf, "__image_end")));
    layout.alloc_end = layout.rm_stack_base + kRealModeStack;
    if (layout.alloc_end > 0x9F000) fail("the program does not fit in conventional memory");
    // The start stack lies in the loader's BSS, above the relocation list,
    // which the loader reads only later.
    const uint32_t stack_low = get16(loader, kStartStackLow), stack_top = get16(loader, kStartStackTop);
    if (stack_top % 2 != 0 || stack_low >= stack_top || stack_top > get32(loader, kLoaderMem))
        fail("the loader's start stack lies outside its BSS");
    if (loader.size() + 2 * delta_count > stack_low) fail("the relocation list reaches the loader's start stack");
    layout.start_sp = stack_top;
    layout.start_end = loader_start + align16(get32(loader, kLoaderMem));
    const uint32_t load_paras = (load_size + 15) / 16;
    layout.min_alloc = layout.start_end / 16 > load_paras ? layout.start_end / 16 - load_paras : 0;
    return layout;
}

// What the loader reads from its own header to place and start the image.
void fill_loader_header(std::vector<unsigned char>& loader, const Elf& elf, const Layout& layout,
                        size_t delta_count) {
    put16(loader, kImageParas, layout.loader_start / 16);
    put16(loader, kAllocParas, layout.alloc_end / 16);
    put32(loader, kRelocWords, delta_count);
    put32(loader, kEntry, symbol(elf, "dos_start32"));
    put32(loader, kBssStart, symbol(elf, "__bss_start"));
    put32(loader, kBssEnd, symbol(elf, "__bss_end"));
    put32(loader, kStackTop, symbol(elf, "__stack_top"));
    put16(loader, kRmStackParas, layout.rm_stack_base / 16);
    // The heap's arena, which the loader may lend to its page tables (0 and
    // 0 in a program that links no heap).
    auto heap = elf.symbols.find("mg_heap_arena");
    if (heap != elf.symbols.end()) {
        put32(loader, kHeapStart, heap->second);
        put32(loader, kHeapEnd, heap->second + elf.sizes.at("mg_heap_arena"));
    }
}

// The MZ header for a file of `file_size` bytes whose entry is the loader.
void fill_mz_header(std::vector<unsigned char>& exe, uint32_t file_size, const Layout& layout) {
    exe[0] = 'M';
    exe[1] = 'Z';
    put16(exe, 2, file_size % 512);                 // bytes in the last page
    put16(exe, 4, (file_size + 511) / 512);         // pages
    put16(exe, 6, 0);                               // no MZ relocations
    put16(exe, 8, kMzHeaderSize / 16);              // header paragraphs
    put16(exe, 10, layout.min_alloc);
    put16(exe, 12, 0xFFFF);                         // the loader sizes the block itself
    put16(exe, 14, layout.loader_start / 16);       // SS, relative to the load module: the loader's
    put16(exe, 16, layout.start_sp);                // SP: its start stack
    put16(exe, 18, 0);                              // checksum
    put16(exe, 20, 0);                              // IP: the loader's first byte
    put16(exe, 22, layout.loader_start / 16);       // CS
    put16(exe, 24, 0x1C);                           // relocation table offset
    put16(exe, 26, 0);                              // overlay
}

// Written beside PATH under a name of this process's own and renamed over
// it: whoever reads PATH meanwhile (a run copying the EXE while another
// builds) finds the old file or the new one, whole, never a part.
void write_file(const std::string& path, const std::string& bytes) {
    const std::string tmp = path + "." + std::to_string(getpid()) + ".tmp";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), bytes.size());
    out.close();
    if (!out) {
        std::remove(tmp.c_str());
        fail("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        fail("cannot rename " + tmp + " to " + path);
    }
}

// mkexe --loader-area: the link's LOADER_AREA, the loader's size in memory.
int write_loader_area(const std::string& loader_path, const std::string& out_path) {
    std::vector<unsigned char> loader = read_file(loader_path);
    check_loader(loader);
    write_file(out_path, "LOADER_AREA = " + std::to_string(align16(get32(loader, kLoaderMem))) + ";\n");
    return 0;
}

int write_exe(const std::string& elf_path, const std::string& loader_path, const std::string& exe_path) {
    Elf elf = read_elf(elf_path);
    std::vector<unsigned char> loader = read_file(loader_path);
    check_loader(loader);
    const uint32_t loader_start = symbol(elf, "__loader_start");
    if (loader_start % 16 != 0) fail("__loader_start is not paragraph-aligned");
    if (symbol(elf, "__bss_start") < loader_start + get32(loader, kLoaderMem))
        fail("LOADER_AREA is smaller than the loader");

    std::vector<unsigned char> image = image_bytes(elf, loader_start);
    std::vector<uint32_t> sites = relocation_sites(elf, loader_start);
    std::vector<uint16_t> deltas = relocation_deltas(sites);
    if (loader.size() + 2 * deltas.size() > 0xFFFF) fail("relocation list too long");
    Layout layout = memory_layout(elf, loader, loader_start, deltas.size());
    fill_loader_header(loader, elf, layout, deltas.size());

    std::vector<unsigned char> exe(kMzHeaderSize, 0);
    exe.insert(exe.end(), image.begin(), image.end());
    exe.insert(exe.end(), loader.begin(), loader.end());
    for (uint16_t delta : deltas) {
        exe.push_back(delta & 0xFF);
        exe.push_back(delta >> 8);
    }
    const uint32_t file_size = exe.size();
    fill_mz_header(exe, file_size, layout);
    write_file(exe_path, std::string(exe.begin(), exe.end()));
    std::printf("mkexe: %s: %u bytes; image %u, loader %zu, %zu relocations; "
                "needs %u bytes of conventional memory with its PSP (DOS loads it in %u)\n",
                exe_path.c_str(), file_size, loader_start, loader.size(), sites.size(),
                layout.alloc_end + 256, layout.start_end + 256);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--loader-area") return write_loader_area(argv[2], argv[3]);
    if (argc != 4) {
        std::fprintf(stderr, "usage: mkexe IMAGE.ELF LOADER.BIN OUT.EXE | --loader-area LOADER.BIN OUT.LD\n");
        return 2;
    }
    return write_exe(argv[1], argv[2], argv[3]);
}
