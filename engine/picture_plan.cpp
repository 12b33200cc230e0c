#include "engine/picture_plan.h"

#include "common/format.h"
#include "engine/plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <initializer_list>

namespace brevona {

namespace {

// Short sides tried after the source's own, largest first.
constexpr std::array<std::int64_t, 14> kFixedRungs = {2160, 1440, 1080, 900, 720, 576, 540,
                                                      480,  360,  288,  240, 216, 180, 144};

// SVT-AV1 refuses a picture side below this.
constexpr std::int64_t kMinAV1Side = 64;

// Output sides saturate here: far beyond any real picture, and twice it still fits in int64.
constexpr std::int64_t kMaxSide = std::int64_t{1} << 62;

// 2 * round(x / 2), at least 2. NaN and anything below 2 give 2.
std::int64_t evenSide(double x) {
  if (!(x >= 2.0)) return 2;
  if (x >= static_cast<double>(kMaxSide)) return kMaxSide;
  return 2 * roundHalfAway(x * 0.5);
}

// W * H as a double: the exact integer product where it fits, else the double product.
double pixelCount(std::int64_t w, std::int64_t h) {
  std::int64_t p = 0;
  if (!__builtin_mul_overflow(w, h, &p)) return static_cast<double>(p);
  return static_cast<double>(w) * static_cast<double>(h);
}

struct Rung {
  std::int64_t side = 0;
  std::int64_t w = 0;
  std::int64_t h = 0;
  double pixels = 0;
};

// The usable rungs in order of trial, each with its output size worked out once.
class Ladder {
public:
  Ladder(const MediaInfo& info, std::int64_t shortSide) {
    add(info, shortSide, shortSide);
    for (std::int64_t side : kFixedRungs)
      if (side != shortSide) add(info, side, shortSide);
    // Only a source without a picture size has no usable rung; plan the smallest fixed one.
    if (count_ == 0) add(info, kFixedRungs.back(), kFixedRungs.back());
  }

  [[nodiscard]] const Rung* begin() const { return rungs_.data(); }
  [[nodiscard]] const Rung* end() const { return rungs_.data() + count_; }
  [[nodiscard]] const Rung& last() const { return rungs_[count_ - 1]; }

private:
  void add(const MediaInfo& info, std::int64_t side, std::int64_t limit) {
    if (side <= 0 || side > limit) return;
    auto [w, h] = scaledDims(info.Width, info.Height, side);
    rungs_[count_++] = Rung{side, w, h, pixelCount(w, h)};
  }

