// Reaching main means the catalogue held in this program decoded; the test looks at the status.
#include "i18n/catalog.h"

int main() {
  return brevona::curLang() == "en" ? 0 : 2;
}
