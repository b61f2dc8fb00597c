// The ELF container of the configured image, read back byte by byte and compared with its layout:
// one segment at KERNEL_BASE holding the flat image, five sections, six symbols.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace {

using brevlon::testing::Bytes;
using brevlon::testing::configured_image;

// Puts the byte at the lowest offset on top, whatever the host's byte order: 80 06 00 00 gives
// 0x80060000. Widening before the shift matters, since 0x80 << 24 does not fit an int. at() throws
// past the end, so a truncated file fails the test.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b.at(at)) << 24 | std::uint32_t(b.at(at + 1)) << 16 |
           std::uint32_t(b.at(at + 2)) << 8 | b.at(at + 3);
}
std::uint32_t be16(const Bytes& b, std::size_t at) { return std::uint32_t(b.at(at)) << 8 | b.at(at + 1); }

struct Field {
    const char* name;
    std::size_t offset;
    int width;  // 1, 2 or 4 bytes
    std::uint32_t expected;
};

// EXPECT rather than ASSERT, so one run reports all the wrong fields of a record. A width other
// than 4 or 2 reads a single byte.
void expect_fields(const Bytes& file, std::size_t base, const std::vector<Field>& fields) {
    for (const auto& f : fields) {
        const std::uint32_t actual = f.width == 4   ? be32(file, base + f.offset)
                                     : f.width == 2 ? be16(file, base + f.offset)
                                                    : file.at(base + f.offset);
        EXPECT_EQ(actual, f.expected) << f.name << " at file offset 0x" << std::hex << base + f.offset;
    }
}

constexpr std::uint32_t KERNEL_BASE = 0x80060000;
constexpr std::uint32_t SEGMENT_OFFSET = 0x10000;
// The explicit length is needed: without it the string would end at the leading NUL. Names start
// at 1, 9, 17 and 27, the sh_name values expected below.
const std::string SHSTRTAB{"\0.symtab\0.strtab\0.shstrtab\0.text\0", 33};
// Names start at 1, 9, 33 and 58, the st_name values of the four named symbols.
const std::string STRTAB{
    "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end\0", 81};

// The members initialise in declaration order and each offset builds on the one before, so their
// order must stay.
class Container : public ::testing::Test {
protected:
    Bytes elf = brevlon::testing::read_bytes(configured_image().elf());
    const Bytes& flat = configured_image().flat;
    std::uint32_t size = static_cast<std::uint32_t>(flat.size());
    // Everything behind the image follows from its size.
    std::uint32_t symtab = SEGMENT_OFFSET + size;
    // Six symbols of 16 bytes.
    std::uint32_t strtab = symtab + 96;
    std::uint32_t shstrtab = strtab + 81;
    // Rounded up to a multiple of 4. With size 0x100, shstrtab is 0x101b1 and ends at 0x101d2, so
    // the headers start at 0x101d4 behind two padding bytes.
    std::uint32_t shdrs = (shstrtab + 33 + 3) & ~3u;
};

TEST_F(Container, FileHasExactlyTheLayoutsParts) {
    // An empty image would let the comparison of .text pass without checking a byte.
    ASSERT_GT(size, 0u);
    EXPECT_EQ(elf.size(), shdrs + 5 * 40);
    // The ELF header (52 bytes) and one program header (32) end at 84; from there to the segment
    // the file holds zeros.
    for (std::size_t i = 84; i < SEGMENT_OFFSET; ++i) ASSERT_EQ(elf.at(i), 0) << "padding byte " << i;
    for (std::size_t i = shstrtab + 33; i < shdrs; ++i) ASSERT_EQ(elf.at(i), 0) << "padding byte " << i;
    const Bytes text(elf.begin() + SEGMENT_OFFSET, elf.begin() + SEGMENT_OFFSET + size);
    EXPECT_TRUE(text == flat) << ".text differs from the flat image";
    EXPECT_EQ(std::string(elf.begin() + shstrtab, elf.begin() + shstrtab + 33), SHSTRTAB);
    EXPECT_EQ(std::string(elf.begin() + strtab, elf.begin() + strtab + 81), STRTAB);
}