  std::array<Rung, kFixedRungs.size() + 1> rungs_{};
  std::size_t count_ = 0;
};

struct Choice {
  const Rung* rung = nullptr;
  double rate = 0; // the planning rate
};

double bitsPerPixel(double videoBitrate, const Rung& r, double rate) {
  return videoBitrate / (r.pixels * rate);
}

// A lower rate is only worth trying when it really is below the source's own.
bool isLower(double rate, double fps) {
  return rate < fps - 0.5;
}

Choice searchH264(const Ladder& ladder, double bitrate, double fps, double eff,
                  std::int64_t shortSide) {
  constexpr double resolutionThreshold = 0.06;
  constexpr double rateThreshold = 0.6 * 0.06;

  Choice c{&ladder.last(), eff};
  for (const Rung& r : ladder) {
    if (bitsPerPixel(bitrate, r, eff) >= resolutionThreshold) {
      c.rung = &r;
      break;
    }
  }
  const bool reduceRate = bitsPerPixel(bitrate, *c.rung, eff) < rateThreshold ||
                          (c.rung->side < 360 && c.rung->side < shortSide);
  if (!reduceRate) return c;

  for (double lower : {25.0, 15.0, 12.5}) {
    if (!isLower(lower, fps)) continue;
    c.rate = lower;
    if (bitsPerPixel(bitrate, *c.rung, lower) >= rateThreshold &&
        (lower <= 15 || c.rung->side >= 360))
      break;
  }
  // The lower rate may leave room for a larger picture; the rung never shrinks here.
  for (const Rung& r : ladder) {
    if (bitsPerPixel(bitrate, r, c.rate) >= resolutionThreshold) {
      if (r.side > c.rung->side) c.rung = &r;
      break;
    }
  }
  return c;
}

Choice searchAV1OrH265(const Ladder& ladder, double bitrate, double fps, double eff,
                       std::int64_t shortSide, VideoCodec codec) {
  const bool av1 = codec == VideoCodec::AV1;
  const double firstThreshold = av1 ? 0.022 : 0.03;
  const double secondThreshold = av1 ? 0.012 : 0.016;

  std::array<double, 4> rates{};
  std::size_t nRates = 0;
  rates[nRates++] = eff;
  for (double lower : {25.0, 15.0, 12.0}) {
    if (lower == 15.0 && av1) continue;
    if (isLower(lower, fps)) rates[nRates++] = lower;
  }

  // Passes 1 and 2 keep the picture at 480 or more (or the source's own when smaller).
  const std::int64_t minSide = std::min<std::int64_t>(shortSide, 480);
  for (double threshold : {firstThreshold, secondThreshold}) {
    for (std::size_t i = 0; i < nRates; ++i) {
      for (const Rung& r : ladder) {
        if (r.side >= minSide && bitsPerPixel(bitrate, r, rates[i]) >= threshold)
          return Choice{&r, rates[i]};
      }
    }
  }
  const double lowest = rates[nRates - 1];
  for (const Rung& r : ladder) {
    if (bitsPerPixel(bitrate, r, lowest) >= secondThreshold) return Choice{&r, lowest};
  }
  // Nothing meets even the second threshold: the smallest usable picture, never an upscale.
  return Choice{&ladder.last(), lowest};
}

std::int64_t av1Preset(double work) {
  if (work < 1e9) return 5;
  if (work < 3e9) return 6;
  if (work < 8e9) return 7;
  if (work < 20e9) return 8;
  return 9;
}

// SVT-AV1 refuses presets slower than 8 above 21,012,480 luma samples (beyond 4K, e.g. 8K) in
// its 1.x releases, slower than 5 in later ones; 8 satisfies both. The sides are counted as the
// encoder pads them, to multiples of 8.
constexpr double kLargePicture = 21012480;
constexpr std::int64_t kLargePicturePreset = 8;

std::int64_t fastestDemanded(std::int64_t w, std::int64_t h, std::int64_t preset) {
  const auto padded = [](std::int64_t side) {
    const std::int64_t rounded = (side + 7) / 8 * 8;
    return static_cast<double>(rounded);
  };
  if (padded(w) * padded(h) > kLargePicture) return std::max(preset, kLargePicturePreset);
  return preset;
}

} // namespace

VideoCodec chooseCodec(const Options& options) {
  if (options.Codec.empty() || options.Codec == "av1") return VideoCodec::AV1;
  if (options.Codec == "h264" || options.NoHEVC) return VideoCodec::H264;
  return VideoCodec::H265;
}

double effectiveRate(double fps) {
  return fps <= 30 ? fps : std::sqrt(fps / 30) * 30;
}

std::int64_t shortSideOf(const MediaInfo& info) {
  return std::min(info.Width, info.Height);
}

std::int64_t planPicture(const MediaInfo& info, const Options& options, Plan& plan) {
  const VideoCodec codec = chooseCodec(options);
  const std::int64_t shortSide = shortSideOf(info);
  const double bitrate = static_cast<double>(plan.VideoBitrate);
  const double eff = effectiveRate(info.FPS);
  const Ladder ladder(info, shortSide);

  const Choice c = codec == VideoCodec::H264
                       ? searchH264(ladder, bitrate, info.FPS, eff, shortSide)
                       : searchAV1OrH265(ladder, bitrate, info.FPS, eff, shortSide, codec);
  Rung rung = *c.rung;
  // A picture smaller than AV1 allows is scaled up to the smallest size the encoder takes, in
  // its own proportions; a side without a proportion still gets the minimum.
  if (codec == VideoCodec::AV1 && (rung.w < kMinAV1Side || rung.h < kMinAV1Side)) {
    const std::int64_t side = std::max(rung.side, kMinAV1Side);
    auto [w, h] = scaledDims(info.Width, info.Height, side);
    w = std::max(w, kMinAV1Side);
    h = std::max(h, kMinAV1Side);
    rung = Rung{side, w, h, pixelCount(w, h)};
  }

  // Choosing the effective rate keeps the source's own rate in the output.
  plan.OutFPS = isLower(c.rate, info.FPS) && c.rate != eff ? c.rate : 0;
  plan.OutW = rung.w;
  plan.OutH = rung.h;
  plan.Downscaled = rung.side < shortSide;
  const double finalBpp = bitsPerPixel(bitrate, rung, c.rate);
  plan.LowQuality = finalBpp < (codec == VideoCodec::H264 ? 0.02 : 0.009);
  plan.HEVC = codec == VideoCodec::H265;
  plan.AV1 = codec == VideoCodec::AV1;
  plan.AV1Preset =
      plan.AV1 ? fastestDemanded(rung.w, rung.h, av1Preset(c.rate * info.Duration * rung.pixels))
               : 0;
  return rung.side;
}

std::int64_t stepDownPicture(const MediaInfo& info, Plan& plan) {
  const std::int64_t now = std::min(plan.OutW, plan.OutH);
  for (std::int64_t side : kFixedRungs) {
    if (side >= now) continue;
    auto [w, h] = scaledDims(info.Width, info.Height, side);
    if (plan.AV1 && (w < kMinAV1Side || h < kMinAV1Side)) break;
    plan.OutW = w;
    plan.OutH = h;
    plan.Downscaled = side < shortSideOf(info);
    plan.LowQuality = true;
    return side;
  }
  const double rate = plan.OutFPS > 0 ? plan.OutFPS : info.FPS;
  for (double lower : {25.0, 15.0, 12.0, 10.0}) {
    if (!isLower(lower, rate)) continue;
    plan.OutFPS = lower;
    plan.LowQuality = true;
    return now;
  }
  return 0;
}

std::pair<std::int64_t, std::int64_t> scaledDims(std::int64_t width, std::int64_t height,
                                                 std::int64_t shortSide) {
  const double s = static_cast<double>(shortSide);
  // A side without a positive divisor has no proportional length; it falls to the minimum.
  auto along = [s](std::int64_t num, std::int64_t den) {
    if (den <= 0) return 0.0;
    return static_cast<double>(num) * s / static_cast<double>(den);
  };
  if (height <= width) return {evenSide(along(width, height)), evenSide(s)};
  return {evenSide(s), evenSide(along(height, width))};
}

} // namespace brevona
