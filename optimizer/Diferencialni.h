// Generic differential-evolution optimizer (rand/1/bin with immediate, greedy
// replacement) and base of every optimizer of the family.
//
// A population row holds D parameters followed by the row's objective value at
// index D; lower values are better. Rows are allocated one by one so that a
// replacement exchanges two row handles and never copies a row. Derived
// optimizers read and write the fields directly.
#pragma once

#include <array>
#include <memory>
#include <vector>

class Diferencialni {
 public:
  // F = 0.8, CR = 0.85, NP = 10 * D, every bound {-1, 1}; rows allocated but
  // undefined until InitPopulation. D from 1 to 214748364, so that 10 D is an
  // int (std::invalid_argument otherwise; SetDimension likewise).
  explicit Diferencialni(int D);
  virtual ~Diferencialni() = default;

  Diferencialni(const Diferencialni&) = delete;
  Diferencialni& operator=(const Diferencialni&) = delete;

  // One generation over the whole population; takes its draws from the host
  // random source (three per partner attempt, one per parameter, one per repair).
  virtual void Reprodukce();
  // Objective of x[0 ... D-1]; lower is better. Default: Rastrigin without its
  // constant term, -10 * D at the origin.
  virtual double Fitness(const double* x);
  // Copies the D + 1 values of the best row (lowest index among ties) to out.
  virtual void Elita(double* out);
  virtual double ElitaFitness();
  // Sample standard deviation (divisor NP - 1) of the objective values.
  virtual double StandartDeviation();
  // Returns when every generation performed so far is complete: at once here,
  // where Reprodukce completes before it returns.
  virtual void Synchronize() {}

  // New dimension with NP kept: all rows reallocated (undefined), bounds reset.
  void SetDimension(int d);
  // Keeps rows 0 ... min(n, NP) - 1 as they are; new rows are drawn within the
  // bounds and evaluated, D draws and one Fitness each. n must be at least 4
  // (std::invalid_argument otherwise), as D must be at least 1.
  void SetPopulationSize(int n);
  // which: 0 = lower, 1 = upper.
  void SetBound(int param, int which, double value);
  void SetF(float value);
  void SetCR(float value);
  // Draws every row within the bounds (NP * D draws, row by row) and evaluates it;
  // std::invalid_argument when a bound is not finite, its width overflows or
  // lower > upper.
  void InitPopulation();

  double F;
  double CR;
  int D;
  int NP;
  std::vector<std::unique_ptr<double[]>> data;
  std::unique_ptr<double[]> trial;
  std::vector<std::array<double, 2>> bounds;

  // A value of parameter j drawn uniformly within its bounds (one draw).
  double BoundDraw(int j) const;

  // The number t of draws r in 0 ... 32767 with r / 32767.0 < cr: the
  // quotient grows with r, so exactly the draws r < t pass the crossover test
  // (t = 0 for cr <= 0 or NaN, 32767 for cr = 1, 32768 above 1).
  static int CrossoverThreshold(double cr);

 private:
  void Allocate();
  void RequireBounds() const;
  int BestIndex() const;
};
