#include "engine/cmdline_encoders.h"

namespace brevona {

// Media Foundation's encoders, with the hardware setting as given and unconstrained VBR.
void appendHevcEncoder(Args& a, const std::string& hw) {
  a.insert(a.end(), {"-c:v", "hevc_mf", "-hw_encoding", hw, "-rate_control", "u_vbr"});
}

void appendH264Encoder(Args& a) {
  a.insert(a.end(), {"-c:v", "h264_mf", "-hw_encoding", "0", "-rate_control", "u_vbr"});
}

} // namespace brevona
