#pragma once
// The engine programs as the program image holds them (target brevona_engine_images): each one
// gzip stream, written out at start. Also the engine's version text, recorded at build time.
// Every accessor pulls in only its own blob, so a program using only the version text stays small.

#include <cstddef>
#include <span>
#include <string_view>

extern "C" {
extern const unsigned char ffmpegGz[];
extern const std::size_t ffmpegGz_size;
extern const unsigned char ffprobeGz[];
extern const std::size_t ffprobeGz_size;
extern const unsigned char engineVersionTxt[];
extern const std::size_t engineVersionTxt_size;
}

namespace brevona {

// The gzip stream of the encoder program "ffmpeg".
[[nodiscard]] inline std::span<const unsigned char> ffmpegImage() {
  return {ffmpegGz, ffmpegGz_size};
}

// The gzip stream of the analyser program "ffprobe".
[[nodiscard]] inline std::span<const unsigned char> ffprobeImage() {
  return {ffprobeGz, ffprobeGz_size};
}

// Two lines, each ending in "\n": the first line of the embedded ffmpeg's "-version" output
// ("ffmpeg version ...") and its "configuration: ..." line (which names the licence options,
// such as --enable-gpl, and the libraries built in).
[[nodiscard]] inline std::string_view engineVersionText() {
  return {reinterpret_cast<const char*>(engineVersionTxt), engineVersionTxt_size};
}

} // namespace brevona
