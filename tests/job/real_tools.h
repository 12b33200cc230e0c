#pragma once
// The real engine programs for the tests and benchmarks, started as the program starts them, and
// a runner for their own calls of ffmpeg and ffprobe.

#include "common/process.h"
#include "engine/child_setup.h"
#include "engine/types.h"

#include <string>
#include <vector>

namespace brevona::testing {

// The programs `ffmpeg` and `ffprobe` (full paths, or names looked up on PATH).
inline Tools realTools(const std::string& ffmpeg, const std::string& ffprobe) {
  Tools t;
  t.FFmpeg = ffmpeg;
  t.FFprobe = ffprobe;
  t.Prepare = hideChild;
  return t;
}

// Runs a program to its end; its standard output, or a failure note. `ok` and `errors`, when
// given, receive whether it succeeded and its error output.
inline std::string runTool(const std::string& program, const std::vector<std::string>& args,
                           bool* ok = nullptr, std::string* errors = nullptr) {
  ProcessSpec cmd;
  cmd.program = program;
  cmd.args = args;
  cmd.stdinFromDevNull = true;
  std::string out, err;
  const auto exit = runProcessCapture(cmd, Context{}, out, err);
  const bool good = exit && exit->ok();
  if (ok) *ok = good;
  if (errors) *errors = err;
  return good ? out : "failed: " + err;
}

} // namespace brevona::testing
