// The colour-balance interface: the four picture controls as channels whose
// values are the board's own counts, so that every step of a channel is a
// step of the board.
#include "ztvsrc.h"

#include <gst/video/colorbalance.h>

#include <cmath>

namespace ztvsrc {
namespace {

struct Channel {
    const char *label; // the labels applications look for
    int minimum, maximum;
};
constexpr Channel kChannels[kControlCount] = {
    {"BRIGHTNESS", -128, 127},
    {"CONTRAST", 0, 511},
    {"HUE", -127, 128},
    {"SATURATION", 0, 511},
};

constexpr const char *kPropertyNames[kControlCount] = {"brightness", "contrast", "hue",
                                                       "saturation"};

GList *Channels() {
    static GList *channels = nullptr;
    if (g_once_init_enter(&channels)) {
        GList *list = nullptr;
        for (const Channel &row : kChannels) {
            GstColorBalanceChannel *channel =
                GST_COLOR_BALANCE_CHANNEL(g_object_new(GST_TYPE_COLOR_BALANCE_CHANNEL, nullptr));
            channel->label = g_strdup(row.label);
            channel->min_value = row.minimum;
            channel->max_value = row.maximum;
            list = g_list_append(list, channel);
        }
        g_once_init_leave(&channels, list);
    }
    return channels;
}

int IndexOf(GstColorBalanceChannel *channel) {
    for (int c = 0; c < kControlCount; c++)
        if (g_strcmp0(channel->label, kChannels[c].label) == 0) return c;
    return -1;
}

const GList *ListChannels(GstColorBalance *) { return Channels(); }

void SetValue(GstColorBalance *balance, GstColorBalanceChannel *channel, gint value) {
    const int c = IndexOf(channel);
    if (c < 0) return;
    value = CLAMP(value, kChannels[c].minimum, kChannels[c].maximum);
    g_object_set(balance, kPropertyNames[c], ControlFromCount(ZtvSrcControl(c), value), nullptr);
    gst_color_balance_value_changed(balance, channel, value);
}

gint GetValue(GstColorBalance *balance, GstColorBalanceChannel *channel) {
    const int c = IndexOf(channel);
    if (c < 0) return 0;
    double value = 0.0;
    g_object_get(balance, kPropertyNames[c], &value, nullptr);
    return CountFromControl(ZtvSrcControl(c), value);
}

GstColorBalanceType BalanceType(GstColorBalance *) { return GST_COLOR_BALANCE_HARDWARE; }

} // namespace

// Counts per unit of the library's value, as the library scales them:
// brightness x 256, contrast x 216, saturation x 254 (its U count), hue
// x 128 / 90 with the sign turned, so that a positive channel value turns the
// hue the positive way (a negative count on the board).
double ControlFromCount(ZtvSrcControl control, int count) {
    switch (control) {
    case kBrightness:
        return count / 256.0; // exact in binary
    case kHue:
        return count * 90.0 / 128.0; // exact in binary
    // From the middle of the count's step, so that truncation in the library
    // cannot land one below it.
    case kContrast:
        return count == 0 ? 0.0 : (count + 0.5) / 216.0;
    case kSaturation:
        return count == 0 ? 0.0 : (count + 0.5) / 254.0;
    case kControlCount:
        break;
    }
    return 0.0;
}

int CountFromControl(ZtvSrcControl control, double value) {
    double count = 0.0;
    switch (control) {
    case kBrightness:
        count = value * 256.0;
        break;
    case kHue:
        count = value * 128.0 / 90.0;
        break;
    case kContrast:
        count = value * 216.0;
        break;
    case kSaturation:
        count = value * 254.0;
        break;
    case kControlCount:
        break;
    }
    const Channel &row = kChannels[control];
    return int(CLAMP(std::trunc(count), double(row.minimum), double(row.maximum)));
}

void ControlRange(ZtvSrcControl control, double *minimum, double *maximum) {
    *minimum = ControlFromCount(control, kChannels[control].minimum);
    *maximum = ControlFromCount(control, kChannels[control].maximum);
}

void ColorBalanceInit(gpointer iface, gpointer) {
    GstColorBalanceInterface *balance = static_cast<GstColorBalanceInterface *>(iface);
    balance->list_channels = ListChannels;
    balance->set_value = SetValue;
    balance->get_value = GetValue;
    balance->get_balance_type = BalanceType;
}

} // namespace ztvsrc
