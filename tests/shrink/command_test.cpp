// The terminal command's own parts with a stand-in job: its command line, the strict size, the
// result lines and JSON objects, the order of the jobs, the exit status and the progress on a
// terminal and without one.

#include "app/shrink_command.h"
#include "common/fs.h"
#include "engine/save.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stop_token>

namespace brevona {
namespace {

namespace fsys = std::filesystem;

// The parser takes plain digits with one optional decimal mark, point or comma, and digits may be
// missing on one side of it: ".5" is 0.5 and "7." is 7. Signs, exponents, units, surrounding
// spaces, a second mark, zero and absurdly large numbers are refused as a whole; no valid
// beginning such as the 24.5 of "24.5MB" is used.
TEST(ShrinkArgsTest, StrictSizes) {
  struct Case {
    const char* text;
    // Empty means that the text must be refused.
    std::optional<double> mb;
  } cases[] = {
      {"24.5", 24.5},
      {"24,5", 24.5},
      {"25", 25},
      {".5", 0.5},
      {"0,12", 0.12},
      {"7.", 7},
      {"", {}},
      {"0", {}},
      {"0,0", {}},
      {"-5", {}},
      {"+5", {}},
      {"1e3", {}},
      {"24.5MB", {}},
      {" 24.5", {}},
      {"24.5 ", {}},
      {"1.024,5", {}},
      {"1,2,3", {}},
      {".", {}},
      {"ten", {}},
      {"0x10", {}},
      {"inf", {}},
      {"nan", {}},
      {"99999999999999", {}},
  };
  // The doubles are compared exactly, so "0,12" has to give the very value that the literal 0.12
  // has.
  for (const auto& c : cases)
    EXPECT_EQ(parseStrictSizeMB(c.text), c.mb) << '"' << c.text << '"';
}

// Half a megabyte below a round size is labelled with the round size, so 24.5 becomes "25MB"; a
// size outside these presets gets the same text as SizeLabel gives.
TEST(ShrinkArgsTest, DefaultLabelsAreTheWindowsPresetNames) {
  EXPECT_EQ(defaultLabel(24.5), "25MB");
  EXPECT_EQ(defaultLabel(19.5), "20MB");
  EXPECT_EQ(defaultLabel(4.5), "5MB");
  EXPECT_EQ(defaultLabel(25), SizeLabel(25));
  EXPECT_EQ(defaultLabel(0.12), SizeLabel(0.12));
}

// Values are given both as the next word and after "=", with files in between. The word "--" ends
// the options, so "--c.mp4" after it is a file although it starts like an option.
TEST(ShrinkArgsTest, OptionsAnywhereInBothForms) {
  const std::vector<std::string> words = {"a.mp4",        "--size",  "9,5",     "b.mov",
                                          "--out=out",    "--label", "mail",    "--json",
                                          "--no-sharpen", "--",      "--c.mp4", "-"};
  auto args = parseShrinkArgs(words);
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->files, (std::vector<std::string>{"a.mp4", "b.mov", "--c.mp4", "-"}));
  EXPECT_EQ(args->sizeMB, 9.5);
  EXPECT_EQ(args->outDir, "out");
  EXPECT_EQ(args->label, "mail");
  EXPECT_TRUE(args->json);
  EXPECT_FALSE(args->sharpen);
  EXPECT_FALSE(args->help);

  // With a file alone, the outcome shows the defaults. The label stays empty here; it is derived
  // from the size only when the run builds the job's options.
  const std::vector<std::string> plain = {"only.mp4"};
  auto defaults = parseShrinkArgs(plain);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->sizeMB, 24.5);
  EXPECT_TRUE(defaults->outDir.empty());
  EXPECT_TRUE(defaults->label.empty());
  EXPECT_TRUE(defaults->sharpen);
  EXPECT_FALSE(defaults->json);
}

