// Minimal ELF32 big-endian reader: the executable's one PT_LOAD segment and .symtab.
#include "elf.hpp"

#include <algorithm>

#include "addresses.hpp"
#include "whole_file.hpp"

namespace brevlon::board {
namespace {

constexpr std::uint16_t ET_EXEC = 2;
constexpr std::uint16_t EM_MIPS = 8;
constexpr std::uint32_t PT_LOAD = 1;
constexpr std::uint32_t SHT_SYMTAB = 2;
constexpr std::size_t EHDR_SIZE = 52, PHDR_SIZE = 32, SHDR_SIZE = 40, SYM_SIZE = 16;

struct Reader {
    // A view, not a copy: the buffer behind it must outlive the Reader.
    std::span<const std::uint8_t> bytes;

    // Compares count with the room left after offset instead of adding the two, so huge header
    // values cannot wrap past the test. In a 100-byte file, offset 98 with count 4 throws because
    // only 2 bytes remain, while offset 100 with count 0 passes.
    void need(std::size_t offset, std::size_t count, const char* what) const {
        if (offset > bytes.size() || count > bytes.size() - offset)
            throw LoadError(std::string("ELF file truncated: ") + what + " lies past the end of the file");
    }
    std::uint16_t u16(std::size_t at) const {
        need(at, 2, "field");
        return std::uint16_t(bytes[at] << 8 | bytes[at + 1]);
    }
    std::uint32_t u32(std::size_t at) const {
        need(at, 4, "field");
        // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more never
        // lands in a sign bit. Bytes 80 06 00 00 give 0x80060000.
        return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
               std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    }
};

// Checks the identification bytes common to every file we read.
void check_ident(const Reader& r) {
    // The size test comes first and stops the || chain, so the plain indexing here and in the
    // class and data tests below stays inside the header.
    if (r.bytes.size() < EHDR_SIZE || r.bytes[0] != 0x7f || r.bytes[1] != 'E' || r.bytes[2] != 'L' ||
        r.bytes[3] != 'F')
        throw LoadError("not an ELF file (bad magic or shorter than an ELF header)");
    if (r.bytes[4] != 1) throw LoadError("not a 32-bit ELF file (class " + std::to_string(r.bytes[4]) + ")");
    if (r.bytes[5] != 2)
        throw LoadError("not a big-endian ELF file (data " + std::to_string(r.bytes[5]) + ")");
    // Has to follow the byte-order test, since u16 assumes big-endian: a little-endian MIPS file
    // would show up here as machine 2048 instead of 8.
    if (r.u16(18) != EM_MIPS)
        throw LoadError("not a MIPS ELF file (machine " + std::to_string(r.u16(18)) + ")");
}

// Walks the section headers and merges the names of every symbol table into one map. A file
// without section headers gives an empty map, not an error; a malformed table throws.
std::map<std::string, std::uint32_t> symbols_of(const Reader& r) {
    std::map<std::string, std::uint32_t> symbols;
    const std::uint32_t shoff = r.u32(32);
    const std::uint16_t shentsize = r.u16(46), shnum = r.u16(48);
    if (shoff == 0 || shnum == 0) return symbols;
    if (shentsize != SHDR_SIZE)
        throw LoadError("unexpected section header size " + std::to_string(shentsize));
    // Covers the whole table once, so later header offsets are in range for any section index
    // below shnum.
    r.need(shoff, std::size_t(shnum) * SHDR_SIZE, "section header table");
    for (unsigned i = 0; i < shnum; ++i) {
        const std::size_t sh = shoff + i * SHDR_SIZE;
        if (r.u32(sh + 4) != SHT_SYMTAB) continue;
        const std::uint32_t offset = r.u32(sh + 16), size = r.u32(sh + 20), link = r.u32(sh + 24);
        // link is the index of the section holding the names. Keeping it below shnum puts that
        // header inside the table checked above.
        if (link >= shnum) throw LoadError(".symtab links to a missing string table");
        const std::size_t strsh = shoff + link * SHDR_SIZE;
        const std::uint32_t stroff = r.u32(strsh + 16), strsize = r.u32(strsh + 20);
        // Both ranges are checked before the loop because the name bytes are then indexed
        // directly, without going through need().
        r.need(offset, size, ".symtab");
        r.need(stroff, strsize, ".strtab");
        // Only whole 16-byte entries are read: a size of 40 gives entries at 0 and 16 and ignores
        // the last 8 bytes.
        for (std::size_t s = offset; s + SYM_SIZE <= std::size_t(offset) + size; s += SYM_SIZE) {
            const std::uint32_t name = r.u32(s);
            // Offset 0 means an unnamed symbol. An offset beyond the string table is skipped as
            // well and does not fail the file.
            if (name == 0 || name >= strsize) continue;
            std::string text;
            // Ends at the NUL or at the end of the string table, so an unterminated last name
            // cannot run into the bytes that follow.
            for (std::size_t c = stroff + name; c < std::size_t(stroff) + strsize && r.bytes[c]; ++c)
                text.push_back(char(r.bytes[c]));
            // The high four bits hold the binding, where 0 is local. Weak symbols therefore count
            // as global here: 0x12 and 0x22 both pass, 0x02 does not.
            const bool global = (r.bytes[s + 12] >> 4) != 0;
            // A global definition wins over a local of the same name; otherwise the first one stays.
            if (global || !symbols.contains(text)) symbols[text] = r.u32(s + 4);
        }
    }
    return symbols;
}

}  // namespace

std::vector<std::uint8_t> read_file(const std::string& path) { return read_whole_file<LoadError>(path); }

// Validates from the outside in: identification, type, program headers, segment, then symbols. A
// malformed symbol table fails the whole load, whereas an absent one just leaves symbols empty.
ElfFile read_elf(std::span<const std::uint8_t> bytes) {
    const Reader r{bytes};
    check_ident(r);
    if (r.u16(16) != ET_EXEC)
        throw LoadError("not an executable ELF file (type " + std::to_string(r.u16(16)) + ")");

    const std::uint32_t phoff = r.u32(28);
    const std::uint16_t phentsize = r.u16(42), phnum = r.u16(44);
    if (phnum == 0) throw LoadError("ELF file has no program headers");
    if (phentsize != PHDR_SIZE)
        throw LoadError("unexpected program header size " + std::to_string(phentsize));
    r.need(phoff, std::size_t(phnum) * PHDR_SIZE, "program header table");

    ElfFile elf;
    elf.entry = r.u32(24);
    unsigned loads = 0;
    for (unsigned i = 0; i < phnum; ++i) {
        const std::size_t ph = phoff + i * PHDR_SIZE;
        if (r.u32(ph) != PT_LOAD) continue;
        // Further loadable segments are counted but not read, so the error after the loop can give
        // the full number.
        if (++loads > 1) continue;
        const std::uint32_t offset = r.u32(ph + 4), filesz = r.u32(ph + 16), memsz = r.u32(ph + 20);
        // Without this bound the copy below would write past the end of segment, which is only
        // memsz bytes long.
        if (filesz > memsz) throw LoadError("PT_LOAD segment has a file size larger than its memory size");
        // Checked before the segment is allocated: a bad header must not cost gigabytes.
        if (memsz > RAM_SIZE_MAX)
            throw LoadError("PT_LOAD segment of " + std::to_string(memsz) +
                            " bytes is larger than the RAM of any board (" + std::to_string(RAM_SIZE_MAX >> 20) +
                            " MiB)");
        r.need(offset, filesz, "PT_LOAD segment");
        elf.vaddr = r.u32(ph + 8);
        elf.flags = r.u32(ph + 24);
        // Zeroing all of memsz first supplies the part the file does not store: with filesz 0x100
        // and memsz 0x180, the last 0x80 bytes stay 0.
        elf.segment.assign(memsz, 0);
        std::copy_n(bytes.begin() + offset, filesz, elf.segment.begin());
    }
    // Also catches a file with no loadable segment, where entry is set but vaddr and segment still
    // have their defaults.
    if (loads != 1)
        throw LoadError("ELF file has " + std::to_string(loads) +
                        " PT_LOAD segments; exactly one is required");
    elf.symbols = symbols_of(r);
    return elf;
}

ElfFile read_elf_file(const std::string& path) {
    // Read outside the try, so only parsing errors get the path put in front of them here.
    const auto bytes = read_file(path);
    try {
        return read_elf(bytes);
    } catch (const LoadError& e) {
        throw LoadError(path + ": " + e.what());
    }
}

// Leaves out the type and program header tests of read_elf, so files that are not executables, or
// that have several loadable segments, still yield their symbols.
std::map<std::string, std::uint32_t> read_symbols_file(const std::string& path) {
    const auto bytes = read_file(path);
    const Reader r{bytes};
    try {
        check_ident(r);
        return symbols_of(r);
    } catch (const LoadError& e) {
        throw LoadError(path + ": " + e.what());
    }
}

}  // namespace brevlon::board
