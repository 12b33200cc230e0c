#include "common/process.h"

#include "common/process_system.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <stop_token>

namespace brevona {

namespace process_detail {

std::vector<std::string>
childEnvironment(const char* const* parent,
                 const std::vector<std::pair<std::string, std::string>>& extra) {
  auto overridden = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    return std::any_of(extra.begin(), extra.end(),
                       [&](const auto& kv) { return kv.first == name; });
  };
  std::vector<std::string> out;
  for (const char* const* e = parent; e && *e; ++e)
    if (!overridden(*e)) out.emplace_back(*e);
  for (std::size_t i = 0; i < extra.size(); ++i) {
    const bool laterWins =
        std::any_of(extra.begin() + static_cast<std::ptrdiff_t>(i) + 1, extra.end(),
                    [&](const auto& kv) { return kv.first == extra[i].first; });
    if (!laterWins) out.push_back(extra[i].first + "=" + extra[i].second);
  }
  return out;
}

int pollTimeoutMs(const Context& ctx) {
  if (!ctx.deadline) return -1;
  const auto left = *ctx.deadline - Context::Clock::now();
  if (left <= Context::Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

} // namespace process_detail

namespace {

// Where standard output goes: whole into a string, or line by line to a callback.
class StdoutSink {
public:
  StdoutSink(std::string* whole, const std::function<void(std::string_view)>* onLine)
      : whole_(whole), onLine_(onLine) {}

  void feed(std::string_view chunk) {
    if (whole_) {
      whole_->append(chunk);
      return;
    }
    while (!chunk.empty()) {
      const std::size_t nl = chunk.find('\n');
      append(chunk.substr(0, nl));
      if (nl == std::string_view::npos) return;
      emit();
      chunk.remove_prefix(nl + 1);
    }
  }

  void finish() {
    if (!whole_ && (!line_.empty() || cut_)) emit();
  }

private:
  void append(std::string_view piece) {
    if (cut_) return;
    const std::size_t room = kMaxStdoutLine - line_.size();
    if (piece.size() > room) {
      line_.append(piece.substr(0, room));
      cut_ = true;
    } else {
      line_.append(piece);
    }
  }

  void emit() {
    std::string_view line = line_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (onLine_ && *onLine_) (*onLine_)(line);
    line_.clear();
    cut_ = false;
  }

  std::string* whole_;
  const std::function<void(std::string_view)>* onLine_;
  std::string line_;
  bool cut_ = false;
};

std::expected<ProcessExit, ProcessFailure> runCore(const ProcessSpec& cmd, const Context& ctx,
                                                   StdoutSink& out, std::string& stderrOut) {
  using What = ProcessFailure::What;
  if (ctx.stop.stop_requested())
    return std::unexpected(ProcessFailure{What::Start, "cancelled before the start"});
  if (ctx.done())
    return std::unexpected(ProcessFailure{What::Start, "time limit reached before the start"});
  const process_detail::Chunk toOut = [&](std::string_view s) { out.feed(s); };
  const process_detail::Chunk toErr = [&](std::string_view s) { stderrOut.append(s); };
  auto exit = process_detail::runChild(cmd, ctx, toOut, toErr);
  if (exit) out.finish(); // a last line without a line break
  return exit;
}

} // namespace

std::expected<ProcessExit, ProcessFailure>
runProcess(const ProcessSpec& cmd, const Context& ctx,
           const std::function<void(std::string_view)>& onStdoutLine, std::string& stderrOut) {
  StdoutSink out(nullptr, &onStdoutLine);
  return runCore(cmd, ctx, out, stderrOut);
}

std::expected<ProcessExit, ProcessFailure> runProcessCapture(const ProcessSpec& cmd,
                                                             const Context& ctx,
                                                             std::string& stdoutOut,
                                                             std::string& stderrOut) {
  StdoutSink out(&stdoutOut, nullptr);
  return runCore(cmd, ctx, out, stderrOut);
}

} // namespace brevona