TEST_F(Container, ElfHeader) {
    // Class 1 is 32-bit, data 2 is big-endian, followed by ELF version 1.
    const Bytes ident{0x7f, 'E', 'L', 'F', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(Bytes(elf.begin(), elf.begin() + 16) == ident);
    // Type 2 is an executable, machine 8 is MIPS. The program header follows directly at 52, and
    // shstrndx 4 picks the last of the five sections.
    expect_fields(elf, 0,
                  {{"type", 16, 2, 2},
                   {"machine", 18, 2, 8},
                   {"version", 20, 4, 1},
                   {"entry", 24, 4, KERNEL_BASE},
                   {"phoff", 28, 4, 52},
                   {"shoff", 32, 4, shdrs},
                   {"flags", 36, 4, 0},
                   {"ehsize", 40, 2, 52},
                   {"phentsize", 42, 2, 32},
                   {"phnum", 44, 2, 1},
                   {"shentsize", 46, 2, 40},
                   {"shnum", 48, 2, 5},
                   {"shstrndx", 50, 2, 4}});
}

TEST_F(Container, OneLoadableSegment) {
    // Flags 5 are read and execute. Equal file and memory sizes mean that a loader has no tail to
    // zero. Offset and address are both multiples of 0x10000, so they agree modulo p_align as ELF
    // requires.
    expect_fields(elf, 52,
                  {{"p_type", 0, 4, 1},
                   {"p_offset", 4, 4, SEGMENT_OFFSET},
                   {"p_vaddr", 8, 4, KERNEL_BASE},
                   {"p_paddr", 12, 4, KERNEL_BASE},
                   {"p_filesz", 16, 4, size},
                   {"p_memsz", 20, 4, size},
                   {"p_flags", 24, 4, 5},
                   {"p_align", 28, 4, 0x10000}});
}

TEST_F(Container, SectionHeaders) {
    struct Section {
        std::uint32_t name, type, flags, addr, offset, size, link, info, align, entsize;
    };
    // In order: the null section, .text, .symtab, .strtab, .shstrtab. Flags 6 are allocated and
    // executable. For .symtab, link 3 is the index of its string table and info 2 that of the
    // first global symbol, so it must change with the number of local rows in the Symbols test.
    const Section expected[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},          {27, 1, 6, KERNEL_BASE, SEGMENT_OFFSET, size, 0, 0, 1, 0},
        {1, 2, 0, 0, symtab, 96, 3, 2, 4, 16},   {9, 3, 0, 0, strtab, 81, 0, 0, 1, 0},
        {17, 3, 0, 0, shstrtab, 33, 0, 0, 1, 0},
    };
    for (int i = 0; i < 5; ++i) {
        const auto& s = expected[i];
        SCOPED_TRACE("section " + std::to_string(i));
        expect_fields(elf, shdrs + 40 * i,
                      {{"sh_name", 0, 4, s.name},
                       {"sh_type", 4, 4, s.type},
                       {"sh_flags", 8, 4, s.flags},
                       {"sh_addr", 12, 4, s.addr},
                       {"sh_offset", 16, 4, s.offset},
                       {"sh_size", 20, 4, s.size},
                       {"sh_link", 24, 4, s.link},
                       {"sh_info", 28, 4, s.info},
                       {"sh_addralign", 32, 4, s.align},
                       {"sh_entsize", 36, 4, s.entsize}});
    }
}

TEST_F(Container, Symbols) {
    // st_info holds the binding in the upper four bits and the type in the lower: 0x03 is local
    // and section, 0x10 is global without a type.
    constexpr std::uint32_t LOCAL_SECTION = 0x03, GLOBAL_NOTYPE = 0x10;
    struct Symbol {
        std::uint32_t name, value, info, shndx;
    };
    // Section index 0xfff1 marks an absolute value: the size is a number, not an address in .text.
    // The end symbol lies one past the last byte of the image.
    const Symbol expected[] = {
        {0, 0, 0, 0},
        {0, KERNEL_BASE, LOCAL_SECTION, 1},
        {1, KERNEL_BASE, GLOBAL_NOTYPE, 1},          // startup
        {9, size, GLOBAL_NOTYPE, 0xfff1},            // _binary_loader_bin_size
        {33, KERNEL_BASE, GLOBAL_NOTYPE, 1},         // _binary_loader_bin_start
        {58, KERNEL_BASE + size, GLOBAL_NOTYPE, 1},  // _binary_loader_bin_end
    };
    for (int i = 0; i < 6; ++i) {
        const auto& s = expected[i];
        SCOPED_TRACE("symbol " + std::to_string(i));
        expect_fields(elf, symtab + 16 * i,
                      {{"st_name", 0, 4, s.name},
                       {"st_value", 4, 4, s.value},
                       {"st_size", 8, 4, 0},
                       {"st_info", 12, 1, s.info},
                       {"st_other", 13, 1, 0},
                       {"st_shndx", 14, 2, s.shndx}});
    }
}

}  // namespace
