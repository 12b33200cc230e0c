/*
 * Builds JavaScript calls and one JSON answer as plain strings, without touching the window; the
 * controller evaluates or returns them.
 */
#include "app/host_scripts.h"

#include "app/typed_binding.h"
#include "common/format.h"
#include "common/script_literal.h"

#include <nlohmann/json.hpp>

namespace brevona {

std::string loadedReply(const std::optional<std::string>& errorText) {
  if (!errorText) return "{}";
  return bridge_detail::dumpJson(nlohmann::json{{"error", *errorText}});
}

std::string progressScript(double fraction, std::string_view message, std::optional<double> left) {
  // A fraction of 0.5 with -1 left gives onProgress(0.5000,…,-1.0); without `left` the third
  // argument is absent altogether.
  std::string s = "onProgress(" + fmtFixed(fraction, 4) + "," + Q(message);
  if (left) {
    // Not "," + text: GCC 12's optimiser warns (-Wrestrict) about that form.
    s += ',';
    s += fmtFixed(*left, 1);
  }
  return s + ")";
}

std::string noticeScript(std::string_view message) {
  return "onNotice(" + Q(message) + ")";
}

std::string failedScript(std::string_view message) {
  return "onFinished(false," + Q(message) + ",false)";
}

std::string succeededScript(std::string_view message, std::string_view sizeText) {
  // Progress is set to 1 first, because the last report sent during the job may have been lower.
  // The third argument of onFinished is true only here, and only here does a size follow.
  return "onProgress(1,'');onFinished(true," + Q(message) + ",true," + Q(sizeText) + ")";
}

std::string chosenScript(std::string_view path, std::string_view name, std::string_view notice) {
  return "onChosen(" + Q(path) + "," + Q(name) + "," + Q(notice) + ")";
}

std::string dragOverScript(bool over) {
  return over ? "onDragOver(true)" : "onDragOver(false)";
}

std::string dropNoticeScript(std::string_view text) {
  return "onDropNotice(" + Q(text) + ")";
}

} // namespace brevona
