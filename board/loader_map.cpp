/*
 * Turns a loader's link symbols and payload header into the address ranges that stores are checked
 * against. The symbols fix the copy, BSS and stack, while the header sizes the workspace and the
 * kernel. A layout is read and order-checked first, then joined with the parsed header in
 * make_loader_map. The ranges are computed from those two on every call, so nothing cached can go
 * out of date. A header the loader would refuse is no error here: it leaves the workspace and
 * kernel ranges empty.
 */
#include "loader_map.hpp"

#include "elf.hpp"

#include <cinttypes>
#include <cstdio>

namespace brevlon::board {

LoaderLayout LoaderLayout::from_symbols(const std::map<std::string, std::uint32_t>& symbols) {
    auto get = [&](const char* name) {
        const auto it = symbols.find(name);
        if (it == symbols.end()) throw LoadError(std::string("loader symbols: no ") + name);
        return it->second;
    };
    LoaderLayout l;
    l.reloc_end = get("RELOC_END");
    l.bss_end = get("BSS_END");
    l.stack_top = get("STACK_TOP");
    l.boot_kernel = get("boot_kernel");
    l.payload_start = get("PAYLOAD_START");
    l.payload_end = get("PAYLOAD_END");
    // The region functions subtract and pair these bounds without further tests, so they rely on
    // this order. The BSS must be non-empty, but stack_top may equal bss_end + 16, which leaves an
    // empty stack region.
    if (!(LINK_BASE <= l.payload_start && l.payload_start + LOADER_HEADER_SIZE <= l.payload_end &&
          l.payload_end <= l.reloc_end && l.reloc_end < l.bss_end &&
          l.bss_end + LOADER_STACK_RESERVE <= l.stack_top))
        throw LoadError("loader symbols: bounds out of order");
    return l;
}

LoaderLayout LoaderLayout::from_file(const std::string& link_elf) {
    return from_symbols(read_symbols_file(link_elf));
}

PayloadHeader PayloadHeader::parse(std::span<const std::uint8_t> h) {
    if (h.size() < LOADER_HEADER_SIZE) throw LoadError("payload header: fewer than 13 bytes");
    PayloadHeader p;
    p.properties = h[0];
    // The size is little-endian, unlike the board's own words: bytes 00 00 40 00 give 0x400000.
    // The upper four bytes are not read. A header with the size marked unknown, all bytes ff,
    // gives 0xffffffff, which accepted() refuses as too large.
    p.kernel_size = std::uint32_t(h[5]) | std::uint32_t(h[6]) << 8 | std::uint32_t(h[7]) << 16 |
                    std::uint32_t(h[8]) << 24;
    return p;
}

Region LoaderMap::copy() const { return {LINK_BASE, layout.reloc_end}; }
Region LoaderMap::bss() const { return {layout.reloc_end, layout.bss_end}; }
Region LoaderMap::stack() const { return {layout.bss_end, layout.stack_top - LOADER_STACK_RESERVE}; }

Region LoaderMap::workspace() const {
    if (!header.accepted()) return {layout.stack_top, layout.stack_top};
    // For properties 93, lc is 3 and lp is 0, so there are 1846 + (768 << 3) = 7990 counters, and
    // at 4 bytes each the workspace takes 31960 bytes.
    const std::uint32_t counters =
        LOADER_BASE_COUNTERS + (LOADER_LITERAL_COUNTERS << (header.lc() + header.lp()));
    return {layout.stack_top, layout.stack_top + 4 * counters};
}

Region LoaderMap::kernel() const {
    if (!header.accepted()) return {KERNEL_BASE, KERNEL_BASE};
    // accepted() caps kernel_size at LINK_BASE - KERNEL_BASE, so this range can touch the copy
    // region but not overlap it.
    return {KERNEL_BASE, KERNEL_BASE + header.kernel_size};
}

std::string LoaderMap::text() const {
    char buf[512];
    auto r = [](Region g) { return std::pair(g.begin, g.end); };
    const auto [c0, c1] = r(copy());
    const auto [b0, b1] = r(bss());
    const auto [s0, s1] = r(stack());
    const auto [w0, w1] = r(workspace());
    const auto [k0, k1] = r(kernel());
    // The longest result is around 200 characters, well within buf. Lines added here must still
    // fit, as snprintf would silently cut the text.
    std::snprintf(buf, sizeof buf,
                  "properties %u, kernel_size %" PRIu32
                  " (%s)\n"
                  "copy      %08" PRIx32 "..%08" PRIx32 "\nbss       %08" PRIx32 "..%08" PRIx32
                  "\nstack     %08" PRIx32 "..%08" PRIx32 "\nworkspace %08" PRIx32 "..%08" PRIx32
                  "\nkernel    %08" PRIx32 "..%08" PRIx32 "\n",
                  unsigned(header.properties), header.kernel_size, header.accepted() ? "accepted" : "refused",
                  c0, c1, b0, b1, s0, s1, w0, w1, k0, k1);
    return buf;
}

// Throws LoadError when header has fewer than 13 bytes; extra bytes are ignored.
LoaderMap make_loader_map(const LoaderLayout& layout, std::span<const std::uint8_t> header) {
    return {layout, PayloadHeader::parse(header)};
}

}  // namespace brevlon::board
