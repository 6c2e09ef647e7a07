// The shapes of the verdict benchmark's synthetic processes: each one's memory at a time.
#include "verdict_shapes.h"

#include <cmath>

namespace {

double sawtooth(double t, double period, double phase) {
    const double x = (t + phase) / period;
    return x - std::floor(x);
}

// A sample that lands in the middle of a burst of garbage reads 2 to 20 MiB high (5% of samples);
// one taken just after a release, 1 to 8 MiB low (2%). Each is one sample, the next is back.
double garbageAt(Draws& draws) {
    const double u = uniformDraw(draws);
    if (u < 0.05) {
        return (2 + 18 * uniformDraw(draws)) * mebibyte;
    }
    if (u < 0.07) {
        return -(1 + 7 * uniformDraw(draws)) * mebibyte;
    }
    return 0;
}

// The shapes that are a level and independent noise of 1% of it.
double noisyShape(const Member& m, double t, double runSeconds, double noise) {
    const double L = m.level;
    switch (m.shape) {
        case Shape::warmUp:
            return L * (t < 5 * minute ? 0.5 + 0.5 * t / (5 * minute) : 1) + noise;
        case Shape::levelling:
            return L * (0.5 + 0.5 * (1 - std::exp(-t / (10 * minute)))) + noise;
        case Shape::step:
            return L * (t < m.stepAt ? 1 : 1.2) + noise;
        case Shape::waves:
            return L * (1 + 0.02 * std::sin(2 * M_PI * (t + m.phase) / (runSeconds / 4))) + noise;
        case Shape::linear:
            return L * (1 + m.size * t / hour) + noise;
        case Shape::steps:  // the same rate, in steps every 10 minutes
            return L * (1 + m.size * std::floor(t / (10 * minute)) * 10 * minute / hour) + noise;
        case Shape::linearBytes:
            return L + m.size * t / hour + noise;
        case Shape::workerWarmUp: {
            const double age = t - m.bornAt;
            return L * (age < 20 ? 0.5 + 0.5 * age / 20 : 1) + noise;
        }
        default:
            return L + noise;
    }
}

}  // namespace

bool isLeak(const Family& family) {
    return family.shape == Shape::linear || family.shape == Shape::steps ||
           family.shape == Shape::underSawtooth || family.shape == Shape::linearBytes;
}

double drawLevel(Level level, Draws& draws) {
    switch (level) {
        case Level::fixed300:
            return 300e6;
        case Level::about30:
            return (27 + 6 * uniformDraw(draws)) * 1e6;
        case Level::drawn:
            break;
    }
    return (50 + 350 * uniformDraw(draws)) * 1e6;
}

void drawState(Member& member, double runSeconds, Draws& draws) {
    member.phase = uniformDraw(draws) * 1e5;
    member.stepAt = runSeconds * (0.1 + 0.35 * uniformDraw(draws));
    member.correlated = 0.01 * member.level * normalDraw(draws);
}

double valueAt(Member& m, double t, double runSeconds, double interval, Draws& draws) {
    const double L = m.level;
    double value = 0;
    switch (m.shape) {
        case Shape::correlated: {  // AR(1), 0.99 a second, standard deviation 1% of the level
            const double rho = std::pow(0.99, interval);
            m.correlated =
                rho * m.correlated + std::sqrt(1 - rho * rho) * 0.01 * L * normalDraw(draws);
            value = L + m.correlated;
            break;
        }
        case Shape::gcSawtooth:
            value =
                L * (1 + 0.3 * sawtooth(t, 10 * minute, m.phase)) + 0.002 * L * normalDraw(draws);
            break;
        case Shape::liveSawtooth:
            value = L * (1 + 0.2 * sawtooth(t, 9.5, m.phase)) + 0.002 * L * normalDraw(draws);
            break;
        case Shape::underSawtooth:  // a 100 MB heap cycle every 3 minutes over the level
            value = L + m.size * t / hour + 100 * 1e6 * sawtooth(t, 3 * minute, m.phase) +
                    0.002 * L * normalDraw(draws);
            break;
        default:
            value = noisyShape(m, t, runSeconds, 0.01 * L * normalDraw(draws));
            break;
    }
    return m.garbage ? value + garbageAt(draws) : value;
}
