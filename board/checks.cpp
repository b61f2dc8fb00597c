#include "checks.hpp"

#include <algorithm>
#include <utility>

#include "mips.hpp"
#include "uart.hpp"

namespace brevlon::board {

const char* to_string(Phase p) {
    switch (p) {
        case Phase::startup: return "startup";
        case Phase::boot_flow: return "boot_flow";
        case Phase::kernel: return "kernel";
        case Phase::unchecked: return "unchecked";
    }
    return "?";
}

const char* to_string(LineState s) {
    switch (s) {
        case LineState::clean: return "clean";
        case LineState::stale: return "stale";
        case LineState::written_back: return "written_back";
    }
    return "?";
}

std::string Violation::text() const {
    if (kind == CheckKind::coherence)
        return "coherence: block at " + hex32(pc) + " runs on line " + hex32(address) + ", which is " +
               to_string(line) + ", in " + to_string(phase);
    const char* where = unmapped ? " (nothing mapped there)"
                        : uart   ? " (UART, only 32-bit THR stores allowed)"
                                 : "";
    return "store: " + std::to_string(size) + " bytes at " + hex32(address) + " by pc " + hex32(pc) +
           ", outside the memory map of " + to_string(phase) + where;
}

Checker::Checker(std::span<const std::uint8_t> ram, bool coherence, std::function<void()> first_violation)
    : ram_(ram), first_violation_(std::move(first_violation)) {
    if (coherence) lines_.assign(ram_.size() / LINE, LineState::clean);
}

void Checker::start(std::optional<LoaderMap> map, bool relocating) {
    std::fill(lines_.begin(), lines_.end(), LineState::clean);
    violation_.reset();
    map_ = std::move(map);
    relocating_ = relocating;
    phase_ = map_ ? Phase::startup : Phase::unchecked;
    block_start_ = block_size_ = 0;
    block_stores_ = 0;
}

// The kernel's entry ends the checked phases; boot_kernel starts the boot flow;
// the block's lines must be clean, and on the kernel's entry the kernel's too.
bool Checker::block(std::uint32_t address, std::uint32_t size, bool kernel_entry) {
    if (phase_ == Phase::kernel) return true;
    if (!lines_.empty() && !lines_clean(address, address + size, address)) return false;
    if (kernel_entry) {
        if (!lines_.empty() && map_ && !lines_clean(map_->kernel().begin, map_->kernel().end, address))
            return false;
        phase_ = Phase::kernel;
    } else if (phase_ == Phase::startup && map_ && address == map_->layout.boot_kernel) {
        phase_ = Phase::boot_flow;
    }
    block_start_ = address, block_size_ = size;
    block_stores_ = 0;
    return true;
}

void Checker::store(std::uint32_t address, std::uint32_t size) {
    const bool ram = in_ram(address, 1);
    if (ram && !lines_.empty()) {
        for (std::uint32_t l = address & ~(LINE - 1); l < address + size; l += LINE)
            if (LineState* s = line_of(l)) *s = LineState::stale;
    }
    if (stores_checked() && !store_allowed(address, size)) {
        Violation v;
        v.kind = CheckKind::store;
        v.phase = phase_;
        v.address = address;
        v.size = size;
        v.pc = store_pc();
        v.uart = address - UART_BASE < UART_PAGE_SIZE;
        v.unmapped = !ram && !v.uart;
        fail(v);
    }
    ++block_stores_;
}

// A line moves on from stale to written back, and only then to clean.
void Checker::cache(unsigned op, std::uint32_t address) {
    LineState* s = line_of(address);
    if (!s) return;
    if (op == CACHE_HIT_WRITEBACK_INV_D && *s == LineState::stale)
        *s = LineState::written_back;
    else if (op == CACHE_HIT_INVALIDATE_I && *s == LineState::written_back)
        *s = LineState::clean;
}

LineState Checker::line_state(std::uint32_t address) const {
    return lines_.empty() || !in_ram(address, 1) ? LineState::clean : lines_[(address - RAM_BASE) / LINE];
}

bool Checker::in_ram(std::uint32_t address, std::size_t size) const {
    return ram_holds(ram_.size(), address, size);
}

LineState* Checker::line_of(std::uint32_t address) {
    return lines_.empty() || !in_ram(address, 1) ? nullptr : &lines_[(address - RAM_BASE) / LINE];
}

bool Checker::stores_checked() const {
    return map_ && (phase_ == Phase::startup || phase_ == Phase::boot_flow);
}

// Start-up may write the BSS and, when relocating, the copy; the boot flow the
// BSS, the stack, the workspace, the kernel and 32-bit words to the UART's THR.
// Where nothing is mapped, nothing may be stored, whatever the map says.
bool Checker::store_allowed(std::uint32_t address, std::uint32_t size) const {
    const LoaderMap& m = *map_;
    if (address - UART_BASE < UART_PAGE_SIZE)
        return phase_ == Phase::boot_flow && address == UART_BASE + UART_THR && size == 4;
    if (!in_ram(address, 1)) return false;
    if (phase_ == Phase::startup)
        return m.bss().contains(address, size) || (relocating_ && m.copy().contains(address, size));
    return m.bss().contains(address, size) || m.stack().contains(address, size) ||
           m.workspace().contains(address, size) || m.kernel().contains(address, size);
}

// Unicorn reports the block's start as pc during a store. A block is straight
// code, so the n-th store of the running block is its n-th store instruction.
std::uint32_t Checker::store_pc() const {
    unsigned n = block_stores_;
    for (std::uint32_t p = block_start_; in_ram(p, 4) && p < block_start_ + block_size_; p += 4) {
        if (mips::is_store(big_endian32(&ram_[p - RAM_BASE])) && n-- == 0) return p;
    }
    return block_start_;
}

// Every line of [begin, end) must be clean; pc names the block entered.
bool Checker::lines_clean(std::uint32_t begin, std::uint32_t end, std::uint32_t pc) {
    for (std::uint32_t l = begin & ~(LINE - 1); l < end && l >= (begin & ~(LINE - 1)); l += LINE) {
        const LineState* s = line_of(l);
        if (s && *s != LineState::clean) {
            Violation v;
            v.kind = CheckKind::coherence;
            v.phase = phase_;
            v.address = l;
            v.size = LINE;
            v.pc = pc;
            v.line = *s;
            fail(v);
            return false;
        }
    }
    return true;
}

void Checker::fail(const Violation& v) {
    if (violation_) return;
    violation_ = v;
    if (first_violation_) first_violation_();
}

}  // namespace brevlon::board
