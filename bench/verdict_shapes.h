// The verdict benchmark's synthetic processes: the families it measures, the shape of each
// process's memory over time, and the random draws that make every run different.
#pragma once

#include <cstdint>
#include <limits>
#include <random>

inline constexpr double minute = 60;
inline constexpr double hour = 3600;
inline constexpr double mebibyte = 1048576;

enum class Shape {
    warmUp,         // from half the level to the level over 5 minutes, then flat
    levelling,      // from half the level, 1 - e^(-t / 10 min)
    noise,          // flat
    correlated,     // AR(1) noise, 0.99 a second
    gcSawtooth,     // 30% of the level gathered and freed every 10 minutes
    liveSawtooth,   // 20% every 9.5 s
    step,           // 20% more, once, early in the run
    waves,          // four periods in the run, 2% of the level
    linear,         // a leak of a share of the level an hour
    steps,          // the same, in steps every 10 minutes
    underSawtooth,  // a leak in bytes an hour under a 100 MB heap cycle of 3 minutes
    linearBytes,    // a leak in bytes an hour
    workerWarmUp,   // a restarted worker: from half its level over 20 s, then flat
};

// Who else is in the family besides its lasting processes.
enum class Company {
    none,
    helperAtFifth,     // a child holding 5% of the family's level that exits at 20% of the run
    helperAtHalf,      // a child of 5 MiB that exits at half of the run
    workersRestarted,  // two workers, each restarted every minute, half a minute apart
};

// The runs a family is measured in (lengths, intervals and numbers of processes).
enum class Grid { classic, membership, shortRuns, garbage };

// The level of each lasting process: drawn from 50 to 400 MB, 300 MB, or about 30 MB.
enum class Level { drawn, fixed300, about30 };

struct Family {
    const char* name;
    Shape shape;  // of every lasting process without a leak; of the first one with a leak
    double size;  // a leak's rate: a share of the level an hour, or bytes an hour (the *Bytes and
                  // underSawtooth shapes)
    double shortestRun;  // the classic grid's shortest run
    Grid grid = Grid::classic;
    Level level = Level::drawn;
    Company company = Company::none;
    bool garbage = false;  // spikes and dips of single samples on every process
};

bool isLeak(const Family& family);

// The run's source of randomness, with the distributions kept so that normal draws come in pairs.
struct Draws {
    std::mt19937_64 random;
    std::normal_distribution<double> unit{0, 1};
    std::uniform_real_distribution<double> uniform{0, 1};
};

inline double normalDraw(Draws& draws) { return draws.unit(draws.random); }
inline double uniformDraw(Draws& draws) { return draws.uniform(draws.random); }

// One process of a run's family, from its start to its end (a restarted one takes a fresh id).
struct Member {
    std::uint32_t id = 0;
    std::uint32_t parentId = 0;
    Shape shape = Shape::noise;
    double size = 0;
    double level = 0;
    double phase = 0;
    double stepAt = 0;
    double correlated = 0;
    double bornAt = 0;
    double endsAt = std::numeric_limits<double>::infinity();  // gone from this time on
    double restartEvery = 0;  // when above 0, a new process takes its place at endsAt
    bool garbage = false;
};

// A level as the family's Level says.
double drawLevel(Level level, Draws& draws);
// Draws the member's phase, step time and first correlated noise for a run of runSeconds.
void drawState(Member& member, double runSeconds, Draws& draws);
// The member's private bytes t seconds into the run (it may be below 0: the caller clamps).
double valueAt(Member& member, double t, double runSeconds, double interval, Draws& draws);