// The exact texts matter because they tell the user which word was wrong. A missing value ("--out"
// as the last word) reads differently from an empty one ("--out="), and a flag given a value is
// named whole, as in "--json=yes".
TEST(ShrinkArgsTest, BadUsageSaysWhat) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{}, "no video files given"},
      {{"--json"}, "no video files given"},
      {{"a.mp4", "--size"}, "--size needs a value"},
      {{"a.mp4", "--size", "24.5MB"},
       "--size takes a size in MB greater than 0, such as 24.5 or 24,5, not \"24.5MB\""},
      {{"a.mp4", "--size=-1"},
       "--size takes a size in MB greater than 0, such as 24.5 or 24,5, not \"-1\""},
      {{"a.mp4", "--size=0"},
       "--size takes a size in MB greater than 0, such as 24.5 or 24,5, not \"0\""},
      {{"a.mp4", "--out"}, "--out needs a value"},
      {{"a.mp4", "--out="}, "--out needs a folder"},
      {{"a.mp4", "--fast"}, "unknown option --fast"},
      {{"a.mp4", "--json=yes"}, "unknown option --json=yes"},
      {{"a.mp4", "-s", "5"}, "unknown option -s"},
  };
  for (const auto& c : cases) {
    auto args = parseShrinkArgs(c.words);
    ASSERT_FALSE(args) << ::testing::PrintToString(c.words);
    EXPECT_EQ(args.error(), c.error);
  }
  // Help is accepted without any file, although an empty command line is an error.
  const std::vector<std::string> help = {"--help"};
  auto h = parseShrinkArgs(help);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->help);
}

// A stand-in job per source name: "small" is already small, "bad" fails, "stop" requests a stop
// as the signal thread would and then ends cancelled, anything else is saved.
struct StandIn {
  // Sources in the order the job was called with them. A file turned away before its job is
  // absent, which is how the tests see what was started.
  std::vector<std::string> ran;
  // Runs parallel to `ran`: the same index belongs to the same call. Both keep growing when one
  // test runs the command twice.
  std::vector<Options> options;
  // Not owned. It is set by the fixture's run() before each run and must point to the source whose
  // token the command was given.
  std::stop_source* source = nullptr;

  // The returned function holds `this`, so the object must stay in place and alive while the
  // command runs.
  CompressFn fn() {
    return [this](const Tools&, const Context& ctx, const std::string& src, Options o, LogSink&,
                  const ProgressFn& progress) -> Expected<Result> {
      ran.push_back(src);
      options.push_back(o);
      progress("Analysing video …", 0);
      progress("Encoding (320×180) …", 0.42);
      // Only the file name picks the outcome, by its beginning, so the temporary folder's own name
      // has no influence.
      const std::string name = fsys::path(src).filename();
      if (name.starts_with("small")) return std::unexpected(errAlreadySmall());
      if (name.starts_with("bad")) return fail("the file could not be read as a video (x)");
      if (name.starts_with("stop")) {
        // The request goes to the outer source, while the answer comes from the job's context.
        // Only if the command ties the context to its stop token does the job end as cancelled;
        // otherwise it returns "not stopped" and the file would count as failed.
        source->request_stop();
        return std::unexpected(ctx.done() ? errCancelled() : makeError("not stopped"));
      }
      progress("Done", 1);
      Result r;
      r.Path = "/out/" + name + "_Brevona_25MB.mp4";
      // A megabyte is 1048576 bytes here: 25165824 / 1048576 = 24.
      r.Size = 25165824; // 24.00 MB
      r.Plan.OutW = 1280;
      r.Plan.OutH = 720;
      r.Attempts = 2;
      return r;
    };
  }
};

class ShrinkRunTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto d = makeUniqueDir(tempDir(), "shrink-test-");
    ASSERT_TRUE(d);
    dir_ = *d;
    for (const char* name : {"a.mp4", "small.mp4", "bad.txt", "stop.mp4", "z.mp4"})
      std::ofstream(joinPath(dir_, name)) << "x";
    // The folder carries a video's extension, so it can only be refused for being a folder.
    fsys::create_directory(joinPath(dir_, "folder.mp4"));
    // Both sinks append for the whole test, so a test that runs the command again clears the text
    // it wants to look at afresh.
    output_.out = [this](std::string_view t) { out_ += t; };
    output_.err = [this](std::string_view t) { err_ += t; };
  }
  void TearDown() override { (void)removeAll(dir_); }

  std::string path(const char* name) const { return joinPath(dir_, name); }

  int run(ShrinkArgs args, std::stop_source& stop) {
    job_.source = &stop;
    return runShrink(Tools{}, args, stop.get_token(), job_.fn(), output_);
  }

  std::string dir_;
  StandIn job_;
  ShrinkOutput output_;
  std::string out_, err_;
};

// Three failures of different kinds stand between two good files. Result lines keep the order of
// the command line, the summary adds up (2 + 1 + 3 = 6), and a single failure is enough for the
// failed exit status.
TEST_F(ShrinkRunTest, EveryFileGetsItsLineAndTheOthersAreStillDone) {
  ShrinkArgs args;
  args.files = {path("a.mp4"),   path("missing.mp4"), path("folder.mp4"),
                path("bad.txt"), path("small.mp4"),   path("z.mp4")};
  std::stop_source stop;
  EXPECT_EQ(run(args, stop), kExitFailed);
  // The missing file and the folder never reach a job.
  EXPECT_EQ(job_.ran, (std::vector<std::string>{path("a.mp4"), path("bad.txt"), path("small.mp4"),
                                                path("z.mp4")}));
  EXPECT_EQ(out_, path("a.mp4") +
                      ": saved /out/a.mp4_Brevona_25MB.mp4 (24.00 MB, 1280x720, 2 "
                      "encodes, 0s)\n" +
                      path("missing.mp4") + ": failed: No such file or directory\n" +
                      path("folder.mp4") + ": failed: is a folder, not a video file\n" +
                      path("bad.txt") + ": failed: the file could not be read as a video (x)\n" +
                      path("small.mp4") + ": already small enough, nothing saved\n" +
                      path("z.mp4") +
                      ": saved /out/z.mp4_Brevona_25MB.mp4 (24.00 MB, 1280x720, "
                      "2 encodes, 0s)\n"
                      "6 files: 2 saved, 1 already small enough, 3 failed\n");
  // Without a terminal: plain progress lines, one per ten per cent reached.
  EXPECT_NE(err_.find("a.mp4: 42 % Encoding (320×180) …\n"), std::string::npos) << err_;
  EXPECT_EQ(err_.find('\r'), std::string::npos);
}

TEST_F(ShrinkRunTest, AlreadySmallAmongSavedIsNoFailureAndTheOptionsReachTheJob) {
  ShrinkArgs args;
  args.files = {path("small.mp4"), path("a.mp4")};
  args.sizeMB = 9.5;
  args.sharpen = false;
  // Neither of the two folder levels exists yet; the run has to create both.
  args.outDir = path("results/deeper");
  std::stop_source stop;
  EXPECT_EQ(run(args, stop), kExitSaved);
  EXPECT_TRUE(fsys::is_directory(path("results/deeper")));
  ASSERT_EQ(job_.options.size(), 2u);
  // 9.5 × 1048576 = 9961472 bytes.
  EXPECT_EQ(job_.options[0].TargetBytes, 9961472);
  EXPECT_FALSE(job_.options[0].Sharpen);
  EXPECT_EQ(job_.options[0].OutDir, path("results/deeper"));
  // No label was given, so it comes from the size: 9.5 becomes "10MB".
  EXPECT_EQ(job_.options[0].Label, "10MB");

  args.label = "mail";
  args.files = {path("a.mp4")};
  // The first run had two files and so wrote a summary, which would be found by the search below.
  out_.clear();
  EXPECT_EQ(run(args, stop), kExitSaved);
  EXPECT_EQ(job_.options.back().Label, "mail");
  EXPECT_EQ(out_.find("files:"), std::string::npos) << "one file has no summary";
}

