// Every GoogleTest program runs inside a Qt application, so tests can spin
// event loops, run coroutines and post to the UI thread. Numbers are the C
// locale's, as in the program; with TELLVANE_TEST_NUMBERS=comma they are a
// comma locale's instead, as in a program that had not set them back.
#include "fakes/scratch.h"

#include <QGuiApplication>
#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string_view>

namespace {

class CommaNumbersEverywhere : public ::testing::Environment {
public:
    void SetUp() override {
        numbers_ = std::make_unique<tellvane_test::CommaNumbers>();
        // The words are ctest's mark of a skipped run (tests/numbers.cmake).
        if (!numbers_->why_not().empty())
            GTEST_SKIP() << "no comma locale: " << numbers_->why_not();
    }
    void TearDown() override { numbers_.reset(); }

private:
    std::unique_ptr<tellvane_test::CommaNumbers> numbers_;
};

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    const char* numbers = std::getenv("TELLVANE_TEST_NUMBERS");
    if (numbers != nullptr && std::string_view(numbers) == "comma")
        ::testing::AddGlobalTestEnvironment(std::make_unique<CommaNumbersEverywhere>().release());
    return RUN_ALL_TESTS();
}
