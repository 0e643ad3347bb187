// The desk runner's own end: it comes once its desk has ended and what the
// desk left running beside its loop has too, so that desks driven one after
// another in one process, as a station's shifts are, each start afresh.
#include "auth.h"
#include "cases.h"
#include "engine.h"
#include "fakes/desk_runner.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QScopeGuard>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>

using namespace std::chrono_literals;
using fake::DeskRunner;
namespace script = fake::script;

namespace {

// Refuses every write, and answers each only once the test's thread has
// come back to its event loop after the write began: a vault slower than
// the desk's next look, for certain.
class LateVault final : public auth::Vault {
public:
    std::optional<std::string> read() override { return std::nullopt; }
    Status write(const std::string&) override {
        auto back = std::make_shared<std::promise<void>>();
        std::future<void> seen = back->get_future();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [back] { back->set_value(); }, Qt::QueuedConnection);
        (void)seen.wait_for(30s);
        ++answered_;
        return Error("could not save to the password vault", {"the keyring is locked"});
    }
    Status erase() override { return {}; }
    int answered() const { return answered_; }

private:
    std::atomic<int> answered_{0};
};

} // namespace

TEST(DeskRunner, ItsEndWaitsForTheQuitOfItsDeskAndTheNextDeskStartsAfresh) {
    auto vault = std::make_shared<LateVault>();
    const std::shared_ptr<auth::Vault> before = auth::vault();
    auth::use_vault(vault);
    const auto restore = qScopeGuard([&] { auth::use_vault(before); });

    std::shared_ptr<fake::FakeRoomControl> lobby;
    int answered = 0;
    {
        DeskRunner desk;
        // The first exchange's save is refused: the quit saves again first.
        desk.engine().rotate_tokens(300);
        desk.paired =
            Paired::from_vault(Credentials{desk.engine().url(), "device-1", "PERSONAL",
                                           auth::base64url(auth::new_key()->secret()), "refresh-0"},
                               desk.clock());
        desk.start();
        ASSERT_TRUE(desk.settle_until([&] {
            desk.play({script::Advance{1s}});
            return !desk.window().vault_notice().isEmpty();
        }));
        lobby = desk.lobby();
        ASSERT_TRUE(lobby);
        answered = vault->answered();
    }
    // The quit ran to its end: the vault answered its save, then the lobby
    // was closed.
    EXPECT_GT(vault->answered(), answered);
    EXPECT_TRUE(lobby->closed());

    DeskRunner next;
    next.start();
    ASSERT_TRUE(next.lobby());
    next.play({script::Packet{fixture("signal_ring.json")}});
    EXPECT_EQ(next.window().screen(), "ringing");
    EXPECT_FALSE(next.exit());
}

TEST(DeskRunner, ItsEndWaitsForWhatItsDeskLeftRunningBesideTheLoop) {
    std::weak_ptr<Engine> engine;
    {
        DeskRunner runner;
        Desk desk = runner.make_desk();
        engine = desk.engine;
        // A fetch nobody awaits, as an ended desk may leave on its way; its
        // answer reads the engine's clock, which is the runner's.
        desk.refetch();
    }
    EXPECT_TRUE(engine.expired()) << "the fetch outlived the runner";
}
