// The C++ header must compile, alone, under the strict warnings a program
// using it may turn on (see the flags of kestrel-hpp-header-check).
#include "kestrel.hpp"

Torus kestrel_hpp_header_check(const kestrel::tlwe& c, const kestrel::tlwe_key& key) {
  return tlwe_phase(c, key) + static_cast<Torus>(c.a().size() + key.s().size());
}
