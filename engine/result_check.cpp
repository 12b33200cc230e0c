#include "engine/result_check.h"

#include "common/format.h"
#include "engine/probe.h"
#include "i18n/catalog.h"

#include <cmath>

namespace brevona {

Status checkResult(const Tools& tools, const Context& ctx, const MediaInfo& source,
                   const std::string& path) {
  const auto got = Probe(tools, ctx, path);
  if (!got) return fail(T("e_badresult", got.error().message));
  if (source.HasAudio && !got->HasAudio) return fail(T("e_badresult", std::string("no audio")));
  if (!source.HasAudio && got->HasAudio)
    return fail(T("e_badresult", std::string("unexpected audio")));
  if (!(std::fabs(got->Duration - source.Duration) <= 1.0))
    return fail(T("e_badresult", "length " + fmtFixed(got->Duration, 2) + " s, source " +
                                     fmtFixed(source.Duration, 2) + " s"));
  return {};
}

} // namespace brevona
