#pragma once
// A private world for one job test: its own temporary folder (TMPDIR points there while the test
// runs, so anything the job leaves behind shows), a source folder, an output folder, and the
// stand-in engine's control folder.

#include "common/fs.h"
#include "common/log_sink.h"
#include "engine/job.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace brevona::testing {

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    out.push_back(e.path().filename().string());
  return out;
}

struct ProgressStep {
  std::string message;
  double fraction;
  double step = -1; // the running encode's own fraction; negative outside an encode
};

class JobWorld : public ::testing::Test {
protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old) oldTmp_ = old;
    hadTmp_ = old != nullptr;
    auto root = makeUniqueDir(tempDir(), "brevona-jobtest-");
    ASSERT_TRUE(root) << root.error().message;
    root_ = *root;
    tmp = joinPath(root_, "tmp");
    srcDir = joinPath(root_, "src");
    outDir = joinPath(root_, "out");
    ctl = joinPath(root_, "ctl");
    for (const auto& d : {tmp, srcDir, outDir, ctl})
      std::filesystem::create_directory(d);
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }

  void TearDown() override {
    if (hadTmp_)
      ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    (void)removeAll(root_);
  }

  // Tools that run the stand-in for both programs, steered by `ctl`.
  [[nodiscard]] Tools standIn() const {
    Tools t;
    t.FFmpeg = BREVONA_JOB_STAND_IN;
    t.FFprobe = BREVONA_JOB_STAND_IN;
    t.Prepare = [dir = ctl](ProcessSpec& cmd) {
      cmd.env.emplace_back("BREVONA_ENGINE_CONTROL", dir);
    };
    return t;
  }

  Expected<Result> compress(const Tools& tools, const Context& ctx, const std::string& source,
                            const Options& options) {
    steps.clear();
    return Compress(
        tools, ctx, source, options, log,
        [this](const std::string& m, double f, double step) { steps.push_back({m, f, step}); });
  }

  // Lines of the job log that begin with `prefix`.
  [[nodiscard]] std::vector<std::string> logLines(const std::string& prefix) const {
    std::vector<std::string> out;
    std::istringstream in(log.text());
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

  // The job left nothing in the temporary folder. ThreadSanitizer's runtime in a stand-in that the
  // job kills while it starts can leave its own "tsan.rodata.<pid>" there: not the job's.
  void expectNothingLeft() const {
    std::vector<std::string> left = listDir(tmp);
    std::erase_if(left, [](const std::string& n) { return n.starts_with("tsan.rodata."); });
    EXPECT_EQ(left, std::vector<std::string>{}) << "left in the temporary folder";
  }

  std::string tmp, srcDir, outDir, ctl;
  StringLog log;
  std::vector<ProgressStep> steps;

private:
  std::string root_, oldTmp_;
  bool hadTmp_ = false;
};

} // namespace brevona::testing
