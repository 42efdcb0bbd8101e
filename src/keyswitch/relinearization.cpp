// Relinearization keys: the switching key from S^2 to S that the tensor
// product needs.
#include <cstring>

#include "kestrel.h"
#include "keyswitch/keyswitch.h"
#include "ring/ring.h"

namespace check = kestrel::check;

extern "C" {

TRLWE_KS_Key trlwe_new_RL_key(TRLWE_Key key, int t, int base_bit) {
  check::trlwe_key(__func__, key, "key");
  check::gadget(__func__, t, "t", base_bit, "base_bit");
  // For k > 1 only the first polynomial of the squared key is defined (S_0^2);
  // the other polynomials of the squared key are set to zero, so their rows
  // encrypt zero. The tensor product uses k = 1 only.
  const int N = key->s[0]->N;
  TRLWE_Key key2 = trlwe_alloc_key(N, key->k, key->sigma);
  polynomial_naive_mul_torus(key2->s[0], key->s[0], key->s[0]);
  for (int i = 1; i < key->k; ++i) kestrel::ring::clear(key2->s[i]);
  TRLWE_KS_Key res = trlwe_new_KS_key(key, key2, t, base_bit);
  free_trlwe_key(key2);
  return res;
}

}  // extern "C"
