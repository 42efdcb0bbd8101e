// One small object of every storable type over one set of secret keys, and
// what each object must do: decrypt to the message it was made with, switch,
// pack or bootstrap a fresh sample correctly. Used by the storage tests
// (round trips, hostile input, golden files) and by the program that writes
// the golden files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kestrel.h"

namespace kestrel::test {

// Sizes of an object set. Tiny sets make hostile-input runs cheap; the
// automorphism-based bootstrap key needs a ring of at least 256.
struct ObjectSizes {
  int n;         // TLWE key (input of switches, packings and bootstraps)
  int N;         // ring of every TRLWE-based object but the GA key
  int N_ga;      // ring of the GA key
  int l;         // TRGSW gadget levels
  int Bg_bit;    // TRGSW gadget base bits
  int t;         // digits of the switching and packing keys
  int base_bit;  // digit bits of the switching and packing keys
};

// The sizes of the golden files and round-trip tests, and the tiny ones.
ObjectSizes small_sizes();
ObjectSizes tiny_sizes();

// One object of a type, in a variant where the type has several (plain and
// unfolded bootstrap keys; packing-1 and private generic keys).
struct ObjectKind {
  kestrel_type type;
  int variant;
  const char* name;  // file-name stem, e.g. "bootstrap_key_unfolded"
};

// Every kind an object set makes.
const std::vector<ObjectKind>& object_kinds();
// Whether a kind has a seeded form.
bool seedable(kestrel_type type);

// The secret keys: a TLWE key of dimension n, a ring key of size N and one of
// size N_ga (k = 1), and the TRGSW keys over the two ring keys.
struct SecretKeys {
  TLWE_Key tlwe = nullptr;
  TRLWE_Key ring = nullptr;
  TRGSW_Key gsw = nullptr;
  TRLWE_Key ring_ga = nullptr;
  TRGSW_Key gsw_ga = nullptr;

  static SecretKeys make(const ObjectSizes& sizes);
  void release();
};

class ObjectSet {
 public:
  // Takes the keys (released with the set).
  ObjectSet(const ObjectSizes& sizes, SecretKeys keys);
  ~ObjectSet();
  ObjectSet(const ObjectSet&) = delete;
  ObjectSet& operator=(const ObjectSet&) = delete;

  const SecretKeys& keys() const { return keys_; }
  const ObjectSizes& sizes() const { return sizes_; }

  // A fresh object of the kind (secret-key kinds: the set's own key, which
  // the caller must not release).
  void* make(const ObjectKind& kind);
  // Releases an object made by make (keys excepted) or loaded.
  static void release(kestrel_type type, void* obj);

  // Whether obj does what an object of the kind made from these keys does.
  ::testing::AssertionResult works(const ObjectKind& kind, void* obj);
  // Uses obj as its kind is used, without judging the results: for objects
  // loaded from altered bytes, which must work without fault or leak.
  void exercise(const ObjectKind& kind, void* obj);

 private:
  TLWE_Key extracted(bool ga);
  // The small key's secret with more noise (the output of 24-bit rows).
  TLWE_Key noisy_tlwe();
  ObjectSizes sizes_;
  SecretKeys keys_;
  TLWE_Key extracted_ = nullptr;
  TLWE_Key extracted_ga_ = nullptr;
  TLWE_Key noisy_tlwe_ = nullptr;
};

// The messages the objects carry, fixed so that golden files can be checked.
Torus tlwe_message();
TorusPolynomial ring_message(int N);  // released by the caller
int gsw_exponent(int N);

}  // namespace kestrel::test