// The stop arrives during the second of four files. That file is reported as cancelled, the two
// after it never reach a job, and the summary accounts for all: 1 saved, 1 cancelled, 2 not
// started. An interrupted run does not exit as saved.
TEST_F(ShrinkRunTest, AStopCancelsTheRunningJobAndStartsNoOther) {
  ShrinkArgs args;
  args.files = {path("a.mp4"), path("stop.mp4"), path("z.mp4"), path("small.mp4")};
  std::stop_source stop;
  EXPECT_EQ(run(args, stop), kExitFailed);
  EXPECT_EQ(job_.ran, (std::vector<std::string>{path("a.mp4"), path("stop.mp4")}));
  EXPECT_NE(out_.find(path("stop.mp4") + ": cancelled\n"), std::string::npos) << out_;
  EXPECT_TRUE(out_.ends_with("4 files: 1 saved, 0 already small enough, 0 failed, cancelled, 2 "
                             "not started\n"))
      << out_;
}

TEST_F(ShrinkRunTest, JsonGivesOneObjectPerFileAndNothingElse) {
  ShrinkArgs args;
  args.files = {path("a.mp4"), path("small.mp4"), path("bad.txt"), path("stop.mp4")};
  args.json = true;
  std::stop_source stop;
  EXPECT_EQ(run(args, stop), kExitFailed);
  std::vector<nlohmann::json> objects;
  std::size_t pos = 0;
  while (pos < out_.size()) {
    const std::size_t nl = out_.find('\n', pos);
    // Without this check a missing line feed would make `nl + 1` wrap round to 0 and the loop
    // would start again from the beginning.
    ASSERT_NE(nl, std::string::npos) << "every object ends its line";
    objects.push_back(nlohmann::json::parse(out_.substr(pos, nl - pos)));
    pos = nl + 1;
  }
  // Four files give exactly four objects, so the summary line is left out with JSON.
  ASSERT_EQ(objects.size(), 4u) << out_;
  EXPECT_EQ(objects[0]["source"], path("a.mp4"));
  EXPECT_EQ(objects[0]["status"], "saved");
  EXPECT_EQ(objects[0]["path"], "/out/a.mp4_Brevona_25MB.mp4");
  EXPECT_EQ(objects[0]["bytes"], 25165824);
  EXPECT_EQ(objects[0]["width"], 1280);
  EXPECT_EQ(objects[0]["height"], 720);
  EXPECT_EQ(objects[0]["encodes"], 2);
  EXPECT_TRUE(objects[0]["seconds"].is_number());
  EXPECT_EQ(objects[1]["status"], "already_small");
  EXPECT_EQ(objects[2]["status"], "failed");
  EXPECT_EQ(objects[2]["error"], "the file could not be read as a video (x)");
  EXPECT_EQ(objects[3]["status"], "cancelled");
}

