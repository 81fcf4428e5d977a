// The median of a run's samples: steady where a busy machine (a timer, a
// virtual machine's processor taken away) makes a few samples far too long.
#pragma once

#include <algorithm>
#include <vector>

inline double Median(std::vector<double> *samples) {
    if (samples->empty()) return 0;
    std::nth_element(samples->begin(), samples->begin() + samples->size() / 2, samples->end());
    return (*samples)[samples->size() / 2];
}
