// Medians and Student's t for the growth verdict, without allocation.
#include "verdict/growth_statistics.h"

#include <algorithm>
#include <cmath>

namespace {

// The continued fraction of the regularised incomplete beta function (modified Lentz method).
double betaFraction(double a, double b, double x) {
    constexpr double tiny = 1e-300;
    constexpr double epsilon = 1e-12;
    double c = 1;
    double d = 1 - (a + b) * x / (a + 1);
    // A denominator near zero becomes tiny, so the divisions here and in each round stay finite.
    d = std::fabs(d) < tiny ? tiny : d;
    d = 1 / d;
    double result = d;
    for (int m = 1; m <= 300; ++m) {
        const double m2 = 2.0 * m;
        double step = m * (b - m) * x / ((a + m2 - 1) * (a + m2));
        d = 1 + step * d;
        d = std::fabs(d) < tiny ? tiny : d;
        c = 1 + step / c;
        c = std::fabs(c) < tiny ? tiny : c;
        d = 1 / d;
        result *= d * c;
        step = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1));
        d = 1 + step * d;
        d = std::fabs(d) < tiny ? tiny : d;
        c = 1 + step / c;
        c = std::fabs(c) < tiny ? tiny : c;
        d = 1 / d;
        const double change = d * c;
        result *= change;
        // Stops once a further factor no longer moves the product; otherwise the last product
        // after 300 rounds is returned.
        if (std::fabs(change - 1) < epsilon) {
            break;
        }
    }
    return result;
}

// The regularised incomplete beta function I_x(a, b).
double incompleteBeta(double a, double b, double x) {
    if (x <= 0) {
        return 0;
    }
    if (x >= 1) {
        return 1;
    }
    // The gamma terms are combined as logarithms because gamma itself overflows a double from
    // about 172 on.
    const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                  a * std::log(x) + b * std::log1p(-x));
    // The fraction converges quickly below this point; above it the symmetry I_x(a, b) = 1 -
    // I_(1-x)(b, a) is used, which leaves front unchanged.
    if (x < (a + 1) / (a + b + 2)) {
        return front * betaFraction(a, b, x) / a;
    }
    return 1 - front * betaFraction(b, a, 1 - x) / b;
}

}  // namespace

double medianOf(double* values, std::size_t count) {
    const std::size_t half = count / 2;
    std::nth_element(values, values + half, values + count);
    const double upper = values[half];
    if (count % 2 == 1) {
        return upper;
    }
    // Nothing before half exceeds upper, so the lower middle value is the largest there: 4, 1, 3,
    // 2 gives 3 and 2, median 2.5.
    return (*std::max_element(values, values + half) + upper) / 2;
}

double studentUpperTail(double t, double df) {
    // Half of the two-sided tail: t = 1 with df = 1 gives x = 0.5, I = 0.5 and a tail of 0.25.
    return incompleteBeta(df / 2, 0.5, df / (df + t * t)) / 2;
}

double studentQuantile(double probability, double df) {
    // Bisection on the logarithm of t: the quantile spans 1 to millions over the df used here.
    double low = 0;
    double high = 1;
    // The tail shrinks as t grows, so high is raised until it passes the quantile; the cap bounds
    // the search.
    while (studentUpperTail(high, df) > probability && high < 1e12) {
        high *= 4;
    }
    for (int i = 0; i < 60; ++i) {
        const double middle = (low + high) / 2;
        if (studentUpperTail(middle, df) > probability) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return high;
}
