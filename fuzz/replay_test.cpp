// Runs every kept input through its fuzz target's checks: the seed corpus (fuzz/corpus/<target>)
// and each input a fuzzer once failed on (fuzz/regressions/<target>), so a fixed fault stays fixed
// in every build, with or without libFuzzer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "check.h"
#include "targets.h"

namespace fs = std::filesystem;
using namespace corvane::fuzz;

namespace {

struct CheckFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void throwOnFailure(const std::string& what) { throw CheckFailure(what); }

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Replay : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override { failureHandler = throwOnFailure; }
  void TearDown() override { failureHandler = abortOnFailure; }
};

}  // namespace

TEST_P(Replay, KeptInputsPassEveryCheck) {
  const Target& t = GetParam();
  size_t seeds = 0;
  for (const char* kind : {"corpus", "regressions"}) {
    fs::path dir = fs::path(SOURCE_DIR) / "fuzz" / kind / t.name;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      if (std::string_view(kind) == "corpus") ++seeds;
      std::string input = readAll(e.path());
      try {
        t.run(input);
      } catch (const CheckFailure& f) {
        ADD_FAILURE() << e.path() << ":\n" << f.what();
      }
    }
  }
  EXPECT_GT(seeds, 0u) << "no seed corpus for " << t.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });
