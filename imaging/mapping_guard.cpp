#include "imaging/mapping_guard.h"

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace imaging {

namespace {

constexpr std::uintptr_t kPage = 4096;
// More mappings than any program here holds at once (one per open file and
// job); past that a file is read instead of mapped.
constexpr int kSlots = 256;

// The handler reads these without a lock: a slot's range is published with
// `begin` last and withdrawn with `begin` first, and a mapping is unguarded
// before it is unmapped, so a range seen there is mapped.
struct Slot {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<bool> taken{false};
    std::atomic<bool> cut{false};
};
Slot slots[kSlots];
struct sigaction previous_action {};

void pass_on(int signal, siginfo_t* info, void* context) {
    if (previous_action.sa_flags & SA_SIGINFO) {
        if (previous_action.sa_sigaction) return previous_action.sa_sigaction(signal, info, context);
    } else if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
        return previous_action.sa_handler(signal);
    }
    // The default: back to it, and the faulting access, run again, ends the process.
    ::sigaction(SIGBUS, &previous_action, nullptr);
}

void on_bus_error(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& slot : slots) {
        const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= end) continue;
        // The file now ends before this page, so before every page after it too.
        const std::uintptr_t page = address & ~(kPage - 1);
        void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros == MAP_FAILED) break;
        slot.cut.store(true, std::memory_order_release);
        return;
    }
    pass_on(signal, info, context);
}

void install_handler() {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previous_action);
}

}  // namespace

MappingGuard::MappingGuard(const void* begin, std::size_t size) {
    static std::once_flag installed;
    std::call_once(installed, install_handler);
    for (int i = 0; i < kSlots; ++i) {
        if (slots[i].taken.exchange(true, std::memory_order_acq_rel)) continue;
        const auto first = reinterpret_cast<std::uintptr_t>(begin);
        slots[i].cut.store(false, std::memory_order_relaxed);
        slots[i].end.store((first + size + kPage - 1) & ~(kPage - 1), std::memory_order_release);
        slots[i].begin.store(first, std::memory_order_release);
        slot_ = i;
        return;
    }
}

MappingGuard::~MappingGuard() {
    if (slot_ < 0) return;
    slots[slot_].begin.store(0, std::memory_order_release);
    slots[slot_].end.store(0, std::memory_order_release);
    slots[slot_].taken.store(false, std::memory_order_release);
}

bool MappingGuard::cut() const { return slot_ >= 0 && slots[slot_].cut.load(std::memory_order_acquire); }

}  // namespace imaging
