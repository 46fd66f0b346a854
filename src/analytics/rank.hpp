// Ranking helper shared by the dashboard and insight lists.
#pragma once

#include <utility>
#include <vector>

namespace norvale::analytics {

// A copy of `items` in which, for each position in turn, every later element
// that ranks before the one there is swapped forward (an exchange sort, so
// the result for equal elements is fixed by the input order), cut to `n`
// when 0 < n < size.
template <class T, class Before>
std::vector<T> TopNBy(std::vector<T> items, Before before, int n) {
  for (size_t i = 0; i < items.size(); ++i) {
    for (size_t j = i + 1; j < items.size(); ++j) {
      if (before(items[j], items[i])) std::swap(items[i], items[j]);
    }
  }
  if (n > 0 && static_cast<size_t>(n) < items.size()) items.resize(n);
  return items;
}

}  // namespace norvale::analytics
