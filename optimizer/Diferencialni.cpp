/*
 * Evolves a population of parameter vectors towards a lower objective, with every random number
 * taken from hostrandom::Draw. Allocate leaves rows without an evaluated objective, so
 * InitPopulation must run before Reprodukce, which compares the values stored at index D. Each
 * candidate is built in the single trial row and swapped with the parent it beats. The best-row
 * and spread queries read the stored values and evaluate nothing.
 */
#include "optimizer/Diferencialni.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "optimizer/HostRandom.h"

namespace {

// The donor draw needs three rows besides the target: with fewer it never ends.
constexpr int kMinPopulation = 4;

// The default population, 10 D rows, must be an int: so must D + 1, a row's length.
constexpr int kMaxDimension = std::numeric_limits<int>::max() / 10;

int RequireDimension(int d) {
  if (d < 1) throw std::invalid_argument("dimension must be at least 1, got " + std::to_string(d));
  if (d > kMaxDimension)
    throw std::invalid_argument("dimension must be at most " + std::to_string(kMaxDimension) + " (10 D rows), got " +
                                std::to_string(d));
  return d;
}

void RequirePopulation(int np) {
  if (np < kMinPopulation)
    throw std::invalid_argument("population must be at least " + std::to_string(kMinPopulation) + ", got " +
                                std::to_string(np));
}

}  // namespace

// Members initialise in declaration order, D before NP, so RequireDimension rejects a D that is
// too large before 10 * D is computed and could overflow an int.
Diferencialni::Diferencialni(int D) : F(0.8), CR(0.85), D(RequireDimension(D)), NP(10 * D) { Allocate(); }

void Diferencialni::Allocate() {
  // The old rows and trial are released before the new ones are allocated, so the two sets never
  // occupy memory together.
  data.clear();
  trial.reset();
  data.resize(NP);
  trial = std::make_unique<double[]>(D + 1);
  bounds.assign(D, {-1.0, 1.0});
  for (auto& row : data) row = std::make_unique<double[]>(D + 1);
}

void Diferencialni::SetDimension(int d) {
  RequireDimension(d);
  D = d;
  Allocate();
}

void Diferencialni::SetPopulationSize(int n) {
  RequirePopulation(n);
  if (n == NP) return;
  if (n > NP) RequireBounds();
  // The new rows are made before any kept row moves, so a failed allocation
  // leaves the population as it was.
  std::vector<std::unique_ptr<double[]>> rows(n);
  for (int i = NP; i < n; ++i) {
    rows[i] = std::make_unique<double[]>(D + 1);
    for (int j = 0; j < D; ++j) rows[i][j] = BoundDraw(j);
    rows[i][D] = Fitness(rows[i].get());
  }
  for (int i = 0; i < n && i < NP; ++i) rows[i] = std::move(data[i]);
  data = std::move(rows);
  NP = n;
}

// Stored unchecked, which lets a caller move [-1, 1] to [2, 5] lower end first, through [2, 1];
// InitPopulation judges the finished pair.
void Diferencialni::SetBound(int param, int which, double value) { bounds[param][which] = value; }

void Diferencialni::SetF(float value) { F = value; }

void Diferencialni::SetCR(float value) { CR = value; }

double Diferencialni::BoundDraw(int j) const {
  const double w = bounds[j][1] - bounds[j][0];
  const int r = hostrandom::Draw();
  // For bounds [-1, 1], draw 0 gives -1 and draw 32767 gives 65534 / 32767.0 - 1 = 1, so both ends
  // can occur.
  return (r * w) / 32767.0 + bounds[j][0];
}

int Diferencialni::CrossoverThreshold(double cr) {
  // Smallest r in 0 ... 32768 that fails the test (32768 stands for "none").
  int low = 0, high = hostrandom::kMax + 1;
  // Every draw below low passes and every draw from high on fails. For cr = 0.5 the search ends at
  // 16384: 16383 / 32767.0 is just below 0.5, 16384 / 32767.0 just above.
  while (low < high) {
    const int mid = (low + high) / 2;
    if (mid / 32767.0 < cr) low = mid + 1;
    else high = mid;
  }
  return low;
}