TEST_F(ShrinkRunTest, OnATerminalTheProgressLineIsRedrawnInPlaceWithinItsWidth) {
  output_.terminal = true;
  output_.columns = 30;
  ShrinkArgs args;
  args.files = {path("a.mp4")};
  std::stop_source stop;
  EXPECT_EQ(run(args, stop), kExitSaved);
  EXPECT_EQ(err_.find('\n'), std::string::npos) << "a redrawn line never ends";
  // Every redraw returns to the line's start and clears it; the last clears it for the result.
  EXPECT_TRUE(err_.starts_with("\r\x1b[K")) << err_;
  EXPECT_TRUE(err_.ends_with("\r\x1b[K")) << err_;
  std::size_t pos = 0;
  int draws = 0;
  while ((pos = err_.find("\r\x1b[K", pos)) != std::string::npos) {
    // The sequence is four bytes long: carriage return, escape, "[" and "K".
    pos += 4;
    const std::size_t next = err_.find("\r\x1b[K", pos);
    // After the last sequence `next` is npos; the length is then huge and substr cuts it to the
    // end of the text.
    const std::string line = err_.substr(pos, next - pos);
    if (line.empty()) continue;
    ++draws;
    std::size_t chars = 0;
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): "…" has three
    // bytes and counts once.
    for (char c : line)
      chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    // One less than the 30 columns, so the last column stays free.
    EXPECT_LE(chars, 29u) << line;
  }
  EXPECT_EQ(draws, 3); // analysing, encoding, done
  EXPECT_TRUE(out_.starts_with(path("a.mp4") + ": saved ")) << out_;
}

// The terminal's time left is the job's at the running encode's speed, on the clock it is given:
// during a slow correction it says how long that correction still takes, not the few seconds
// that the job's fraction alone would give.
TEST_F(ShrinkRunTest, OnATerminalTheTimeLeftFollowsTheRunningCorrection) {
  output_.terminal = true;
  output_.columns = 200;
  // A clock that moves only when the job sets it, which makes the times left exact and independent
  // of the machine.
  std::chrono::steady_clock::time_point now{};
  output_.now = [&now] { return now; };
  std::vector<std::string> lines;
  // Keeps the text of each redraw without its four leading bytes; a bare clearing of the line is
  // dropped.
  output_.err = [&lines](std::string_view t) {
    if (t.starts_with("\r\x1b[K") && t.size() > 4) lines.emplace_back(t.substr(4));
  };
  struct Step {
    int atS;
    const char* message;
    // `fraction` is the progress of the whole job, `step` that of the encode now running, which
    // starts again at 0 with the correction.
    double fraction, step;
  };
  const Step steps[] = {{0, "Encoding …", 0.07, 0},         {100, "Encoding …", 0.85, 1},
                        {100, "Correction 1 …", 0.85, 0},   {125, "Correction 1 …", 0.865, 0.25},
                        {150, "Correction 1 …", 0.88, 0.5}, {175, "Correction 1 …", 0.895, 0.75}};
  const CompressFn job = [&](const Tools&, const Context&, const std::string&, Options, LogSink&,
                             const ProgressFn& progress) -> Expected<Result> {
    for (const auto& s : steps) {
      // The clock has to move before the report, since the time left is worked out when the report
      // arrives.
      now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(s.atS);
      progress(s.message, s.fraction, s.step);
    }
    return fail("stopped here");
  };
  ShrinkArgs args;
  args.files = {path("a.mp4")};
  std::stop_source stop;
  EXPECT_EQ(runShrink(Tools{}, args, stop.get_token(), job, output_), kExitFailed);
  // The first encode went from 0.07 to 0.85 in 100 s, so the remaining 0.15 takes about 19 s. A
  // correction that has just begun has no speed yet and keeps that figure. At 125 s it has covered
  // 0.015 in 25 s, so the remaining 0.135 takes 225 s, or 3:45. Percentages are cut, not rounded:
  // 0.895 shows as 89 %.
  const std::vector<std::string> want = {"a.mp4: Encoding …  7 %",
                                         "a.mp4: Encoding …  85 %  about 0:19 left",
                                         "a.mp4: Correction 1 …  85 %  about 0:19 left",
                                         "a.mp4: Correction 1 …  86 %  about 3:45 left",
                                         "a.mp4: Correction 1 …  88 %  about 3:20 left",
                                         "a.mp4: Correction 1 …  89 %  about 2:55 left"};
  EXPECT_EQ(lines, want);
}

} // namespace
} // namespace brevona

