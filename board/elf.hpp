// Reading the board's input files: ELF32 big-endian MIPS executables and symbols.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace brevlon::board {

// Any error loading or configuring the board (bad ELF, image outside RAM, bad option).
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ELF32 big-endian MIPS executable, as read from a file.
struct ElfFile {
    std::uint32_t entry = 0;
    std::uint32_t vaddr = 0;                       // of the one PT_LOAD segment
    std::uint32_t flags = 0;                       // of that segment (PF_R 4, PF_W 2, PF_X 1)
    std::vector<std::uint8_t> segment;             // its bytes, memsz long (zero-padded past filesz)
    std::map<std::string, std::uint32_t> symbols;  // .symtab, name -> value (may be empty)
};
// Reads an executable with exactly one PT_LOAD segment; throws LoadError otherwise.
ElfFile read_elf(std::span<const std::uint8_t> bytes);
ElfFile read_elf_file(const std::string& path);
// Symbols of any ELF32 big-endian file (e.g. build/loader-link.elf); throws LoadError.
std::map<std::string, std::uint32_t> read_symbols_file(const std::string& path);
std::vector<std::uint8_t> read_file(const std::string& path);

}  // namespace brevlon::board
