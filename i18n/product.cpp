/*
 * Passes on the build's maker settings, so callers need no product_settings.h.
 */
#include "i18n/product.h"

#include "product_settings.h"

namespace brevona {

std::string_view makerName() {
  return settings::makerName;
}
std::string_view makerWeb() {
  return settings::makerWeb;
}

} // namespace brevona
