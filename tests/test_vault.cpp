// Against a real Secret Service on a private bus (tests/run-with-vault).
#include "auth.h"
#include "fakes/wait.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Only the runner's private bus may be touched, never a desktop's own vault.
bool on_bus(const char* mode) {
    // The runner sets TELLVANE_VAULT_BUS. If it is unset or holds any other value, both "keyring"
    // and "none" compare unequal, and every test here skips.
    return qEnvironmentVariable("TELLVANE_VAULT_BUS") == mode;
}

// The macro expands to a brace-less if statement, so it has to stand as its own statement.
// GTEST_SKIP returns from the test body when the bus does not match.
#define NEED_BUS(mode)                                                                             \
    if (!on_bus(mode))                                                                             \
    GTEST_SKIP() << "runs under tests/run-with-vault"

// The entry as another Secret Service client sees it.
std::optional<std::string> stored_secret() {
    // Looks the entry up by the same two attributes the code under test uses. A nonzero exit, as
    // after forget, or no finish within 10 s gives nullopt.
    QProcess tool;
    tool.start("secret-tool", {"lookup", "service", "quelbrin-tellvane", "username", "device"});
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput().toStdString();
}

bool store_secret(const std::string& text) {
    QProcess tool;
    tool.start("secret-tool",
               {"store", "--label=test", "service", "quelbrin-tellvane", "username", "device"});
    // The secret goes in on standard input. Closing the write channel ends that input so
    // secret-tool can finish storing.
    tool.waitForStarted();
    tool.write(text.data(), static_cast<qint64>(text.size()));
    tool.closeWriteChannel();
    return tool.waitForFinished(10000) && tool.exitCode() == 0;
}

// Both wrappers hand the call's result to fake::wait_for, so tests compare plain values.
std::optional<Credentials> load() {
    return fake::wait_for(Credentials::load());
}
Status forget() {
    return fake::wait_for(Credentials::forget());
}

const Credentials record{"http://127.0.0.1:8080", "dev-1", "STATION",
                         "yK-p2EW6dRZrXCFXZ7HWk05Qw9s26JsSe4piKxIPZyE", "rt-\xC3\xA9-1"};

} // namespace

// The entry starts empty, so a leftover from an earlier run cannot make the first load return a
// record.
TEST(Vault, SavesLoadsAndForgetsTheRecord) {
    NEED_BUS("keyring");
    EXPECT_TRUE(forget().ok());
    EXPECT_EQ(load(), std::nullopt);

    // Two saves to the same entry. The stored JSON below carries the record's refresh token, not
    // "old", so the second save replaced the first rather than adding a second entry.
    Credentials first = record;
    first.refresh_token = "old";
    ASSERT_TRUE(fake::wait_for(first.save()).ok());
    Status saved = fake::wait_for(record.save());
    ASSERT_TRUE(saved.ok()) << saved.error().text();

    // This is the exact text another Secret Service client reads: keys in this order, no spaces,
    // and the token's escaped bytes passed through unchanged.
    EXPECT_EQ(stored_secret(),
              R"({"engine_url":"http://127.0.0.1:8080","device_id":"dev-1","kind":"STATION",)"
              R"("key":"yK-p2EW6dRZrXCFXZ7HWk05Qw9s26JsSe4piKxIPZyE",)"
              "\"refresh_token\":\"rt-\xC3\xA9-1\"}");
    EXPECT_EQ(load(), record);

    // After forget, the record is gone both through load and through secret-tool's own lookup.
    EXPECT_TRUE(forget().ok());
    EXPECT_EQ(load(), std::nullopt);
    EXPECT_EQ(stored_secret(), std::nullopt);
    // Forgetting what is not there succeeds.
    Status again = forget();
    EXPECT_TRUE(again.ok()) << again.error().text();
    EXPECT_EQ(load(), std::nullopt);
}

// Each text is stored with secret-tool, not with save. A missing kind loads as PERSONAL, an
// explicit null rejects the record, unknown fields are ignored, and one trailing newline is
// accepted but any other trailing character rejects it.
TEST(Vault, LoadsWhatAnotherClientStoredByTheRecordRules) {
    NEED_BUS("keyring");
    const std::string head = R"({"engine_url":"u","device_id":"d",)";
    const std::string tail = R"("key":"k","refresh_token":"r"})";
    struct Case {
        std::string text;
        std::optional<std::string> kind; // none: nothing loads
    };
    const std::vector<Case> cases = {
        {head + tail, "PERSONAL"},
        {head + R"("kind":"STATION",)" + tail, "STATION"},
        {head + R"("kind":null,)" + tail, std::nullopt},
        {head + R"("more":[{}],)" + tail, "PERSONAL"},
        {head + tail + "\n", "PERSONAL"},
        {head + tail + "!", std::nullopt},
        {"not json", std::nullopt},
    };
    // Forgetting before each store keeps every case to a single entry under the same attributes.
    for (const auto& c : cases) {
        ASSERT_TRUE(forget().ok());
        ASSERT_TRUE(store_secret(c.text));
        auto loaded = load();
        if (c.kind)
            EXPECT_EQ(loaded, (Credentials{"u", "d", *c.kind, "k", "r"})) << c.text;
        else
            EXPECT_EQ(loaded, std::nullopt) << c.text;
    }
    EXPECT_TRUE(forget().ok());
}

// On the "none" bus, save fails with one fixed message and exactly one non-empty cause.
TEST(NoVault, SaveNamesTheMissingVaultAndItsCause) {
    NEED_BUS("none");
    Status s = fake::wait_for(record.save());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "no password vault on this computer");
    ASSERT_EQ(s.error().causes().size(), 1u);
    EXPECT_FALSE(s.error().causes()[0].empty());
    EXPECT_EQ(load(), std::nullopt);
    // Nothing was removed, and a sign-out must know it.
    Status forgotten = forget();
    ASSERT_FALSE(forgotten.ok());
    EXPECT_EQ(forgotten.error().message(), "no password vault on this computer");
}
