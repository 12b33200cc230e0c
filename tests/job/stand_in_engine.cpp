// A stand-in for both engine programs in the job tests, steered by files in the folder named by
// BREVONA_ENGINE_CONTROL (the tests put it into every child's environment):
//   probe.json   printed when called as the analyser (an argument "-show_format")
//   packets.txt  printed when the analyser lists packets (an argument "-show_entries"); without
//                it, the list is empty
//   control      key=value lines:
//     duration=S       the source's length, for the full encodes and the end of the last sample
//     attempt=LIST     one entry per full encode, the last one repeating; sample= and hevc= the
//     sample=LIST      same for calibration samples and H.265 trials. An entry is "xF" (bytes =
//     hevc=LIST        video bitrate × seconds ÷ 8 × F, plus audio bitrate × seconds ÷ 8), "=N"
//                      (exactly N bytes), "fail" (exit 1 with an error line), "empty" (exit 0,
//                      no output file) or "full" (81,920 bytes, then the encoder's report of a
//                      full disk while it wrote the trailer, and exit 0)
//     check=LIST       one entry per analysis of a result this stand-in made (an attempt or a
//                      join, read back by the analyser): "ok" (probe.json), "broken" (exit 1
//                      with the analyser's complaint about a file without an index) or "=NAME"
//                      (the file NAME in the control folder as the report)
//     decode=LIST      one entry per decode of a result by the result check: "ok" or "damaged"
//                      (the decoder's complaint and exit 1)
//     sleep=KIND       sleep until killed on runs of KIND (attempt, sample, hevc, or probe for the
//                      analyser), after writing the file "running"
//     segment=E:N[:S]  segments of the segmented job: bytes = (rate × seconds ÷ 8) × c ×
//                      (rate ÷ 100,000)^(E − 1) × (1 + N × u) × S, c a per-segment complexity
//                      from 0.7 to 1.3, u a pseudo-random number in [-1, 1] per segment and
//                      rate, S a scale (1 unless given); "fail" fails
//     join=LIST        one entry per join, the last one repeating: "=N" (exactly N bytes) or
//                      "sum" (the default, below)
//     frames=N         the frame list holds N frames instead of the source's length
//     failseg=S        the segment starting at S seconds fails as soon as another segment has
//                      started; with sleep=segment the others sleep until killed
//     (the frame list, the audio and the join are made from the arguments: 25 frames a second,
//     the audio at its bit rate, the join as the sum of its parts plus 8 bytes a frame)
//   calls        every encoder call is appended as its kind and its arguments, tab-separated
// The output file starts with "<kind> <n>" (n counted from 1 per kind), padded to its size.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string dir;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::map<std::string, std::string> readControl() {
  std::map<std::string, std::string> out;
  std::istringstream in(readFile(dir + "/control"));
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string item; std::getline(in, item, ',');)
    out.push_back(item);
  return out;
}

// How many earlier calls of this kind the calls file holds.
int countCalls(const std::string& kind) {
  std::istringstream in(readFile(dir + "/calls"));
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind(kind + "\t", 0) == 0) ++n;
  return n;
}

std::string after(const std::vector<std::string>& args, const std::string& key) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == key) return args[i + 1];
  return "";
}

bool has(const std::vector<std::string>& args, const std::string& key) {
  for (const auto& a : args)
    if (a == key) return true;
  return false;
}

double num(const std::string& s) {
  return s.empty() ? 0 : std::strtod(s.c_str(), nullptr);
}

} // namespace

