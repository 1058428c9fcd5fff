// The XORWOW generator of the simulated device: seeding, 32-bit draws and skip-ahead,
// bit for bit the device library's curandState, so that a run on the simulated device
// draws the numbers a real device would.
//
// A draw is Marsaglia's xorshift over five words plus a Weyl counter. The xorshift part
// is linear over GF(2) on the 160 state bits, so skipping n draws is one product with
// the transition matrix raised to n. The powers of two of that matrix are computed at
// build time (generate_xorwow_tables writes them out with BuildTables, the build
// compiles them in as kTables), so that no process spends milliseconds on them.
#pragma once

namespace xorwow {

// Field order, size and alignment follow the device library's state, so a buffer of
// states has the device's layout; the spare words stand for its normal-distribution
// cache, which 32-bit draws never use.
struct alignas(8) State {
  unsigned int d;     // Weyl counter
  unsigned int v[5];  // xorshift words v0 ... v4
  unsigned int spare[6];
};
static_assert(sizeof(State) == 48, "State must have the device state's size");
static_assert(alignof(State) == 8, "State must have the device state's alignment");

namespace detail {

constexpr int kBits = 160;
constexpr int kWords = 5;
constexpr int kPowers = 64;
// log2 of the draws in one subsequence.
constexpr int kSequenceLog2 = 67;
constexpr unsigned int kWeyl = 362437;

// The xorshift half of a draw.
inline void Step(unsigned int* v) {
  const unsigned int t = v[0] ^ (v[0] >> 2);
  v[0] = v[1];
  v[1] = v[2];
  v[2] = v[3];
  v[3] = v[4];
  v[4] = (v[4] ^ (v[4] << 4)) ^ (t ^ (t << 1));
}

// A linear map on the state bits (bit b of v[w] is bit 32w + b), stored by columns:
// column j is the image of bit j, so a product is the XOR of the columns of the set bits.
struct Matrix {
  unsigned int col[kBits][kWords];
};

// out = m x; out may alias x.
inline void Apply(const Matrix& m, const unsigned int* x, unsigned int* out) {
  unsigned int r[kWords] = {};
  for (int j = 0; j < kBits; ++j) {
    const unsigned int mask = 0u - ((x[j / 32] >> (j % 32)) & 1u);
    for (int w = 0; w < kWords; ++w) r[w] ^= m.col[j][w] & mask;
  }
  for (int w = 0; w < kWords; ++w) out[w] = r[w];
}

// out = m m, with out distinct from m. Column j of the square is m applied to column j
// of m; the columns of m are taken eight at a time through the XORs of all their 256
// subsets, which builds the tables in well under half the time of 160 calls of Apply.
inline void Square(const Matrix& m, Matrix* out) {
  *out = Matrix{};
  for (int first = 0; first < kBits; first += 8) {
    unsigned int subsets[256][kWords] = {};
    for (int b = 0; b < 8; ++b) {
      const unsigned int* c = m.col[first + b];
      for (int i = 0; i < 1 << b; ++i) {
        for (int w = 0; w < kWords; ++w) subsets[(1 << b) + i][w] = subsets[i][w] ^ c[w];
      }
    }
    for (int j = 0; j < kBits; ++j) {
      const unsigned int byte = (m.col[j][first / 32] >> (first % 32)) & 0xffu;
      for (int w = 0; w < kWords; ++w) out->col[j][w] ^= subsets[byte][w];
    }
  }
}

// offset[k] skips 2^k draws, sequence[k] skips 2^k subsequences (2^(67 + k) draws).
struct Tables {
  Matrix offset[kPowers];
  Matrix sequence[kPowers];
};

// Computes every table entry by repeated squaring.
inline void BuildTables(Tables* tables) {
  for (int j = 0; j < kBits; ++j) {
    unsigned int* c = tables->offset[0].col[j];
    for (int w = 0; w < kWords; ++w) c[w] = 0;
    c[j / 32] = 1u << (j % 32);
    Step(c);
  }
  for (int k = 1; k < kPowers; ++k) Square(tables->offset[k - 1], &tables->offset[k]);
  Matrix a = tables->offset[kPowers - 1];
  for (int k = kPowers; k < kSequenceLog2; ++k) {
    Matrix b;
    Square(a, &b);
    a = b;
  }
  Square(a, &tables->sequence[0]);
  for (int k = 1; k < kPowers; ++k) Square(tables->sequence[k - 1], &tables->sequence[k]);
}

// What BuildTables computes, as the build computed it (gpu_kernel's generated source).
extern const Tables kTables;

inline void ApplyPowers(const Matrix (&powers)[kPowers], unsigned long long n, State* state) {
  for (int k = 0; n != 0; ++k, n >>= 1) {
    if (n & 1u) Apply(powers[k], state->v, state->v);
  }
}

}  // namespace detail

// Advances `state` by one draw and returns its 32 random bits.
inline unsigned int Next(State* state) {
  detail::Step(state->v);
  state->d += detail::kWeyl;
  return state->v[4] + state->d;
}

// Advances `state` as `n` draws would.
inline void Skipahead(unsigned long long n, State* state) {
  detail::ApplyPowers(detail::kTables.offset, n, state);
  state->d += detail::kWeyl * static_cast<unsigned int>(n);
}

// Advances `state` by `n` subsequences of 2^67 draws; the counter advances by a
// multiple of 2^32 and so stays put.
inline void SkipaheadSequence(unsigned long long n, State* state) {
  detail::ApplyPowers(detail::kTables.sequence, n, state);
}

// Seeds `state` as the device library's curand_init does: the state of `seed`, moved
// to the start of subsequence `subsequence` and then `offset` draws further.
inline void Init(unsigned long long seed, unsigned long long subsequence, unsigned long long offset,
                 State* state) {
  const unsigned int s0 = static_cast<unsigned int>(seed) ^ 0xaad26b49u;
  const unsigned int s1 = static_cast<unsigned int>(seed >> 32) ^ 0xf7dcefddu;
  const unsigned int t0 = 1099087573u * s0;
  const unsigned int t1 = 2591861531u * s1;
  *state = State{};
  state->d = 6615241u + t1 + t0;
  state->v[0] = 123456789u + t0;
  state->v[1] = 362436069u ^ t0;
  state->v[2] = 521288629u + t1;
  state->v[3] = 88675123u ^ t1;
  state->v[4] = 5783321u + t0;
  SkipaheadSequence(subsequence, state);
  Skipahead(offset, state);
}

}  // namespace xorwow
