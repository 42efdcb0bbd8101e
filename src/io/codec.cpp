// The objects of each type: their parameters, their items in storage order,
// their seeds, and their allocation by loading.
#include <cstring>
#include <type_traits>

#include "bootstrap/bootstrap.h"
#include "io/io.h"
#include "keyswitch/keyswitch.h"

namespace kestrel::io {
namespace {

// ---- Reading the parameters of live objects ----------------------------------

uint64_t u(int v) {
  // Collapses each negative field to UINT64_MAX instead of letting it wrap to a neighbouring
  // value: -1 and -5 both become 18446744073709551615. The comparisons u(field) == expected
  // further down then fail for a negative field as long as the expected value is an ordinary size.
  return v < 0 ? UINT64_MAX : static_cast<uint64_t>(v);
}

// The k and N of a TRLWE or TRLWE_DFT sample (same record shape), false when
// a part is missing.
template <class Sample>
bool sample_shape(Sample c, uint64_t* k, uint64_t* N) {
  // Looks at c->b alone, since N is read from it. Whether c->a and its polynomials are present and
  // agree in length is left to ShapeCheck, which inspect runs once the parameters have passed.
  if (c == nullptr || c->b == nullptr) return false;
  *k = u(c->k);
  *N = u(c->b->N);
  return true;
}

template <class Gsw>
bool gsw_shape(Gsw c, Params* p) {
  // The shape comes from the first row. The other rows may still differ at this point; gsw_items
  // and ShapeCheck compare each of them with the parameters found here.
  if (c == nullptr || c->samples == nullptr) return false;
  p->l = u(c->l);
  p->Bg_bit = u(c->Bg_bit);
  return sample_shape(c->samples[0], &p->k, &p->N);
}

bool trlwe_ks_shape(TRLWE_KS_Key key, Params* p) {
  // The tests run left to right, so k and t are known to be at least 1 before s[0][0] is read
  // below. Here k and t count the rows and levels of the key, while k_out and N come from the
  // sample stored in it.
  if (key == nullptr || key->s == nullptr || key->k < 1 || key->t < 1 || key->s[0] == nullptr) return false;
  p->k = u(key->k);
  p->t = u(key->t);
  p->base_bit = u(key->base_bit);
  return sample_shape(key->s[0][0], &p->k_out, &p->N);
}

// The fields the plain, unfolded and GA bootstrap keys have in common.
template <class Key>
void bootstrap_shape(Key key, Params* p) {
  // Copies scalars and follows no pointer, so a key with missing arrays still passes here. The
  // null tests for the arrays are in gsw_array_items and in the GA case of for_each_item.
  p->n = u(key->n);
  p->k = u(key->k);
  p->N = u(key->N);
  p->Bg_bit = u(key->Bg_bit);
  p->l = u(key->l);
  p->unfolding = u(key->unfolding);
}

// The digits and inputs of the keys with an entry per (input, level):
// the TLWE switching keys of both layouts and the packing keys.
template <class Key>
void table_shape(Key key, Params* p) {
  p->n = u(key->n);
  p->t = u(key->t);
  p->base_bit = u(key->base_bit);
}

// The bytes of one row of a compact TLWE switching key.
size_t compact_row_bytes(const Params& p) {
  // The narrowing to int relies on parameters that have been through check_params: read_params may
  // have stored UINT64_MAX for a negative field, and inspect rejects bad parameters before its
  // walk gets here.
  return keyswitch::compact_row_bytes(static_cast<int>(p.n_out), static_cast<int>(p.row_bits));
}

// The handles are the caller's; they are only read here.
bool read_params(const void* const_obj, kestrel_type type, Params* p) {
  // Each case fills the fields its type has and leaves the others alone, so *p has to be reset
  // beforehand, as inspect does. A false result may leave *p partly filled.
  void* obj = const_cast<void*>(const_obj);
  switch (type) {
    case KESTREL_TYPE_TLWE: {
      auto c = static_cast<TLWE>(obj);
      p->n = u(c->n);
      return true;
    }
    case KESTREL_TYPE_TRLWE:
    case KESTREL_TYPE_TRLWE_COMPRESSED:
      return sample_shape(static_cast<TRLWE>(obj), &p->k, &p->N);
    case KESTREL_TYPE_TRLWE_DFT:
      return sample_shape(static_cast<TRLWE_DFT>(obj), &p->k, &p->N);
    case KESTREL_TYPE_TRGSW:
      return gsw_shape(static_cast<TRGSW>(obj), p);
    case KESTREL_TYPE_TRGSW_DFT:
      return gsw_shape(static_cast<TRGSW_DFT>(obj), p);
    case KESTREL_TYPE_TRGSW_REG:
      // The parameters are taken from the positive half. The negative half is held to the same
      // values when for_each_item walks it.
      return gsw_shape(static_cast<TRGSW_REG>(obj)->positive, p);
    case KESTREL_TYPE_TLWE_KEY: {
      auto key = static_cast<TLWE_Key>(obj);
      p->n = u(key->n);
      p->sigma = key->sigma;
      return true;
    }
    case KESTREL_TYPE_TRLWE_KEY:
    case KESTREL_TYPE_TRGSW_KEY: {
      // This cast is provisional: for a TRGSW key, obj is a different record, and key is replaced
      // by its inner trlwe_key before anything is read through it.
      TRLWE_Key key = static_cast<TRLWE_Key>(obj);
      if (type == KESTREL_TYPE_TRGSW_KEY) {
        auto gk = static_cast<TRGSW_Key>(obj);
        p->l = u(gk->l);
        p->Bg_bit = u(gk->Bg_bit);
        key = gk->trlwe_key;
      }
      // With k below 1 there is no s[0] to take N from, so the count is tested before the element.
      if (key == nullptr || key->s == nullptr || key->k < 1 || key->s[0] == nullptr) return false;
      p->N = u(key->s[0]->N);
      p->k = u(key->k);
      p->sigma = key->sigma;
      return true;
    }
    case KESTREL_TYPE_TLWE_KS_KEY: {
      auto key = static_cast<TLWE_KS_Key>(obj);
      table_shape(key, p);
      // Each count is tested before the index that needs it. A base_bit of 0 would mean 2^0 - 1 =
      // 0 entries, so s[0][0][0] may be read once base_bit is at least 1. The layout test comes
      // first because build leaves s null in a compact key.
      if (key->layout != KESTREL_TLWE_KS_TABLE || key->s == nullptr || key->n < 1 || key->s[0] == nullptr ||
          key->t < 1 || key->s[0][0] == nullptr || key->base_bit < 1 || key->s[0][0][0] == nullptr)
        return false;
      // The output size is taken from the first stored entry, not from the key's n_out field; the
      // compact layout has no entry records and reads the field.
      p->n_out = u(key->s[0][0][0]->n);
      return true;
    }
    case KESTREL_TYPE_TLWE_KS_KEY_COMPACT: {
      auto key = static_cast<TLWE_KS_Key>(obj);
      table_shape(key, p);
      p->n_out = u(key->n_out);
      p->row_bits = u(key->row_bits);
      // The fields are copied before the layout is known to match, which does no harm as they are
      // plain scalars; on false, inspect stops before using them.
      return key->layout == KESTREL_TLWE_KS_COMPACT && key->rows != nullptr;
    }
    case KESTREL_TYPE_TRLWE_KS_KEY:
      return trlwe_ks_shape(static_cast<TRLWE_KS_Key>(obj), p);
    case KESTREL_TYPE_TRLWE_PRIV_KS_KEY:
    case KESTREL_TYPE_PACKING1_KS_KEY_CDKS21:
    case KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET: {
      // The handle is an array of keys, and the first one supplies the common parameters. The rest
      // are compared with them in trlwe_ks_items.
      if (!trlwe_ks_shape(static_cast<TRLWE_KS_Key*>(obj)[0], p)) return false;
      // The array's length follows from its type and ring size.
      p->count = 2;
      // Nothing in the array records its length, so the count is derived and the caller must
      // supply that many handles. With N = 1024, an automorphism set has 1024 keys, a private
      // switching pair has 2, and a CDKS21 packing key has log2_of(1024).
      if (type == KESTREL_TYPE_PACKING1_KS_KEY_CDKS21) p->count = static_cast<uint64_t>(log2_of(p->N));
      if (type == KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET) p->count = p->N;
      return true;
    }
    case KESTREL_TYPE_LUT_PACKING_KS_KEY: {
      auto key = static_cast<LUT_Packing_KS_Key>(obj);
      table_shape(key, p);
      p->torus_base = u(key->torus_base);
      // One index deeper than the other tables, because torus_base adds a dimension between the
      // input and the level. As above, each count is tested before the index that depends on it.
      if (key->s == nullptr || key->n < 1 || key->s[0] == nullptr || key->torus_base < 1 ||
          key->s[0][0] == nullptr || key->t < 1 || key->s[0][0][0] == nullptr || key->base_bit < 1)
        return false;
      return sample_shape(key->s[0][0][0][0], &p->k_out, &p->N);
    }
    case KESTREL_TYPE_GENERIC_KS_KEY: {
      auto key = static_cast<Generic_KS_Key>(obj);
      table_shape(key, p);
      // A nonzero include_b lengthens the table: both the walk and build use n + include_b rows,
      // so n = 500 with include_b = 1 gives 501.
      p->include_b = u(key->include_b);
      if (key->s == nullptr || key->n < 1 || key->s[0] == nullptr || key->t < 1 || key->s[0][0] == nullptr ||
          key->base_bit < 1)
        return false;
      return sample_shape(key->s[0][0][0], &p->k_out, &p->N);
    }
    case KESTREL_TYPE_BOOTSTRAP_KEY: {
      // The frequency-domain layout has a type of its own.
      auto key = static_cast<Bootstrap_Key>(obj);
      // Both bootstrap layouts share one record type, so the layout field decides which arrays may
      // be read. A mismatch here ends as KESTREL_ERR_ARGUMENT, unlike the TLWE switching keys,
      // whose mismatch other_layout reports as KESTREL_ERR_TYPE.
      if (key->layout != KESTREL_LAYOUT_STANDARD) return false;
      bootstrap_shape(key, p);
      return true;
    }
    case KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER: {
      auto key = static_cast<Bootstrap_Key>(obj);
      if (key->layout != KESTREL_LAYOUT_FOURIER) return false;
      bootstrap_shape(key, p);
      return true;
    }
    case KESTREL_TYPE_BOOTSTRAP_GA_KEY:
      bootstrap_shape(static_cast<Bootstrap_GA_Key>(obj), p);
      return true;
  }
  // Reached for a value outside the cases above. The switch has no default label, which lets a
  // compiler warn when a new enumerator is not handled here.
  return false;
}

// ---- Items in storage order ------------------------------------------------------

template <class Gsw>
bool gsw_items(Gsw c, const Params& p, ItemVisitor& v) {
  // l is compared before the loop because the row count comes from the parameters, not from the
  // sample: with k = 1 and l = 3 the loop reads 2 * 3 = 6 rows. A record with a smaller l would be
  // read past its end.
  if (c == nullptr || c->samples == nullptr || u(c->l) != p.l || u(c->Bg_bit) != p.Bg_bit) return false;
  const uint64_t rows = (p.k + 1) * p.l;
  for (uint64_t r = 0; r < rows; ++r)
    if (!v.visit(c->samples[r])) return false;
  return true;
}

// The entries of an array of count TRGSW samples (null: none).
template <class Gsw>
bool gsw_array_items(Gsw* arr, uint64_t count, const Params& p, ItemVisitor& v) {
  // A missing array fails the walk even when count is 0, so a caller must pick the array that the
  // layout and unfolding really use.
  if (arr == nullptr) return false;
  for (uint64_t i = 0; i < count; ++i)
    if (!gsw_items(arr[i], p, v)) return false;
  return true;
}

// A TRLWE switching key of the parameters' rows, levels and digit width.
bool trlwe_ks_items(TRLWE_KS_Key key, uint64_t k, uint64_t t, uint64_t base_bit, ItemVisitor& v) {
  // Takes the three sizes separately instead of a Params because the automorphism keys of a GA key
  // pass 1, l and Bg_bit in these places.
  if (key == nullptr || key->s == nullptr || u(key->k) != k || u(key->t) != t || u(key->base_bit) != base_bit)
    return false;
  for (uint64_t i = 0; i < k; ++i) {
    if (key->s[i] == nullptr) return false;
    for (uint64_t j = 0; j < t; ++j)
      if (!v.visit(key->s[i][j])) return false;
  }
  return true;
}

// Hands the visitor the bare coefficient array, which carries no length. The length of each
// polynomial is therefore checked here; a visitor can do no more than test the pointer.
bool trlwe_key_items(TRLWE_Key key, const Params& p, ItemVisitor& v) {
  if (key == nullptr || key->s == nullptr || u(key->k) != p.k) return false;
  for (uint64_t i = 0; i < p.k; ++i) {
    IntPolynomial s = key->s[i];
    if (s == nullptr || u(s->N) != p.N || !v.visit(s->coeffs)) return false;
  }
  return true;
}

// A table of rows i < rows, levels j < t, entries 2^base_bit - 1.
template <class Row>
bool table_items(Row* const* s, uint64_t rows, const Params& p, ItemVisitor& v) {
  // With base_bit = 4 there are 15 entries per level. The shift is defined for base_bit below 64,
  // so the parameters must be checked before a table is walked. new_table uses the same formula,
  // and the two must stay in step.
  const uint64_t entries = (uint64_t{1} << p.base_bit) - 1;
  if (s == nullptr) return false;
  for (uint64_t i = 0; i < rows; ++i) {
    if (s[i] == nullptr) return false;
    for (uint64_t j = 0; j < p.t; ++j) {
      if (s[i][j] == nullptr) return false;
      for (uint64_t e = 0; e < entries; ++e)
        if (!v.visit(s[i][j][e])) return false;
    }
  }
  return true;
}

}  // namespace

// Visits the items of group g in storage order and stops at the first false, whether from the
// visitor or from a missing part. Depending on the type, an item is a sample record, a bare word
// array or the address of a compact row, and the visitor must know which from the group. The order
// has to match the one build lays out. g matters for the GA bootstrap key alone.
bool for_each_item(const void* obj, kestrel_type type, const Params& p, int g, ItemVisitor& v) {
  void* o = const_cast<void*>(obj);
  switch (type) {
    case KESTREL_TYPE_TLWE:
    case KESTREL_TYPE_TRLWE:
    case KESTREL_TYPE_TRLWE_COMPRESSED:
    case KESTREL_TYPE_TRLWE_DFT:
      return v.visit(o);
    case KESTREL_TYPE_TRGSW:
      return gsw_items(static_cast<TRGSW>(o), p, v);
    case KESTREL_TYPE_TRGSW_DFT:
      return gsw_items(static_cast<TRGSW_DFT>(o), p, v);
    case KESTREL_TYPE_TRGSW_REG: {
      auto r = static_cast<TRGSW_REG>(o);
      return gsw_items(r->positive, p, v) && gsw_items(r->negative, p, v);
    }
    case KESTREL_TYPE_TLWE_KEY: {
      auto key = static_cast<TLWE_Key>(o);
      // The length needs no comparison here: p.n was read from this same key, or set into it by
      // build.
      return key->s != nullptr && v.visit(key->s);
    }
    case KESTREL_TYPE_TRLWE_KEY:
      return trlwe_key_items(static_cast<TRLWE_Key>(o), p, v);
    case KESTREL_TYPE_TRGSW_KEY:
      return trlwe_key_items(static_cast<TRGSW_Key>(o)->trlwe_key, p, v);
    case KESTREL_TYPE_TLWE_KS_KEY:
      return table_items(static_cast<TLWE_KS_Key>(o)->s, p.n, p, v);
    case KESTREL_TYPE_TLWE_KS_KEY_COMPACT: {
      // Rows are stepped through as bytes, since their size depends on n_out and row_bits. The row
      // for input i and level j is number i * t + j: with n = 3 and t = 2 there are 6 rows, the
      // last starting at 5 * bytes.
      uint8_t* row = static_cast<uint8_t*>(static_cast<TLWE_KS_Key>(o)->rows);
      const size_t bytes = compact_row_bytes(p);
      if (row == nullptr) return false;
      for (uint64_t r = 0; r < p.n * p.t; ++r, row += bytes)
        if (!v.visit(row)) return false;
      return true;
    }
    case KESTREL_TYPE_TRLWE_KS_KEY:
      return trlwe_ks_items(static_cast<TRLWE_KS_Key>(o), p.k, p.t, p.base_bit, v);
    case KESTREL_TYPE_TRLWE_PRIV_KS_KEY:
    case KESTREL_TYPE_PACKING1_KS_KEY_CDKS21:
    case KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET: {
      auto arr = static_cast<TRLWE_KS_Key*>(o);
      for (uint64_t c = 0; c < p.count; ++c)
        if (!trlwe_ks_items(arr[c], p.k, p.t, p.base_bit, v)) return false;
      return true;
    }
    case KESTREL_TYPE_LUT_PACKING_KS_KEY: {
      auto s = static_cast<LUT_Packing_KS_Key>(o)->s;
      if (s == nullptr) return false;
      // Each input owns a complete table whose rows are the torus_base values, so the order is
      // input, torus value, level, entry.
      for (uint64_t i = 0; i < p.n; ++i)
        if (!table_items(s[i], p.torus_base, p, v)) return false;
      return true;
    }
    case KESTREL_TYPE_GENERIC_KS_KEY:
      return table_items(static_cast<Generic_KS_Key>(o)->s, p.n + p.include_b, p, v);
    case KESTREL_TYPE_BOOTSTRAP_KEY: {
      auto key = static_cast<Bootstrap_Key>(o);
      // Unfolding 1 and larger unfoldings use different arrays with different item types: s holds
      // TRGSW_DFT samples, su holds TRGSW samples. The group's kind must agree with the branch
      // taken, because ShapeCheck casts by kind.
      if (p.unfolding == 1) return gsw_array_items(key->s, p.n, p, v);
      return gsw_array_items(key->su,
                             static_cast<uint64_t>(bootstrap::unfolded_entries(
                                 static_cast<int>(p.n), static_cast<int>(p.unfolding))),
                             p, v);
    }
    case KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER: {
      auto key = static_cast<Bootstrap_Key>(o);
      return gsw_array_items(key->sf,
                             static_cast<uint64_t>(bootstrap::fourier_entries(static_cast<int>(p.n),
                                                                              static_cast<int>(p.unfolding))),
                             p, v);
    }
    case KESTREL_TYPE_BOOTSTRAP_GA_KEY: {
      auto key = static_cast<Bootstrap_GA_Key>(o);
      // Group 0 is the TRGSW samples; any other g walks the automorphism keys.
      if (g == 0) {
        return gsw_array_items(key->s, p.n, p, v);
      }
      // The automorphism keys decompose with the TRGSW gadget.
      if (key->ak == nullptr) return false;
      // The arguments mirror the new_trlwe_ks call for ak in build: one row, l levels, digits of
      // Bg_bit. Changing one side alone makes inspect reject keys that build has made.
      for (uint64_t c = 0; c < p.N; ++c)
        if (!trlwe_ks_items(key->ak[c], 1, p.l, p.Bg_bit, v)) return false;
      return true;
    }
  }
  return false;
}

// Returns the address of the seed inside the object, so a caller can read it or store into it. s
// selects the key within an array and must be below that array's length; neither the range nor a
// null element is tested here, so the object should have been inspected or built first. Types with
// a single seed ignore s.
uint64_t* object_seed(const void* obj, kestrel_type type, const Params& p, int g, uint64_t s) {
  void* o = const_cast<void*>(obj);
  (void)p;
  switch (type) {
    case KESTREL_TYPE_TLWE_KS_KEY:
    case KESTREL_TYPE_TLWE_KS_KEY_COMPACT:
      return static_cast<TLWE_KS_Key>(o)->seed;
    case KESTREL_TYPE_TRLWE_KS_KEY:
      return static_cast<TRLWE_KS_Key>(o)->seed;
    case KESTREL_TYPE_TRLWE_PRIV_KS_KEY:
    case KESTREL_TYPE_PACKING1_KS_KEY_CDKS21:
    case KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET:
      return static_cast<TRLWE_KS_Key*>(o)[s]->seed;
    case KESTREL_TYPE_BOOTSTRAP_KEY:
    case KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER:
      return static_cast<Bootstrap_Key>(o)->seed;
    case KESTREL_TYPE_BOOTSTRAP_GA_KEY: {
      auto key = static_cast<Bootstrap_GA_Key>(o);
      // The GA key has one seed for its TRGSW samples and a separate one in each automorphism key.
      return g == 0 ? key->seed : key->ak[s]->seed;
    }
    default:
      // Null tells the caller that the type has no seed field at object level, as with plain
      // samples, secret keys and the packing tables.
      return nullptr;
  }
}

// ---- Checking live objects -----------------------------------------------------------

namespace {

// Whether every item has the shape of its group.
class ShapeCheck final : public ItemVisitor {
 public:
  // Keeps a reference, so the group must outlive the checker; in inspect it lives in the local
  // layout.
  explicit ShapeCheck(const Group& g) : g_(g) {}
  bool visit(void* item) override {
    switch (g_.kind) {
      case ItemKind::tlwe: {
        auto c = static_cast<TLWE>(item);
        return c != nullptr && c->a != nullptr && u(c->n) == g_.len;
      }
      case ItemKind::trlwe:
      case ItemKind::trlwe_dft: {
        // TRLWE and TRLWE_DFT share the record shape.
        auto c = static_cast<TRLWE>(item);
        // A TRLWE_DFT item is read through the TRLWE type, which depends on the two records
        // keeping the same field layout. k is compared before the loop, so c->a is indexed no
        // further than the sample's own k.
        if (c == nullptr || u(c->k) != g_.k || c->a == nullptr || !poly_ok(c->b, g_.len)) return false;
        for (uint64_t q = 0; q < g_.k; ++q)
          if (!poly_ok(c->a[q], g_.len)) return false;
        return true;
      }
      case ItemKind::compressed: {
        auto c = static_cast<TRLWE>(item);
        // A compressed sample stores one polynomial of length 2 in a[0] where a full sample has k
        // of length N. The remaining entries are not looked at, because new_compressed leaves them
        // null.
        return c != nullptr && u(c->k) == g_.k && c->a != nullptr && poly_ok(c->a[0], 2) &&
               poly_ok(c->b, g_.len);
      }
      case ItemKind::words:
      case ItemKind::row:
        // These items are bare memory without a stored length, so presence is all that can be
        // tested here.
        return item != nullptr;
    }
    return false;
  }

