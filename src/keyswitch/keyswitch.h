// The key-switching layer: every switching key of the library and its use.
//
// Holds TLWE switching (tlwe_keyswitch.cpp), TRLWE switching
// (trlwe_keyswitch.cpp), relinearization keys (relinearization.cpp), the
// private switching pair (private_switch.cpp), the packing switches of TLWE
// samples into TRLWE samples, one file per kind (packing_lut.cpp,
// packing_one.cpp, packing_private.cpp, packing_full.cpp, with what the
// compressed-entry kinds share in packing.h and packing_generic.cpp), ring
// automorphisms with their keys (automorphism.cpp), the trace-based packing
// built on them (trace_packing.cpp) and the tensor product with
// relinearization (tensor.cpp). It may use the core, random, ring, LWE and
// TRGSW layers.
#pragma once
