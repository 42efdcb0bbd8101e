/* The public header is C: this file must compile as C11 with every warning on. */
#include "kestrel.h"

Torus kestrel_c_header_check(TLWE c, TLWE_Key key) {
  return tlwe_phase(c, key);
}