namespace brevona {
namespace {

// A name with a line feed must not forge a line of its own, one with escape codes must not reach
// the terminal, and a backslash in a name reads apart from an escape.
TEST_F(ShrinkRunTest, NamesAndMessagesReachTheTerminalEscaped) {
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"x.mp4\nother.mp4: saved evil.mp4", "x.mp4\\nother.mp4: saved evil.mp4"},
      {"title\x1b]0;owned\x07.mp4", "title\\x1B]0;owned\\x07.mp4"},
      {"clear\x1b[2J\r.mp4", "clear\\x1B[2J\\r.mp4"},
      {"back\\nslash.mp4", "back\\\\nslash.mp4"},
      {"bad\tname.txt", "bad\\tname.txt"},
      {"c1\xc2\x9b.mp4", "c1\\u009B.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    out_.clear();
    err_.clear();
    std::ofstream(path(c.name.c_str())) << "x";
    ShrinkArgs args;
    args.files = {path(c.name.c_str())};
    std::stop_source stop;
    (void)run(args, stop);
    // The folder's own path goes through the same escaping, so the expected text holds wherever
    // the temporary folder lies.
    const std::string where = terminalText(dir_) + "/";
    if (c.name.starts_with("bad"))
      EXPECT_EQ(out_, where + c.shown + ": failed: the file could not be read as a video (x)\n");
    else
      EXPECT_EQ(out_, where + c.shown + ": saved /out/" + c.shown +
                          "_Brevona_25MB.mp4 (24.00 MB, " + "1280x720, 2 encodes, 0s)\n");
    // One file has one result line and no summary, so a second line feed could only come from the
    // name.
    EXPECT_EQ(std::count(out_.begin(), out_.end(), '\n'), 1);
    // This looks at single bytes and catches the ASCII control characters. The two bytes of U+009B
    // both pass it; that case rests on the exact comparison above.
    for (const std::string* text : {&out_, &err_})
      for (const char ch : *text)
        EXPECT_TRUE(ch == '\n' || (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f))
            << int(ch);
    EXPECT_NE(err_.find(c.shown + ": "), std::string::npos) << err_;
  }
}

// JSON text must be valid UTF-8, but a Linux file name may hold any bytes except "/" and NUL. The
// readable field therefore gets U+FFFD for the bad byte, and a base64 field beside it carries the
// whole name unchanged, so a script can still open the file.
TEST(ShrinkJsonTest, ANameThatIsNotUtf8CarriesItsExactBytes) {
  ShrinkOutcome o;
  o.kind = ShrinkOutcome::Kind::Saved;
  o.source = "/v/caf\xe9.mp4"; // Latin-1
  o.result.Path = "/v/caf\xe9_Brevona_25MB.mp4";
  const auto j = nlohmann::json::parse(outcomeJson(o));
  EXPECT_EQ(j["source"], "/v/caf\xef\xbf\xbd.mp4");
  EXPECT_EQ(j["source_base64"], "L3YvY2Fm6S5tcDQ=");
  EXPECT_EQ(j["path_base64"], "L3YvY2Fm6V9CcmV2b25hXzI1TUIubXA0");

  // The same accented name in valid UTF-8 needs no second form, and the base64 fields are absent
  // rather than empty.
  o.source = "/v/café.mp4";
  o.result.Path = "/v/café_Brevona_25MB.mp4";
  const auto plain = nlohmann::json::parse(outcomeJson(o));
  EXPECT_EQ(plain["source"], "/v/café.mp4");
  EXPECT_FALSE(plain.contains("source_base64"));
  EXPECT_FALSE(plain.contains("path_base64"));

  // A failed file's source gets its base64 field in the same way as a saved one's.
  o.kind = ShrinkOutcome::Kind::Failed;
  o.source = "/v/\xff";
  const auto failed = nlohmann::json::parse(outcomeJson(o));
  EXPECT_EQ(failed["source_base64"], "L3Yv/w==");
  EXPECT_FALSE(failed.contains("path_base64"));
}

} // namespace
} // namespace brevona
