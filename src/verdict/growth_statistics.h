// Small statistics the growth verdict needs: medians in scratch storage and Student's t quantile.
#pragma once

#include <cstddef>

// The median of values[0..count), reordering them. count must be at least 1.
double medianOf(double* values, std::size_t count);

// The probability that Student's t with df degrees of freedom (df > 0, not necessarily whole)
// exceeds t (t >= 0).
double studentUpperTail(double t, double df);

// The t with studentUpperTail(t, df) == probability (0 < probability < 0.5), found by bisection.
double studentQuantile(double probability, double df);
