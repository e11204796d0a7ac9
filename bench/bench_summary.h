#pragma once
// The closing table of `make bench`: each benchmark prints one line per figure in the
// form
//   SUMMARY|figure|ours|reference|ratio|target|met
// and bench/run_all.sh collects these lines from every benchmark's output into one table.

#include <cstdio>
#include <string>

namespace bench_summary {

// `ours` and `reference` are the measured values with their unit and, for the
// reference, the program it is; a lower ratio is better, `target` is its upper bound.
inline void print(const std::string& figure, const std::string& ours, const std::string& reference, double ratio,
                  double target)
{
    std::printf("SUMMARY|%s|%s|%s|%.2f|<= %.2f|%s\n", figure.c_str(), ours.c_str(), reference.c_str(), ratio, target,
                ratio <= target ? "met" : "not met");
    std::fflush(stdout);
}

// A value with its unit, for the `ours` and `reference` columns.
inline std::string value(double number, const char* unit, int decimals = 3)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f %s", decimals, number, unit);
    return text;
}

} // namespace bench_summary
