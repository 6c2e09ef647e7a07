// The growth estimate of a series and the words of its verdict.
#include "recording/growth.h"

const char* verdictName(GrowthVerdict verdict) {
    switch (verdict) {
        case GrowthVerdict::growing:
            return "growing";
        case GrowthVerdict::shrinking:
            return "shrinking";
        case GrowthVerdict::flat:
            break;
    }
    return "flat";
}