 private:
  static bool poly_ok(TorusPolynomial p, uint64_t N) {
    return p != nullptr && p->coeffs != nullptr && u(p->N) == N;
  }
  const Group& g_;
};

}  // namespace

namespace {

// A TLWE switching key of one layout named by the type of the other.
bool other_layout(const void* obj, kestrel_type type) {
  if (type != KESTREL_TYPE_TLWE_KS_KEY && type != KESTREL_TYPE_TLWE_KS_KEY_COMPACT) return false;
  const int layout = static_cast<const kestrel_tlwe_ks_key*>(obj)->layout;
  const int named = type == KESTREL_TYPE_TLWE_KS_KEY ? KESTREL_TLWE_KS_TABLE : KESTREL_TLWE_KS_COMPACT;
  // A layout value that is neither of the two is not reported as the other type; it goes on to
  // read_params, which refuses it, and ends as KESTREL_ERR_ARGUMENT.
  return layout != named && (layout == KESTREL_TLWE_KS_TABLE || layout == KESTREL_TLWE_KS_COMPACT);
}

}  // namespace

// Recovers and validates the parameters of a live object in steps that depend on each other: the
// type must be known before the handle is cast, the parameters must be in range before sizes and
// shifts are computed from them, and only then is each item compared with the layout. On failure
// *p may hold partial values.
kestrel_status inspect(const void* obj, kestrel_type type, Params* p) {
  *p = Params{};
  if (obj == nullptr || !type_known(type)) return KESTREL_ERR_ARGUMENT;
  // Has to precede read_params, which also refuses a wrong layout but would turn it into the less
  // specific KESTREL_ERR_ARGUMENT.
  if (other_layout(obj, type)) return KESTREL_ERR_TYPE;
  if (!read_params(obj, type, p)) return KESTREL_ERR_ARGUMENT;
  if (check_params(type, *p) != KESTREL_OK) return KESTREL_ERR_ARGUMENT;
  const Layout layout = layout_of(type, *p);
  for (int g = 0; g < layout.groups; ++g) {
    // Each group has its own kind and length, so it gets its own checker and its own walk.
    ShapeCheck check(layout.group[g]);
    if (!for_each_item(obj, type, *p, g, check)) return KESTREL_ERR_ARGUMENT;
  }
  return KESTREL_OK;
}

// ---- Building objects for loading ------------------------------------------------------

namespace {

// The memory comes from malloc and is not initialised, so a builder must set every field that is
// read later. The arena owns each block: on failure the builders simply return null and free
// nothing, and the arena's destructor releases what was already made. Once an allocation has
// failed, the arena refuses further ones.
template <class T>
T* record(Arena& a) {
  return static_cast<T*>(a.alloc(sizeof(T)));
}

// count should be at least 1: malloc(0) may return null, which Arena::track records as
// KESTREL_ERR_NOMEM.
template <class T>
T* array(Arena& a, uint64_t count) {
  return static_cast<T*>(a.alloc(sizeof(T) * count));
}

// A torus or frequency-domain polynomial (same record shape).
template <class Poly>
Poly new_poly(Arena& a, uint64_t N) {
  using Rec = std::remove_pointer_t<Poly>;
  // The record and its coefficients are two separate blocks. Each coefficient takes 8 bytes, so N
  // = 1024 asks for 8192 bytes at the arena's alignment. The coefficients stay unset until they
  // are loaded.
  Rec* p = record<Rec>(a);
  if (p == nullptr) return nullptr;
  p->N = static_cast<int>(N);
  p->coeffs = static_cast<decltype(p->coeffs)>(a.alloc_aligned(8 * N));
  return p->coeffs != nullptr ? p : nullptr;
}

TLWE new_tlwe(Arena& a, uint64_t n) {
  TLWE c = record<kestrel_tlwe>(a);
  if (c == nullptr) return nullptr;
  c->n = static_cast<int>(n);
  // Gives the scalar a defined value; the array allocated next is left unset for the loader to
  // fill.
  c->b = 0;
  c->a = static_cast<Torus*>(a.alloc_aligned(8 * n));
  return c->a != nullptr ? c : nullptr;
}

// A TRLWE or TRLWE_DFT sample (same record shape).
template <class Sample>
Sample new_sample(Arena& a, uint64_t k, uint64_t N) {
  using Rec = std::remove_pointer_t<Sample>;
  using Poly = std::remove_pointer_t<decltype(Rec::a)>;
  Rec* c = record<Rec>(a);
  if (c == nullptr) return nullptr;
  c->k = static_cast<int>(k);
  c->a = array<Poly>(a, k);
  if (c->a == nullptr) return nullptr;
  for (uint64_t q = 0; q < k; ++q)
    if ((c->a[q] = new_poly<Poly>(a, N)) == nullptr) return nullptr;
  c->b = new_poly<Poly>(a, N);
  return c->b != nullptr ? c : nullptr;
}

TRLWE new_compressed(Arena& a, uint64_t k, uint64_t N) {
  TRLWE c = record<kestrel_trlwe>(a);
  if (c == nullptr) return nullptr;
  c->k = static_cast<int>(k);
  // One seed entry; the others stay null, as trlwe_alloc_new_compressed_sample makes them.
  c->a = static_cast<TorusPolynomial*>(a.alloc_zeroed(sizeof(TorusPolynomial) * (k > 1 ? k : 1)));
  // The length 2 is what ShapeCheck demands of a[0]. In bytes this is 16, against k * 8 * N for
  // the polynomials of a full sample.
  if (c->a == nullptr || (c->a[0] = new_poly<TorusPolynomial>(a, 2)) == nullptr) return nullptr;
  c->b = new_poly<TorusPolynomial>(a, N);
  return c->b != nullptr ? c : nullptr;
}

template <class Gsw>
Gsw new_gsw(Arena& a, const Params& p) {
  using Rec = std::remove_pointer_t<Gsw>;
  using Sample = std::remove_pointer_t<decltype(Rec::samples)>;
  Rec* c = record<Rec>(a);
  if (c == nullptr) return nullptr;
  c->l = static_cast<int>(p.l);
  c->Bg_bit = static_cast<int>(p.Bg_bit);
  // The same row count as in gsw_items: k = 1 and l = 2 give 4 samples. If the two formulas
  // differ, the walk skips rows or runs past the array.
  const uint64_t rows = (p.k + 1) * p.l;
  c->samples = array<Sample>(a, rows);
  if (c->samples == nullptr) return nullptr;
  for (uint64_t r = 0; r < rows; ++r)
    if ((c->samples[r] = new_sample<Sample>(a, p.k, p.N)) == nullptr) return nullptr;
  return c;
}

TRLWE_Key new_trlwe_key(Arena& a, const Params& p) {
  TRLWE_Key key = record<kestrel_trlwe_key>(a);
  if (key == nullptr) return nullptr;
  key->k = static_cast<int>(p.k);
  key->sigma = p.sigma;
  key->s = array<IntPolynomial>(a, p.k);
  if (key->s == nullptr) return nullptr;
  for (uint64_t i = 0; i < p.k; ++i)
    if ((key->s[i] = new_poly<IntPolynomial>(a, p.N)) == nullptr) return nullptr;
  return key;
}

// k is the number of rows of the key, whereas k_out is the k of every sample inside it; the two
// may differ, and swapping them gives a key of the wrong shape.
TRLWE_KS_Key new_trlwe_ks(Arena& a, uint64_t k, uint64_t t, uint64_t base_bit, uint64_t k_out, uint64_t N) {
  TRLWE_KS_Key key = record<kestrel_trlwe_ks_key>(a);
  if (key == nullptr) return nullptr;
  key->k = static_cast<int>(k);
  key->t = static_cast<int>(t);
  key->base_bit = static_cast<int>(base_bit);
  // Zeroed because the record is uninitialised; object_seed hands out this field's address, where
  // a stored seed can be put.
  key->seed[0] = key->seed[1] = 0;
  key->s = array<TRLWE_DFT*>(a, k);
  if (key->s == nullptr) return nullptr;
  for (uint64_t i = 0; i < k; ++i) {
    if ((key->s[i] = array<TRLWE_DFT>(a, t)) == nullptr) return nullptr;
    for (uint64_t j = 0; j < t; ++j)
      if ((key->s[i][j] = new_sample<TRLWE_DFT>(a, k_out, N)) == nullptr) return nullptr;
  }
  return key;
}

// rows x t x (2^base_bit - 1) entries made by make().
template <class Entry, class Make>
Entry*** new_table(Arena& a, uint64_t rows, const Params& p, Make make) {
  const uint64_t entries = (uint64_t{1} << p.base_bit) - 1;
  Entry*** s = array<Entry**>(a, rows);
  if (s == nullptr) return nullptr;
  for (uint64_t i = 0; i < rows; ++i) {
    if ((s[i] = array<Entry*>(a, p.t)) == nullptr) return nullptr;
    for (uint64_t j = 0; j < p.t; ++j) {
      if ((s[i][j] = array<Entry>(a, entries)) == nullptr) return nullptr;
      // make() is called in row, level, entry order, exactly as table_items visits. The TLWE
      // switching key depends on this, since its make() deals out slices of a block by a running
      // index.
      for (uint64_t e = 0; e < entries; ++e)
        if ((s[i][j][e] = make()) == nullptr) return nullptr;
    }
  }
  return s;
}

// A bootstrap key record (plain, unfolded or GA) with the parameters set,
// no seed and no arrays yet.
template <class Rec>
Rec* new_bootstrap_record(Arena& a, const Params& p) {
  Rec* key = record<Rec>(a);
  if (key == nullptr) return nullptr;
  key->n = static_cast<int>(p.n);
  key->k = static_cast<int>(p.k);
  key->N = static_cast<int>(p.N);
  key->Bg_bit = static_cast<int>(p.Bg_bit);
  key->l = static_cast<int>(p.l);
  key->unfolding = static_cast<int>(p.unfolding);
  key->seed[0] = key->seed[1] = 0;
  // Both arrays start null so that the one the chosen form does not use stays recognisably absent.
  // Fields outside this common set, such as sf, layout and ak, remain uninitialised until build
  // sets them.
  key->s = nullptr;
  key->su = nullptr;
  return key;
}

// The digit fields of a table key (TLWE switching, LUT and generic packing).
template <class Rec>
Rec* new_table_record(Arena& a, const Params& p) {
  // Sets the shared digit fields and nothing else. The table pointer, and for TLWE keys the seed,
  // layout and row fields, are still uninitialised when this returns.
  Rec* key = record<Rec>(a);
  if (key == nullptr) return nullptr;
  key->n = static_cast<int>(p.n);
  key->t = static_cast<int>(p.t);
  key->base_bit = static_cast<int>(p.base_bit);
  return key;
}

template <class Gsw>
Gsw* new_gsw_array(Arena& a, uint64_t count, const Params& p) {
  Gsw* arr = array<Gsw>(a, count);
  if (arr == nullptr) return nullptr;
  for (uint64_t i = 0; i < count; ++i)
    if ((arr[i] = new_gsw<Gsw>(a, p)) == nullptr) return nullptr;
  return arr;
}

// The entries of a plain or frequency-domain bootstrap key as
// new_bootstrap_key and new_bootstrap_key_fourier lay them out
// (gsw::trgsw_alloc_DFT_block_array): the records one by one, the
// coefficient arrays of every entry slices of one large block, in entry,
// row, component order.
TRGSW_DFT* new_gsw_dft_block_array(Arena& a, uint64_t count, const Params& p) {
  const uint64_t rows = (p.k + 1) * p.l;
  // With count = 500, k = 1, l = 2 and N = 1024 there are 4 rows of 2 polynomials, so 500 * 8 *
  // 1024 = 4096000 words or 32768000 bytes. When the byte count would not fit, SIZE_MAX is
  // requested in place of a small wrapped product.
  const uint64_t words = mul_sat(mul_sat(count, rows * (p.k + 1)), p.N);
  double* next = static_cast<double*>(a.alloc_large(words > SIZE_MAX / 8 ? SIZE_MAX : 8 * words));
  if (next == nullptr) return nullptr;
  TRGSW_DFT* arr = array<TRGSW_DFT>(a, count);
  if (arr == nullptr) return nullptr;
  for (uint64_t i = 0; i < count; ++i) {
    TRGSW_DFT c = arr[i] = record<kestrel_trgsw_dft>(a);
    if (c == nullptr) return nullptr;
    c->l = static_cast<int>(p.l);
    c->Bg_bit = static_cast<int>(p.Bg_bit);
    if ((c->samples = array<TRLWE_DFT>(a, rows)) == nullptr) return nullptr;
    for (uint64_t r = 0; r < rows; ++r) {
      TRLWE_DFT row = c->samples[r] = record<kestrel_trlwe_dft>(a);
      if (row == nullptr) return nullptr;
      row->k = static_cast<int>(p.k);
      if ((row->a = array<DFT_Polynomial>(a, p.k)) == nullptr) return nullptr;
      // Runs to k inclusive: the first k polynomials go to row->a and the last to row->b, which
      // fixes the component order within the block.
      for (uint64_t q = 0; q <= p.k; ++q) {
        DFT_Polynomial poly = record<kestrel_dft_polynomial>(a);
        if (poly == nullptr) return nullptr;
        poly->N = static_cast<int>(p.N);
        // coeffs points into the shared block and must not be freed on its own. The pointer moves
        // on N doubles per polynomial, and after count * rows * (k + 1) of them it stands at the
        // end of the block.
        poly->coeffs = next;
        next += p.N;
        (q < p.k ? row->a[q] : row->b) = poly;
      }
    }
  }
  return arr;
}

}  // namespace

// Allocates an object whose shape is given by p, with its records filled in and its coefficients
// still to be loaded. The parameters should already be checked, since they are narrowed to int and
// used in sizes and shifts. The sizes and order must agree with for_each_item. All memory belongs
// to the arena, also when null is returned.
void* build(kestrel_type type, const Params& p, Arena& a) {
  switch (type) {
    case KESTREL_TYPE_TLWE:
      return new_tlwe(a, p.n);
    case KESTREL_TYPE_TRLWE:
      return new_sample<TRLWE>(a, p.k, p.N);
    case KESTREL_TYPE_TRLWE_COMPRESSED:
      return new_compressed(a, p.k, p.N);
    case KESTREL_TYPE_TRLWE_DFT:
      return new_sample<TRLWE_DFT>(a, p.k, p.N);
    case KESTREL_TYPE_TRGSW:
      return new_gsw<TRGSW>(a, p);
    case KESTREL_TYPE_TRGSW_DFT:
      return new_gsw<TRGSW_DFT>(a, p);
    case KESTREL_TYPE_TRGSW_REG: {
      TRGSW_REG r = record<kestrel_trgsw_reg>(a);
      if (r == nullptr || (r->positive = new_gsw<TRGSW_DFT>(a, p)) == nullptr ||
          (r->negative = new_gsw<TRGSW_DFT>(a, p)) == nullptr)
        return nullptr;
      return r;
    }
    case KESTREL_TYPE_TLWE_KEY: {
      TLWE_Key key = record<kestrel_tlwe_key>(a);
      if (key == nullptr) return nullptr;
      key->n = static_cast<int>(p.n);
      key->sigma = p.sigma;
      key->s = static_cast<Integer*>(a.alloc_aligned(8 * p.n));
      return key->s != nullptr ? key : nullptr;
    }
    case KESTREL_TYPE_TRLWE_KEY:
      return new_trlwe_key(a, p);
    case KESTREL_TYPE_TRGSW_KEY: {
      TRGSW_Key key = record<kestrel_trgsw_key>(a);
      if (key == nullptr) return nullptr;
      key->l = static_cast<int>(p.l);
      key->Bg_bit = static_cast<int>(p.Bg_bit);
      // The inner key is created just below for this record alone, so the record is marked as its
      // owner.
      key->owns_trlwe_key = 1;
      key->trlwe_key = new_trlwe_key(a, p);
      return key->trlwe_key != nullptr ? key : nullptr;
    }
    case KESTREL_TYPE_TLWE_KS_KEY: {
      TLWE_KS_Key key = new_table_record<kestrel_tlwe_ks_key>(a, p);
      if (key == nullptr) return nullptr;
      key->seed[0] = key->seed[1] = 0;
      key->layout = KESTREL_TLWE_KS_TABLE;
      key->n_out = static_cast<int>(p.n_out);
      key->row_bits = 64;
      key->rows = nullptr;
      // The block layout of tlwe_new_KS_key: one block of records, one of
      // masks, both at the first entry (free_tlwe_ks_key releases them so).
      const uint64_t total = p.n * p.t * ((uint64_t{1} << p.base_bit) - 1);
      const size_t stride = keyswitch::table_row_words(static_cast<int>(p.n_out));
      TLWE records = array<kestrel_tlwe>(a, total);
      // Skipped when the records failed, so the single null test on masks covers both allocations.
      Torus* masks = records == nullptr ? nullptr : static_cast<Torus*>(a.alloc_large(8 * stride * total));
      if (masks == nullptr) return nullptr;
      uint64_t e = 0;
      // The lambda captures e by reference, and new_table calls it once per entry in storage
      // order. Record e and mask slice e therefore belong together, and s[0][0][0] is the start of
      // the records block.
      key->s = new_table<TLWE>(a, p.n, p, [&] {
        TLWE c = &records[e];
        c->n = static_cast<int>(p.n_out);
        c->b = 0;
        // The increment sits in the last use of e, after records[e] was taken. Slices are stride
        // words apart, not n_out, so the spacing set by table_row_words is kept.
        c->a = masks + stride * e++;
        return c;
      });
      return key->s != nullptr ? key : nullptr;
    }
    case KESTREL_TYPE_TLWE_KS_KEY_COMPACT: {
      // The layout of tlwe_new_compact_KS_key: one block of rows, whose
      // padding words are zero.
      TLWE_KS_Key key = new_table_record<kestrel_tlwe_ks_key>(a, p);
      if (key == nullptr) return nullptr;
      key->s = nullptr;
      key->seed[0] = key->seed[1] = 0;
      key->layout = KESTREL_TLWE_KS_COMPACT;
      key->n_out = static_cast<int>(p.n_out);
      key->row_bits = static_cast<int>(p.row_bits);
      // n * t rows of equal size, the same count and stride that for_each_item steps through.
      const size_t bytes = static_cast<size_t>(p.n * p.t) * compact_row_bytes(p);
      if ((key->rows = a.alloc_large(bytes)) == nullptr) return nullptr;
      std::memset(key->rows, 0, bytes);
      return key;
    }
    case KESTREL_TYPE_TRLWE_KS_KEY:
      return new_trlwe_ks(a, p.k, p.t, p.base_bit, p.k_out, p.N);
    case KESTREL_TYPE_TRLWE_PRIV_KS_KEY:
    case KESTREL_TYPE_PACKING1_KS_KEY_CDKS21:
    case KESTREL_TYPE_AUTOMORPHISM_KS_KEYSET: {
      TRLWE_KS_Key* arr = array<TRLWE_KS_Key>(a, p.count);
      if (arr == nullptr) return nullptr;
      for (uint64_t c = 0; c < p.count; ++c)
        if ((arr[c] = new_trlwe_ks(a, p.k, p.t, p.base_bit, p.k_out, p.N)) == nullptr) return nullptr;
      return arr;
    }
    case KESTREL_TYPE_LUT_PACKING_KS_KEY: {
      LUT_Packing_KS_Key key = new_table_record<kestrel_lut_packing_ks_key>(a, p);
      if (key == nullptr) return nullptr;
      key->torus_base = static_cast<int>(p.torus_base);
      if ((key->s = array<TRLWE***>(a, p.n)) == nullptr) return nullptr;
      // Builds one table per input, with torus_base as its row count. The samples are compressed
      // ones of size k_out, which is the k that read_params finds in them.
      for (uint64_t i = 0; i < p.n; ++i)
        if ((key->s[i] = new_table<TRLWE>(a, p.torus_base, p,
                                          [&] { return new_compressed(a, p.k_out, p.N); })) == nullptr)
          return nullptr;
      return key;
    }
    case KESTREL_TYPE_GENERIC_KS_KEY: {
      Generic_KS_Key key = new_table_record<kestrel_generic_ks_key>(a, p);
      if (key == nullptr) return nullptr;
      key->include_b = static_cast<int>(p.include_b);
      key->s = new_table<TRLWE>(a, p.n + p.include_b, p, [&] { return new_compressed(a, p.k_out, p.N); });
      return key->s != nullptr ? key : nullptr;
    }
    case KESTREL_TYPE_BOOTSTRAP_KEY: {
      Bootstrap_Key key = new_bootstrap_record<kestrel_bootstrap_key>(a, p);
      if (key == nullptr) return nullptr;
      key->sf = nullptr;
      key->layout = KESTREL_LAYOUT_STANDARD;
      // Unfolding 1 puts all coefficients in one block of frequency-domain samples. Larger
      // unfoldings use su with separately allocated TRGSW samples, and s stays null.
      if (p.unfolding == 1) {
        key->s = new_gsw_dft_block_array(a, p.n, p);
        return key->s != nullptr ? key : nullptr;
      }
      const uint64_t entries = static_cast<uint64_t>(
          bootstrap::unfolded_entries(static_cast<int>(p.n), static_cast<int>(p.unfolding)));
      key->su = new_gsw_array<TRGSW>(a, entries, p);
      return key->su != nullptr ? key : nullptr;
    }
    case KESTREL_TYPE_BOOTSTRAP_KEY_FOURIER: {
      Bootstrap_Key key = new_bootstrap_record<kestrel_bootstrap_key>(a, p);
      if (key == nullptr) return nullptr;
      key->layout = KESTREL_LAYOUT_FOURIER;
      // The entry count comes from the same fourier_entries call as in for_each_item, so the array
      // and the walk have equal length.
      key->sf = new_gsw_dft_block_array(a,
                                        static_cast<uint64_t>(bootstrap::fourier_entries(
                                            static_cast<int>(p.n), static_cast<int>(p.unfolding))),
                                        p);
      return key->sf != nullptr ? key : nullptr;
    }
    case KESTREL_TYPE_BOOTSTRAP_GA_KEY: {
      // The parameters allow unfolding 1 only.
      Bootstrap_GA_Key key = new_bootstrap_record<kestrel_bootstrap_ga_key>(a, p);
      if (key == nullptr) return nullptr;
      key->ak = nullptr;
      if ((key->s = new_gsw_array<TRGSW_DFT>(a, p.n, p)) == nullptr) return nullptr;
      if ((key->ak = array<TRLWE_KS_Key>(a, p.N)) == nullptr) return nullptr;
      // One key for each c below N, with the sizes that for_each_item expects: 1 row, l levels,
      // Bg_bit digits, and samples of the bootstrap key's own k and N.
      for (uint64_t c = 0; c < p.N; ++c)
        if ((key->ak[c] = new_trlwe_ks(a, 1, p.l, p.Bg_bit, p.k, p.N)) == nullptr) return nullptr;
      return key;
    }
  }
  // An unhandled type also gives null, but leaves the arena's status as it was, so a caller cannot
  // rely on that status alone to notice it.
  return nullptr;
}

}  // namespace kestrel::io
