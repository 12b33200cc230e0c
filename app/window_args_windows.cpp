/*
 * Reads the DNS host name and narrows it; on success size excludes the terminator.
 */
#include "app/window_args.h"

#include "common/win32_support.h"

namespace brevona {

std::string localHostName() {
  wchar_t name[256];
  DWORD size = 256;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
  return win32::narrow(std::wstring_view(name, size));
}

} // namespace brevona
