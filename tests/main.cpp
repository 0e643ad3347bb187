// Every GoogleTest program runs inside a Qt application, so tests can spin
// event loops, run coroutines and post to the UI thread.
#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
