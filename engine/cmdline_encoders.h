#pragma once
// The encoders of the family "mf" in the command lines, as each system has them: Media
// Foundation's on Windows, the software encoders in their place on Linux. Pure: each system's unit
// (cmdline_encoders_linux.cpp, cmdline_encoders_windows.cpp) only appends arguments.

#include "engine/cmdline.h"

#include <string>

namespace brevona {

// The H.265 encoder with the hardware setting `hw` ("0" or "1").
void appendHevcEncoder(Args& a, const std::string& hw);

// The H.264 encoder.
void appendH264Encoder(Args& a);

} // namespace brevona
