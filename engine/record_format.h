#pragma once
// The job log's rendering of a record: its fields in declaration order as
// {Name:value Name:value ...}; texts bare, booleans true/false, integers in decimal, floats in
// the shortest form that reads back the same (exponent form from 1e+06 up and below 1e-04).

#include "engine/types.h"

#include <string>

namespace brevona {

[[nodiscard]] std::string formatRecord(const MediaInfo& info);
[[nodiscard]] std::string formatRecord(const Plan& plan);

} // namespace brevona
