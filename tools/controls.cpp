// The picture controls of the capture tool: the board's counts, the library's
// conversion of a value into a count, and the limits quoted to users.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "options.h"

namespace ztvgrab {

const ControlInfo kControls[kControlCount] = {
    {"--brightness", "brightness", -128, 127, 256.0, 1.0},
    {"--contrast", "contrast", 0, 511, 216.0, 1.0},
    {"--saturation", "saturation", 0, 511, 254.0, 1.0},
    {"--hue", "hue", -128, 127, -128.0, 90.0},
    {"--level", "video level", 1, 255, 256.0, 2.5},
};

double ControlCounts(int control, float value) {
    return double(value) * kControls[control].perUnit / kControls[control].divisor;
}

namespace {

// The value quoted for one of the board's counts: the value of that count
// to four decimals, taken away from zero where needed so that the library,
// which truncates toward zero, turns it back into that very count.
std::string Quoted(int control, int count) {
    const ControlInfo &k = kControls[control];
    long tenThousandths = lround(count * k.divisor / k.perUnit * 10000.0);
    const long away = tenThousandths < 0 ? -1 : 1;
    for (int step = 0; step < 100; ++step) {
        if (trunc(ControlCounts(control, float(double(tenThousandths) / 10000.0))) == count) break;
        tenThousandths += away;
    }
    char text[32];
    snprintf(text, sizeof text, "%s%ld.%04ld", tenThousandths < 0 ? "-" : "",
             labs(tenThousandths) / 10000, labs(tenThousandths) % 10000);
    std::string s = text;
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

} // namespace

// The range quoted for a control: the values of its lowest and highest
// counts, in the order of the values.
std::string Range(int control) {
    const ControlInfo &k = kControls[control];
    const bool rising = k.perUnit / k.divisor > 0;
    return Quoted(control, rising ? k.lowCount : k.highCount) + " to " +
           Quoted(control, rising ? k.highCount : k.lowCount);
}

// A value is taken when the library turns it into one of the board's counts
// without clamping it. Up to a count's worth beyond the quoted limits is
// therefore taken, as the library truncates; a gain below zero is not, though
// it truncates to the count 0.
bool InRange(int control, double value) {
    if (fabs(value) > 1e6) return false;
    const ControlInfo &k = kControls[control];
    const double counts = ControlCounts(control, float(value));
    const double count = trunc(counts);
    return count >= k.lowCount && count <= k.highCount && !(k.lowCount == 0 && counts < 0);
}

} // namespace ztvgrab