int main(int argc, char** argv) {
  const char* d = std::getenv("BREVONA_ENGINE_CONTROL");
  if (!d) return 97;
  dir = d;
  const std::vector<std::string> args(argv + 1, argv + argc);

  if (has(args, "-show_entries")) {
    std::ofstream(dir + "/calls", std::ios::app) << "packets\t" << args.back() << "\n";
    std::fputs(readFile(dir + "/packets.txt").c_str(), stdout);
    return 0;
  }
  if (has(args, "-show_format")) {
    auto control = readControl();
    if (control["sleep"] == "probe") {
      std::ofstream(dir + "/running") << "1";
      for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::string report = readFile(dir + "/probe.json");
    const std::string head = readFile(args.back());
    if (head.rfind("attempt ", 0) == 0 || head.rfind("join ", 0) == 0) {
      const auto list = split(control["check"]);
      const int index = countCalls("check");
      std::ofstream(dir + "/calls", std::ios::app) << "check\t" << args.back() << "\n";
      const std::string entry =
          list.empty() ? "ok" : list[std::min<std::size_t>(index, list.size() - 1)];
      if (entry == "broken") {
        std::fprintf(stderr,
                     "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] moov atom not found\n%s: Invalid "
                     "data found when processing input\n",
                     args.back().c_str());
        return 1;
      }
      if (entry[0] == '=') report = readFile(dir + "/" + entry.substr(1));
    }
    std::fputs(report.c_str(), stdout);
    return 0;
  }

  // The result check's decode of a file this stand-in made ("-xerror"): "decode=LIST" gives one
  // entry per decode, "ok" (silent, exit 0) or "damaged" (the decoder's complaint, exit 1).
  if (has(args, "-xerror")) {
    auto control = readControl();
    const auto list = split(control["decode"]);
    const int index = countCalls("decode");
    std::ofstream(dir + "/calls", std::ios::app) << "decode\t" << after(args, "-i") << "\n";
    const std::string entry =
        list.empty() ? "ok" : list[std::min<std::size_t>(index, list.size() - 1)];
    if (entry == "damaged") {
      std::fprintf(stderr, "[libdav1d @ 0x1] Unknown OBU type 0 of size 13154\n");
      return 1;
    }
    return 0;
  }

  const std::string kind = !has(args, "-progress")  ? "hevc"
                           : has(args, "framecrc")  ? "frames"
                           : has(args, "concat")    ? "join"
                           : has(args, "-frames:v") ? "segment"
                           : has(args, "-vn")       ? "audio"
                           : has(args, "-ss")       ? "sample"
                                                    : "attempt";
  const int index = countCalls(kind);
  {
    std::string line = kind;
    for (const auto& a : args)
      line += "\t" + a;
    std::ofstream(dir + "/calls", std::ios::app) << line << "\n";
  }

  auto control = readControl();
  const double duration = num(control["duration"]);
  double seconds = duration;
  if (kind == "hevc") seconds = 1;
  if (kind == "sample")
    seconds = std::min(num(after(args, "-t")), duration - num(after(args, "-ss")));
  if (kind == "segment") seconds = num(after(args, "-frames:v")) / 25;

  if (kind == "segment" && !control["failseg"].empty() &&
      num(after(args, "-ss")) == num(control["failseg"])) {
    // It fails once another segment has started beside it (or after 10 s), so that there is a
    // running encode to stop however the start-up of the two falls on the machine's cores.
    for (int i = 0; i < 200 && countCalls("segment") < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::fputs("stand-in: the encoder refused this segment\n", stderr);
    return 1;
  }
  if (control["sleep"] == kind) {
    std::ofstream(dir + "/running") << "1";
    for (;;)
      std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  if (kind != "hevc") {
    // A progress report half-way through, under both keys, as the encoder writes it.
    const long long half = std::llround(seconds / 2 * 1e6);
    std::printf("frame=1\nout_time_us=%lld\nout_time_ms=%lld\nprogress=continue\n", half, half);
    std::printf("out_time=00:00:00\nprogress=end\n");
    std::fflush(stdout);
  }

  const std::string& out = args.back();
  if (kind == "frames" || kind == "join" || kind == "audio" || kind == "segment") {
    long long bytes = 0;
    if (kind == "frames") {
      std::ofstream f(out);
      f << "#format: frame checksums\n#tb 0: 1/25\n";
      const long long count = control["frames"].empty() ? std::llround(duration * 25)
                                                        : std::atoll(control["frames"].c_str());
      for (long long i = 0; i < count; ++i)
        f << "0, " << i << ", " << i << ", 1, 8, 0x0\n";
      return 0;
    }
    if (kind == "audio") bytes = std::llround(num(after(args, "-b:a")) * duration / 8);
    if (kind == "join") {
      std::string listPath;
      for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-i") {
          listPath = args[i + 1];
          break;
        }
      const std::string folder = listPath.substr(0, listPath.rfind('/'));
      std::istringstream lines(readFile(listPath));
      for (std::string line; std::getline(lines, line);) {
        const auto a = line.find('\''), b = line.rfind('\'');
        if (a == std::string::npos || b <= a) continue;
        bytes +=
            static_cast<long long>(readFile(folder + "/" + line.substr(a + 1, b - a - 1)).size());
      }
      std::string audio;
      int inputs = 0;
      for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "-i" && ++inputs == 2 && has(args, "1:a")) audio = args[i + 1];
      if (!audio.empty()) bytes += static_cast<long long>(readFile(audio).size());
      bytes += std::llround(duration * 25 * 8);
      const auto sizes = split(control["join"]);
      if (!sizes.empty()) {
        const std::string& entry = sizes[std::min<std::size_t>(index, sizes.size() - 1)];
        if (entry[0] == '=') bytes = std::atoll(entry.c_str() + 1);
      }
    }
    if (kind == "segment") {
      const auto entries = split(control["segment"].empty() ? "1:0" : control["segment"]);
      if (!entries.empty() && entries[0] == "fail") {
        std::fputs("stand-in: the encoder refused this segment\n", stderr);
        return 1;
      }
      const std::string& curve = entries.empty() ? "1:0" : entries[0];
      const double e = num(curve.substr(0, curve.find(':')));
      const std::size_t second = curve.find(':');
      const std::size_t third = curve.find(':', second + 1);
      const double noise = num(curve.substr(second + 1, third - second - 1));
      const double scale = third == std::string::npos ? 1 : num(curve.substr(third + 1));
      const double rate = num(after(args, "-b:v"));
      const double start = num(after(args, "-ss"));
      const double complexity = 1 + 0.3 * std::sin(start * 0.37 + 1);
      // A hash of the rate and the segment: another rate gives other noise, as a real encoder's
      // would. Not the call's number, which parallel encodes take in no fixed order.
      unsigned long long h = 1469598103934665603ull ^ static_cast<unsigned long long>(rate);
      h = (h ^ static_cast<unsigned long long>(start * 1000)) * 1099511628211ull;
      h ^= h >> 29;
      h *= 0xbf58476d1ce4e5b9ull;
      h ^= h >> 32;
      const double u = static_cast<double>(h % 2001) / 1000.0 - 1;
      bytes = std::llround(rate * seconds / 8 * complexity * std::pow(rate / 100000, e - 1) *
                           (1 + noise * u) * scale);
    }
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 98;
    const std::string head = kind + " " + std::to_string(index + 1) + "\n";
    if (::write(fd, head.data(), head.size()) < 0 || ::ftruncate(fd, bytes) != 0) return 99;
    ::close(fd);
    return 0;
  }

  const auto list = split(control[kind]);
  const std::string entry =
      list.empty() ? "x1" : list[std::min<std::size_t>(index, list.size() - 1)];
  if (entry == "fail") {
    std::fputs("stand-in: the encoder refused this run\n", stderr);
    return 1;
  }
  if (entry == "empty") return 0;
  const bool full = entry == "full";

  long long bytes = 0;
  if (full) {
    bytes = 81920;
  } else if (entry[0] == '=') {
    bytes = std::atoll(entry.c_str() + 1);
  } else {
    const double factor = num(entry.substr(1));
    bytes = std::llround(num(after(args, "-b:v")) * seconds / 8 * factor +
                         num(after(args, "-b:a")) * seconds / 8);
  }

  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 98;
  const std::string head = kind + " " + std::to_string(index + 1) + "\n";
  if (::write(fd, head.data(), head.size()) < 0 || ::ftruncate(fd, bytes) != 0) return 99;
  ::close(fd);
  if (full)
    std::fprintf(stderr,
                 "[mp4 @ 0x2] Error writing trailer of %s: No space left on device\n"
                 "Error closing file %s: No space left on device\n",
                 out.c_str(), out.c_str());
  return 0;
}
