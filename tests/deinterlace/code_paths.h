// Test parameters over the Highway targets compiled into the plane operations:
// each test runs once per target with the operations switched to it.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "deinterlace/plane_ops.h"
#include "hwy/targets.h"

// One Highway target bit, shown in test output by its name.
struct CodePath {
    int64_t target;
    operator int64_t() const { return target; }
};

inline void PrintTo(const CodePath &path, std::ostream *os) { *os << hwy::TargetName(path.target); }

inline std::vector<CodePath> CompiledCodePaths() {
    std::vector<CodePath> targets;
    for (int64_t bits = planeops::PlaneOpsCompiledTargets(); bits != 0; bits &= bits - 1)
        targets.push_back({bits & -bits});
    return targets;
}

inline std::string CodePathName(const testing::TestParamInfo<CodePath> &info) {
    return hwy::TargetName(info.param.target);
}

// Switches the plane operations to one target; skips the test when this
// processor cannot run it.
class CodePathTest : public testing::TestWithParam<CodePath> {
protected:
    void SetUp() override {
        hwy::SetSupportedTargetsForTest(0);
        if (!(hwy::SupportedTargets() & GetParam()))
            GTEST_SKIP() << "this processor cannot run " << hwy::TargetName(GetParam());
        hwy::SetSupportedTargetsForTest(GetParam());
        planeops::SelectPlaneOpsCodePath();
        ASSERT_EQ(planeops::PlaneOpsCodePath(), GetParam());
    }
    void TearDown() override {
        hwy::SetSupportedTargetsForTest(0);
        planeops::SelectPlaneOpsCodePath();
    }
};

#define INSTANTIATE_FOR_CODE_PATHS(suite) \
    INSTANTIATE_TEST_SUITE_P(CodePaths, suite, testing::ValuesIn(CompiledCodePaths()), CodePathName)