void Diferencialni::RequireBounds() const {
  for (int j = 0; j < D; ++j) {
    const auto [lower, upper] = bounds[j];
    // A NaN or infinite bound makes the width non-finite, and so does [-1e308, 1e308], whose width
    // overflows. Equal bounds pass and fix the parameter.
    if (std::isfinite(upper - lower) && lower <= upper) continue;
    std::ostringstream message;
    message << "bounds of parameter " << j << " must be finite with lower <= upper, got [" << lower << ", " << upper
            << "]";
    throw std::invalid_argument(message.str());
  }
}

void Diferencialni::InitPopulation() {
  RequirePopulation(NP);
  RequireBounds();
  for (auto& row : data) {
    for (int j = 0; j < D; ++j) row[j] = BoundDraw(j);
    row[D] = Fitness(row.get());
  }
}

void Diferencialni::Reprodukce() {
  // The integer test r < threshold decides as r / 32767.0 < CR does, for every draw.
  const int threshold = CrossoverThreshold(CR);
  for (int i = 0; i < NP; ++i) {
    const auto partner = [&] {
      // Maps a draw to 0 ... NP - 2, then steps over i so the target is never its own donor. With
      // NP = 16, draw 0 gives -1 / 32767, truncated to 0, and draw 32767 gives 14; for i = 5 a
      // result of 5 becomes 6.
      int v = ((NP - 1) * hostrandom::Draw() - 1) / hostrandom::kMax;
      return v >= i ? v + 1 : v;
    };
    int a, b, c;
    do {
      a = partner();
      b = partner();
      c = partner();
    } while (a == b || a == c || b == c);

    const double* ra = data[a].get();
    const double* rb = data[b].get();
    const double* rc = data[c].get();
    const double* target = data[i].get();
    double* t = trial.get();
    const double f = F;
    const std::array<double, 2>* bound = bounds.data();
    for (int j = 0; j < D; ++j) {
      if (hostrandom::Draw() < threshold) {
        t[j] = (ra[j] - rb[j]) * f + rc[j];
        if (t[j] < bound[j][0] || t[j] > bound[j][1]) t[j] = BoundDraw(j);
      } else {
        t[j] = target[j];
      }
    }
    t[D] = Fitness(t);
    // The swap takes effect at once, so later individuals of this generation can already pick the
    // new row as a donor. A tie, or a NaN on either side, keeps the parent.
    if (target[D] > t[D]) std::swap(data[i], trial);
  }
}

double Diferencialni::Fitness(const double* x) {
  double sum = 0.0;
  for (int j = 0; j < D; ++j) {
    const double term = x[j] * x[j] - 10.0 * std::cos(6.283185307179586 * x[j]);
    sum = term + sum;
  }
  return sum;
}

int Diferencialni::BestIndex() const {
  double best = data[0][D];
  int index = 0;
  for (int i = 0; i < NP; ++i) {
    if (best > data[i][D]) {
      best = data[i][D];
      index = i;
    }
  }
  return index;
}

void Diferencialni::Elita(double* out) {
  const double* best = data[BestIndex()].get();
  for (int k = 0; k <= D; ++k) out[k] = best[k];
}

double Diferencialni::ElitaFitness() { return data[BestIndex()][D]; }

double Diferencialni::StandartDeviation() {
  double sum = 0.0;
  for (int i = 0; i < NP; ++i) sum = sum + data[i][D];
  const double mean = sum / NP;
  double ss = 0.0;
  for (int i = 0; i < NP; ++i) ss = (data[i][D] - mean) * (data[i][D] - mean) + ss;
  // Values 1, 2, 3, 4 have mean 2.5 and ss = 5, giving sqrt(5 / 3), about 1.29.
  return std::sqrt(ss / (NP - 1));
}
