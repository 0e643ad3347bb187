/*
 * An in-memory vault that a test scripts: writes can be held on a condition variable until
 * release_writes, writes and erases can be refused a set number of times, and counters record
 * every call. VaultInUse puts it in as the process's vault for its own lifetime and puts the
 * previous one back.
 */
#include "fakes/fake_vault.h"

namespace fake {

std::optional<std::string> MemoryVault::read() {
    std::lock_guard guard(lock_);
    return text_;
}

Status MemoryVault::write(const std::string& secret) {
    std::unique_lock guard(lock_);
    // The write is counted and marked held before waiting, so held() shows it while blocked; a
    // refusal is checked only after release, and a refused write leaves the stored text unchanged.
    ++writes_;
    ++held_;
    released_.wait(guard, [&] { return !holding_; });
    --held_;
    if (refusals_ > 0) {
        --refusals_;
        return *refusal_;
    }
    text_ = secret;
    return {};
}

Status MemoryVault::erase() {
    std::lock_guard guard(lock_);
    ++erases_;
    if (erase_refusals_ > 0) {
        --erase_refusals_;
        return Error("no password vault on this computer", {"the vault is away"});
    }
    text_.reset();
    return {};
}

std::optional<std::string> MemoryVault::stored() const {
    std::lock_guard guard(lock_);
    return text_;
}

void MemoryVault::store(std::optional<std::string> text) {
    std::lock_guard guard(lock_);
    text_ = std::move(text);
}

void MemoryVault::refuse_writes(Error error, int count) {
    std::lock_guard guard(lock_);
    refusal_ = std::move(error);
    refusals_ = count;
}

void MemoryVault::refuse_erases(int count) {
    std::lock_guard guard(lock_);
    erase_refusals_ = count;
}

void MemoryVault::hold_writes() {
    std::lock_guard guard(lock_);
    holding_ = true;
}

void MemoryVault::release_writes() {
    {
        std::lock_guard guard(lock_);
        holding_ = false;
    }
    // The notify comes after the lock is dropped, so woken writers can take it at once.
    released_.notify_all();
}

int MemoryVault::held() const {
    std::lock_guard guard(lock_);
    return held_;
}

int MemoryVault::writes() const {
    std::lock_guard guard(lock_);
    return writes_;
}

int MemoryVault::erases() const {
    std::lock_guard guard(lock_);
    return erases_;
}

VaultInUse::VaultInUse() : vault_(std::make_shared<MemoryVault>()), previous_(auth::vault()) {
    auth::use_vault(vault_);
}

VaultInUse::~VaultInUse() {
    // A write still held would never end.
    vault_->release_writes();
    auth::use_vault(previous_);
}

} // namespace fake
