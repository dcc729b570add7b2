// The test programs' main: GoogleTest's, with a deadline for every test. A test that
// hangs (a door that never ends, a peer that never answers) ends its program with a
// message naming it, well before ctest's limit; steps that could hang have shorter
// deadlines of their own.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/deadline.h"

namespace {

constexpr int kTestDeadlineSeconds = 240;

class TestDeadlines : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo&) override {
        deadline_ = std::make_unique<qtest::Deadline>("the whole test", kTestDeadlineSeconds);
    }
    void OnTestEnd(const ::testing::TestInfo&) override { deadline_.reset(); }

  private:
    std::unique_ptr<qtest::Deadline> deadline_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestDeadlines);
    return RUN_ALL_TESTS();
}
