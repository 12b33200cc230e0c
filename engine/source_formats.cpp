/*
 * Walks two comma-separated lists as views, without copying, and stops at the first whole name
 * they share: "mov,mp4" matches at "mov", "hls" nowhere.
 */
#include "engine/source_formats.h"

namespace brevona {
namespace {

bool listHas(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    // At the last name comma is npos, so substr takes all that is left.
    if (list.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

} // namespace

bool isVideoFormat(std::string_view formatName) {
  while (!formatName.empty()) {
    const std::size_t comma = formatName.find(',');
    const std::string_view name = formatName.substr(0, comma);
    if (!name.empty() && listHas(kVideoFormats, name)) return true;
    if (comma == std::string_view::npos) break;
    formatName.remove_prefix(comma + 1);
  }
  return false;
}

} // namespace brevona
