#include "engine/cmdline_encoders.h"

namespace brevona {

// Both hardware settings run the software encoder; the setting only decides which trial the job
// logs.
void appendHevcEncoder(Args& a, [[maybe_unused]] const std::string& hw) {
  a.insert(a.end(), {"-c:v", "libx265", "-preset", "medium", "-x265-params", "log-level=error"});
}

void appendH264Encoder(Args& a) {
  a.insert(a.end(), {"-c:v", "libx264", "-preset", "medium"});
}

} // namespace brevona
