#pragma once
// An in-memory vault in place of the Secret Service, installed for the life
// of the object; it can be told to refuse writes and deletions, or to hold
// writes unanswered.

#include "auth.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace fake {

class MemoryVault final : public auth::Vault {
public:
    std::optional<std::string> read() override;
    Status write(const std::string& secret) override;
    Status erase() override;

    std::optional<std::string> stored() const;
    void store(std::optional<std::string> text);
    // The next `count` writes fail with this error.
    void refuse_writes(Error error, int count = 1);
    // The next `count` deletions fail and keep the entry.
    void refuse_erases(int count = 1);
    // Writes from now on wait, unanswered, until release_writes().
    void hold_writes();
    void release_writes();
    // The writes waiting now.
    int held() const;
    int writes() const;
    int erases() const;

private:
    mutable std::mutex lock_;
    std::condition_variable released_;
    bool holding_ = false;
    int held_ = 0;
    std::optional<std::string> text_;
    std::optional<Error> refusal_;
    int refusals_ = 0;
    int erase_refusals_ = 0;
    int writes_ = 0;
    int erases_ = 0;
};

// Puts a fresh MemoryVault in place of the process's vault and puts the old
// one back at the end.
class VaultInUse {
public:
    VaultInUse();
    ~VaultInUse();
    VaultInUse(const VaultInUse&) = delete;
    VaultInUse& operator=(const VaultInUse&) = delete;

    MemoryVault& operator*() const { return *vault_; }
    MemoryVault* operator->() const { return vault_.get(); }

private:
    std::shared_ptr<MemoryVault> vault_;
    std::shared_ptr<auth::Vault> previous_;
};

} // namespace fake
