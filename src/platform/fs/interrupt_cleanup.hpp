// Temporary files that a run stopped by SIGINT, SIGTERM or SIGHUP must not
// leave behind.
//
// The writers put every file in place through a temporary beside it. A
// signal's default action ends the process at once, which would strand that
// temporary; so while one exists, a handler of ours removes it first and
// then lets the signal end the process as it would have (same signal, so
// the parent sees the usual status: 130 for SIGINT, 143 for SIGTERM, 129 for
// SIGHUP). A signal that the process inherited as ignored stays ignored.
//
// This is the one piece of process-wide state in the program: a signal
// handler cannot be handed anything, so the paths it removes live in a
// fixed table of plain character arrays that it reads without allocating,
// locking or calling anything but unlink() and raise().
#pragma once

#include <csignal>
#include <cstddef>
#include <filesystem>

namespace quill::fs {

// SIGINT, SIGTERM and SIGHUP held back for the object's lifetime: a signal
// that arrives meanwhile is delivered when the object goes away. Create a
// temporary file and arm its cleanup under one of these, so that no signal
// can fall between the two.
class TerminatingSignalsHeld {
public:
    TerminatingSignalsHeld();
    ~TerminatingSignalsHeld();
    TerminatingSignalsHeld(const TerminatingSignalsHeld&) = delete;
    TerminatingSignalsHeld& operator=(const TerminatingSignalsHeld&) = delete;

private:
    sigset_t saved_{};
    bool held_ = false;
};

// A path that a terminating signal removes while the object is armed. Arm
// it with the signals held, then create the file (or the other way round);
// disarm it, or let it go out of scope, only after the file is gone or has
// taken its final name, since removing a name that no longer exists is
// harmless and a stranded temporary is not.
class RemovedOnInterrupt {
public:
    RemovedOnInterrupt() = default;
    ~RemovedOnInterrupt() { disarm(); }
    RemovedOnInterrupt(const RemovedOnInterrupt&) = delete;
    RemovedOnInterrupt& operator=(const RemovedOnInterrupt&) = delete;

    // Puts the handler in place for each of the signals whose action is
    // the default. False when the path is too long to keep or every slot is
    // taken (the program keeps one temporary at a time, so neither happens
    // in practice); the file is then left to the signal's default action.
    bool arm(const std::filesystem::path& path);
    void disarm();

private:
    static constexpr std::size_t kNoSlot = ~std::size_t{0};
    std::size_t slot_ = kNoSlot;
};

}  // namespace quill::fs
