#pragma once
// The job log: a text sink that a job appends lines to (the run log of the workspace, or the
// test report). Writers only append; the owner closes it.

#include <string>
#include <string_view>

namespace brevona {

class LogSink {
public:
  virtual ~LogSink() = default;
  virtual void write(std::string_view text) = 0;
};

// Discards everything (a run log that could not be created).
class NullLog final : public LogSink {
public:
  void write(std::string_view) override {}
};

// Keeps everything in memory (tests).
class StringLog final : public LogSink {
public:
  void write(std::string_view text) override { text_.append(text); }
  [[nodiscard]] const std::string& text() const { return text_; }

private:
  std::string text_;
};

} // namespace brevona
