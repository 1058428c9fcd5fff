// Feeds exact values into the host random source while the object lives.
#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "optimizer/HostRandom.h"

class DrawScript {
 public:
  // Draws return `values` in order, then cycle through `rest` forever.
  explicit DrawScript(std::vector<int> values = {}, std::vector<int> rest = {0})
      : values_(std::move(values)), rest_(std::move(rest)) {
    previous_ = hostrandom::ReplaceSourceForTesting([this] { return Next(); });
  }
  // Draws return what `source` returns.
  explicit DrawScript(std::function<int()> source) : source_(std::move(source)) {
    previous_ = hostrandom::ReplaceSourceForTesting([this] { return Next(); });
  }
  ~DrawScript() { hostrandom::ReplaceSourceForTesting(std::move(previous_)); }
  DrawScript(const DrawScript&) = delete;
  DrawScript& operator=(const DrawScript&) = delete;

  // Appends values to the script (before `rest` takes over).
  void Append(std::initializer_list<int> values) { values_.insert(values_.end(), values); }
  std::size_t consumed() const { return consumed_; }

 private:
  int Next() {
    const std::size_t i = consumed_++;
    if (source_) return source_();
    return i < values_.size() ? values_[i] : rest_[(i - values_.size()) % rest_.size()];
  }

  std::vector<int> values_;
  std::vector<int> rest_;
  std::function<int()> source_;
  std::function<int()> previous_;
  std::size_t consumed_ = 0;
};
