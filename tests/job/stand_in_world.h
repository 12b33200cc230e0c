#pragma once
// Job tests against the stand-in engine: the test describes the source (the analyser's report)
// and how large each encode comes out; the stand-in records every call.

#include "common/format.h"
#include "job_fixture.h"

#include <map>

namespace brevona::testing {

struct Source {
  double duration = 10;
  std::int64_t size = 100'000'000; // reported by the analyser; 0: not reported, empty file
  std::int64_t audioChans = 0;
  std::int64_t width = 320;
  std::int64_t height = 240;
};

class StandInJob : public JobWorld {
protected:
  void SetUp() override {
    JobWorld::SetUp();
    source = joinPath(srcDir, "clip.mkv");
  }

  void describe(const Source& s) {
    std::string streams = R"({"index":0,"codec_type":"video","codec_name":"h264","width":)" +
                          std::to_string(s.width) + R"(,"height":)" + std::to_string(s.height) +
                          R"(,"pix_fmt":"yuv420p","avg_frame_rate":"25/1","r_frame_rate":"25/1"})";
    if (s.audioChans > 0)
      streams += R"(,{"index":1,"codec_type":"audio","codec_name":"aac","channels":)" +
                 std::to_string(s.audioChans) + "}";
    std::string format = R"("duration":")" + fmtFixed(s.duration, 6) + R"(")";
    if (s.size > 0) format += R"(,"size":")" + std::to_string(s.size) + R"(")";
    writeAll(joinPath(ctl, "probe.json"),
             R"({"streams":[)" + streams + R"(],"format":{)" + format + "}}");
    writeAll(source, s.size > 0 ? "source bytes" : "");
    duration_ = s.duration;
  }

  // attempt=, sample=, hevc=, sleep= lines for the stand-in.
  void encodes(const std::map<std::string, std::string>& lines) {
    std::string text = "duration=" + fmtFixed(duration_, 6) + "\n";
    for (const auto& [k, v] : lines)
      text += k + "=" + v + "\n";
    writeAll(joinPath(ctl, "control"), text);
  }

  // The arguments of every encoder call of `kind` ("attempt", "sample", "hevc"), in order.
  [[nodiscard]] std::vector<std::vector<std::string>> calls(const std::string& kind) const {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(readAll(joinPath(ctl, "calls")));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::istringstream ls(line);
      for (std::string f; std::getline(ls, f, '\t');)
        fields.push_back(f);
      if (!fields.empty() && fields[0] == kind) out.emplace_back(fields.begin() + 1, fields.end());
    }
    return out;
  }

  static std::string argAfter(const std::vector<std::string>& args, const std::string& key) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == key) return args[i + 1];
    return "";
  }

  // The whole-file method unless `method` says otherwise: most tables here count its encodes.
  [[nodiscard]] Options target(std::int64_t bytes, JobMethod method = JobMethod::WholeFile) const {
    Options o;
    o.TargetBytes = bytes;
    o.Method = method;
    o.OutDir = outDir;
    o.Label = "test";
    return o;
  }

  Expected<Result> compress(const Options& options, const Context& ctx = {}) {
    return JobWorld::compress(standIn(), ctx, source, options);
  }

  std::string source;

private:
  double duration_ = 10;
};

} // namespace brevona::testing
