// One QGuiApplication for a test program: the window layer and the toolkit need it on the main thread.
// The tests run under Qt's offscreen platform (QT_QPA_PLATFORM is set by the test's CMake entry).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <memory>

#include "support/QtPoolThreads.h"

namespace {

class QtGuiEnvironment : public testing::Environment {
public:
    void SetUp() override { app_ = std::make_unique<QGuiApplication>(argc_, argv_); }
    void TearDown() override {
        app_.reset();
        WaitForQtPoolThreadsToEnd();
    }

private:
    int argc_ = 1;
    char name_[16] = "corvane-test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};

[[maybe_unused]] testing::Environment* const g_env = testing::AddGlobalTestEnvironment(new QtGuiEnvironment);

}  // namespace
