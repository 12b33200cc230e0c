#pragma once
// Whether standard error goes to a terminal, and how wide it is: the terminal command redraws one
// progress line there and prints whole lines elsewhere.

namespace brevona {

struct StderrTerminal {
  bool terminal = false;
  int columns = 0; // 0 when the width is not known
};

[[nodiscard]] StderrTerminal stderrTerminal();

} // namespace brevona
