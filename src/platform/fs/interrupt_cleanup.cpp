#include "platform/fs/interrupt_cleanup.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace quill::fs {

namespace {

constexpr std::array<int, 3> kTerminatingSignals{SIGINT, SIGTERM, SIGHUP};

// One temporary the handler removes while `armed` is set. The path is
// written only while the slot is unarmed and the signals are held, so the
// handler never sees it half written.
struct Slot {
    volatile std::sig_atomic_t armed = 0;
    char path[PATH_MAX] = {};
};

// A few slots: the writers keep one temporary at a time.
std::array<Slot, 4> slots;

extern "C" void remove_temporaries_and_reraise(int sig) {
    const int saved_errno = errno;
    for (Slot& slot : slots)
        if (slot.armed != 0) ::unlink(slot.path);
    // End the process as the signal would have without us: the default
    // action, delivered once this handler returns and unblocks it.
    struct sigaction fallback{};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    ::raise(sig);
    errno = saved_errno;
}

// Takes over the signals whose action is the default; one that was
// inherited as ignored (nohup) stays ignored, and a handler someone else
// installed stays theirs. Looked at on every arming rather than once, so
// that whoever resets a signal to its default gets the cleanup again.
void install_handlers() {
    struct sigaction ours{};
    ours.sa_handler = remove_temporaries_and_reraise;
    sigemptyset(&ours.sa_mask);
    // A second terminating signal waits until the first has finished.
    for (int sig : kTerminatingSignals) sigaddset(&ours.sa_mask, sig);
    ours.sa_flags = SA_RESTART;
    for (int sig : kTerminatingSignals) {
        struct sigaction current{};
        if (::sigaction(sig, nullptr, &current) != 0) continue;
        if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO) != 0) continue;
        ::sigaction(sig, &ours, nullptr);
    }
}

}  // namespace

TerminatingSignalsHeld::TerminatingSignalsHeld() {
    sigset_t block;
    sigemptyset(&block);
    for (int sig : kTerminatingSignals) sigaddset(&block, sig);
    held_ = ::pthread_sigmask(SIG_BLOCK, &block, &saved_) == 0;
}

TerminatingSignalsHeld::~TerminatingSignalsHeld() {
    if (held_) ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

bool RemovedOnInterrupt::arm(const std::filesystem::path& path) {
    disarm();
    const std::string& text = path.native();
    if (text.size() >= PATH_MAX || text.find('\0') != std::string::npos) return false;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Slot& slot = slots[i];
        if (slot.armed != 0) continue;
        std::memcpy(slot.path, text.c_str(), text.size() + 1);
        // The path is complete before the slot says so.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slot.armed = 1;
        slot_ = i;
        install_handlers();
        return true;
    }
    return false;
}

void RemovedOnInterrupt::disarm() {
    if (slot_ == kNoSlot) return;
    slots[slot_].armed = 0;
    slot_ = kNoSlot;
}

}  // namespace quill::fs
