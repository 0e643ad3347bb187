// Against a real Secret Service on a private bus (tests/run-with-vault).
#include "auth.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Only the runner's private bus may be touched, never a desktop's own vault.
bool on_bus(const char* mode) {
    return qEnvironmentVariable("TELLVANE_VAULT_BUS") == mode;
}

#define NEED_BUS(mode)                                                                             \
    if (!on_bus(mode))                                                                             \
    GTEST_SKIP() << "runs under tests/run-with-vault"

// The entry as another Secret Service client sees it.
std::optional<std::string> stored_secret() {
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
    tool.waitForStarted();
    tool.write(text.data(), static_cast<qint64>(text.size()));
    tool.closeWriteChannel();
    return tool.waitForFinished(10000) && tool.exitCode() == 0;
}

} // namespace

TEST(Vault, WritesReadsAndErasesOneEntry) {
    NEED_BUS("keyring");
    auto vault = auth::secret_service_vault();
    vault->erase();
    EXPECT_EQ(vault->read(), std::nullopt);

    ASSERT_TRUE(vault->write("first").ok());
    ASSERT_TRUE(vault->write("second \xC3\xA9").ok());
    EXPECT_EQ(vault->read(), "second \xC3\xA9");
    EXPECT_EQ(stored_secret(), "second \xC3\xA9");

    vault->erase();
    EXPECT_EQ(vault->read(), std::nullopt);
    EXPECT_EQ(stored_secret(), std::nullopt);
    vault->erase();
}

TEST(Vault, FindsAnEntryByItsTwoAttributes) {
    NEED_BUS("keyring");
    auto vault = auth::secret_service_vault();
    vault->erase();
    ASSERT_TRUE(store_secret("written elsewhere"));
    EXPECT_EQ(vault->read(), "written elsewhere");
    vault->erase();
    EXPECT_EQ(stored_secret(), std::nullopt);
}

TEST(NoVault, SaveNamesTheMissingVaultAndItsCause) {
    NEED_BUS("none");
    auto vault = auth::secret_service_vault();
    Status s = vault->write("anything");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "no password vault on this computer");
    ASSERT_EQ(s.error().causes().size(), 1u);
    EXPECT_FALSE(s.error().causes()[0].empty());
    EXPECT_EQ(vault->read(), std::nullopt);
    vault->erase();
}
