// The element: its properties, caps and queries; capture.cpp runs the board.
#include "ztvsrc.h"

#include <gst/video/colorbalance.h>

#include <new>

GST_DEBUG_CATEGORY(ztv_src_debug);
// Makes the GST_DEBUG-family macros in this file log to the ztvsrc category.
#define GST_CAT_DEFAULT ztv_src_debug

namespace {

// GObject property ids must be nonzero, so PROP_0 only takes the value 0.
enum {
    PROP_0,
    PROP_BOARD,
    PROP_CAMERA,
    PROP_NORM,
    PROP_FIELDS,
    PROP_BUFFERS,
    PROP_TIMEOUT,
    PROP_LATEST,
    PROP_SCALE,
    PROP_BRIGHTNESS, // the four controls in ZtvSrcControl order
    PROP_CONTRAST,
    PROP_HUE,
    PROP_SATURATION,
};
// SetProperty and GetProperty find a control's index as id - PROP_BRIGHTNESS: PROP_HUE is 11 and
// PROP_BRIGHTNESS is 9, which gives index 2.
static_assert(PROP_SATURATION - PROP_BRIGHTNESS == kSaturation - kBrightness,
              "control properties follow the control order");

// Registers the enum type once, even when several threads ask at the same time. The values array
// is static because the registered type keeps pointing at it, and the all-zero entry ends the
// list.
GType NormType() {
    static GType type = 0;
    static const GEnumValue values[] = {{ZTV_DETECT_AUTO, "The camera's own standard", "auto"},
                                        {ZTV_DETECT_NTSC, "NTSC, 59.94 fields a second", "ntsc"},
                                        {ZTV_DETECT_PAL, "PAL, 50 fields a second", "pal"},
                                        {0, nullptr, nullptr}};
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, g_enum_register_static("GstZtvSrcNorm", values));
    return type;
}

struct ControlProperty {
    const char *name, *blurb;
};
// Indexed by control number, so its rows must follow the ZtvSrcControl order; each name serves as
// both the property name and its nick.
constexpr ControlProperty kControlProperties[kControlCount] = {
    {"brightness", "Brightness added to the picture (0 = none, 0.5 = half of full scale)"},
    {"contrast", "Contrast (1 = unity)"},
    {"hue", "Hue rotation in degrees"},
    {"saturation", "Colour saturation (1 = unity)"},
};

} // namespace

// A push source, so base src calls Create for each buffer; it also implements the colour balance
// interface through ztvsrc::ColorBalanceInit.
G_DEFINE_TYPE_WITH_CODE(GstZtvSrc, gst_ztv_src, GST_TYPE_PUSH_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_COLOR_BALANCE, ztvsrc::ColorBalanceInit))

static void gst_ztv_src_init(GstZtvSrc *self) {
    // GObject allocates the instance without running C++ constructors, so the C++ members are
    // built in place here.
    new (&self->settings) ZtvSrcSettings();
    new (&self->picture) ztvsrc::Picture();
    g_mutex_init(&self->board_lock);
    // A live source produces data only in PLAYING and reports NO_PREROLL when going to PAUSED.
    gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
    gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
}

static void gst_ztv_src_finalize(GObject *object) {
    GstZtvSrc *self = GST_ZTV_SRC(object);
    g_mutex_clear(&self->board_lock);
    G_OBJECT_CLASS(gst_ztv_src_parent_class)->finalize(object);
}

static void SetProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    GstZtvSrc *self = GST_ZTV_SRC(object);
    ZtvSrcSettings &s = self->settings;
    // The value is stored under the object lock, and ApplyControl is called only after that lock
    // is released.
    if (id >= PROP_BRIGHTNESS && id <= PROP_SATURATION) {
        const ZtvSrcControl control = ZtvSrcControl(id - PROP_BRIGHTNESS);
        GST_OBJECT_LOCK(self);
        s.controls[control] = g_value_get_double(value);
        GST_OBJECT_UNLOCK(self);
        ztvsrc::ApplyControl(self, control, g_value_get_double(value));
        return;
    }
    GST_OBJECT_LOCK(self);
    switch (id) {
    case PROP_BOARD:
        s.board = g_value_get_int(value);
        break;
    case PROP_CAMERA:
        s.camera = g_value_get_int(value);
        break;
    case PROP_NORM:
        s.norm = g_value_get_enum(value);
        break;
    case PROP_FIELDS:
        s.fields = g_value_get_int(value);
        break;
    case PROP_BUFFERS:
        s.buffers = g_value_get_int(value);
        break;
    case PROP_TIMEOUT:
        s.timeoutMs = g_value_get_uint(value);
        break;
    case PROP_LATEST:
        s.latest = g_value_get_boolean(value);
        break;
    case PROP_SCALE:
        s.scale = g_value_get_boolean(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
    GST_OBJECT_UNLOCK(self);
    // The other properties only change settings. A camera change also goes to an open grabber
    // under board_lock, the lock GetCaps holds while it reads grabber.
    if (id == PROP_CAMERA) {
        // A new input takes effect at the next field boundary, also while
        // capturing.
        g_mutex_lock(&self->board_lock);
        // The camera spec allows only 0 to 3, so the int16_t cast cannot truncate.
        if (self->grabber != nullptr) SetCamera(self->grabber, int16_t(s.camera), ZTV_NOWAIT);
        g_mutex_unlock(&self->board_lock);
    }
}

static void GetProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    GstZtvSrc *self = GST_ZTV_SRC(object);
    GST_OBJECT_LOCK(self);
    const ZtvSrcSettings &s = self->settings;
    switch (id) {
    case PROP_BOARD:
        g_value_set_int(value, s.board);
        break;
    case PROP_CAMERA:
        g_value_set_int(value, s.camera);
        break;
    case PROP_NORM:
        g_value_set_enum(value, s.norm);
        break;
    case PROP_FIELDS:
        g_value_set_int(value, s.fields);
        break;
    case PROP_BUFFERS:
        g_value_set_int(value, s.buffers);
        break;
    case PROP_TIMEOUT:
        g_value_set_uint(value, s.timeoutMs);
        break;
    case PROP_LATEST:
        g_value_set_boolean(value, s.latest);
        break;
    case PROP_SCALE:
        g_value_set_boolean(value, s.scale);
        break;
    default:
        // The four control ids have no case of their own and are read by their offset from
        // PROP_BRIGHTNESS.
        if (id >= PROP_BRIGHTNESS && id <= PROP_SATURATION)
            g_value_set_double(value, s.controls[id - PROP_BRIGHTNESS]);
        else
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
    GST_OBJECT_UNLOCK(self);
}

// Before the board is open every format at any size; then what the board's
// standard delivers.
static GstCaps *GetCaps(GstBaseSrc *src, GstCaps *filter) {
    GstZtvSrc *self = GST_ZTV_SRC(src);
    g_mutex_lock(&self->board_lock);
    // Returns a new caps reference in either case, which the intersection below releases.
    GstCaps *caps =
        self->grabber != nullptr ? ztvsrc::PictureCaps(self->picture) : ztvsrc::TemplateCaps();
    g_mutex_unlock(&self->board_lock);
    if (filter != nullptr) {
        // INTERSECT_FIRST keeps the filter's order of preference in the result.
        GstCaps *both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
        gst_caps_unref(caps);
        caps = both;
    }
    return caps;
}

// The whole picture, unless downstream asks for less.
static GstCaps *Fixate(GstBaseSrc *src, GstCaps *caps) {
    GstZtvSrc *self = GST_ZTV_SRC(src);
    caps = gst_caps_make_writable(caps);
    // Keeps only the first structure; width and height then move to the picture size. Before the
    // picture is known the target is G_MAXINT, so a width range of 16 to 768 fixates to 768. The
    // parent's fixate settles the remaining fields.
    caps = gst_caps_truncate(caps);
    GstStructure *s = gst_caps_get_structure(caps, 0);
    gst_structure_fixate_field_nearest_int(
        s, "width", self->picture.width > 0 ? self->picture.width : G_MAXINT);
    gst_structure_fixate_field_nearest_int(
        s, "height", self->picture.lines > 0 ? self->picture.lines : G_MAXINT);
    return GST_BASE_SRC_CLASS(gst_ztv_src_parent_class)->fixate(src, caps);
}

// A frame is ready one capture after it began; the ring holds the rest.
static gboolean Query(GstBaseSrc *src, GstQuery *query) {
    GstZtvSrc *self = GST_ZTV_SRC(src);
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        // Without negotiated caps the duration is unknown, so the query fails.
        if (!self->negotiated) return FALSE;
        GST_OBJECT_LOCK(self);
        const int buffers = self->settings.buffers;
        GST_OBJECT_UNLOCK(self);
        // Minimum one duration, maximum one per ring buffer: a duration of 33,366,666 ns with 4
        // buffers gives about 33.4 ms and 133.5 ms.
        gst_query_set_latency(query, TRUE, self->duration, self->duration * buffers);
        return TRUE;
    }
    return GST_BASE_SRC_CLASS(gst_ztv_src_parent_class)->query(src, query);
}

static void gst_ztv_src_class_init(GstZtvSrcClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstBaseSrcClass *basesrc_class = GST_BASE_SRC_CLASS(klass);
    GstPushSrcClass *pushsrc_class = GST_PUSH_SRC_CLASS(klass);

    object_class->set_property = SetProperty;
    object_class->get_property = GetProperty;
    object_class->finalize = gst_ztv_src_finalize;

    // "ready" properties can change only in NULL or READY; "playing" ones also while playing and
    // under a controller.
    const GParamFlags ready =
        GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
    const GParamFlags playing = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                            GST_PARAM_MUTABLE_PLAYING | GST_PARAM_CONTROLLABLE);
    // Taken from a default-built ZtvSrcSettings so the spec defaults match the instance's starting
    // values.
    const ZtvSrcSettings defaults;
    g_object_class_install_property(object_class, PROP_BOARD,
                                    g_param_spec_int("board", "Board",
                                                     "Number of the board to capture from", 0,
                                                     G_MAXINT16, defaults.board, ready));
    g_object_class_install_property(object_class, PROP_CAMERA,
                                    g_param_spec_int("camera", "Camera",
                                                     "Camera input of the board (0-3)", 0, 3,
                                                     defaults.camera, playing));
    g_object_class_install_property(object_class, PROP_NORM,
                                    g_param_spec_enum("norm", "Norm",
                                                      "Video standard: the camera's own, or forced",
                                                      NormType(), defaults.norm, ready));
    g_object_class_install_property(
        object_class, PROP_FIELDS,
        g_param_spec_int("fields", "Fields",
                         "Fields a capture: 2 for interlaced frames, 1 for single fields at the "
                         "field rate",
                         1, 2, defaults.fields, ready));
    g_object_class_install_property(object_class, PROP_BUFFERS,
                                    g_param_spec_int("buffers", "Buffers",
                                                     "Frames in the capture ring", 1,
                                                     ZTVS_MAX_BUFFERS, defaults.buffers, ready));
    g_object_class_install_property(
        object_class, PROP_TIMEOUT,
        g_param_spec_uint("timeout", "Timeout", "Milliseconds to wait for a capture before failing",
                          1, G_MAXUINT, defaults.timeoutMs, ready));
    g_object_class_install_property(
        object_class, PROP_LATEST,
        g_param_spec_boolean("latest", "Latest",
                             "Deliver only the newest capture, skipping older ones (lowest "
                             "latency)",
                             defaults.latest, ready));
    g_object_class_install_property(
        object_class, PROP_SCALE,
        g_param_spec_boolean("scale", "Scale",
                             "Scale the whole picture to the negotiated size instead of "
                             "capturing a centred window of it",
                             defaults.scale, ready));
    // Relies on the static_assert above: PROP_BRIGHTNESS + c is the id of control c, and
    // ControlRange supplies each control's bounds.
    for (int c = 0; c < kControlCount; c++) {
        const ControlProperty &property = kControlProperties[c];
        double minimum = 0, maximum = 0;
        ztvsrc::ControlRange(ZtvSrcControl(c), &minimum, &maximum);
        g_object_class_install_property(object_class, PROP_BRIGHTNESS + c,
                                        g_param_spec_double(property.name, property.name,
                                                            property.blurb, minimum, maximum,
                                                            defaults.controls[c], playing));
    }

    gst_element_class_set_static_metadata(
        element_class, "ztv2_nt frame grabber source", "Source/Video/Hardware",
        "Captures live video from a ztv2_nt analog frame-grabber board", "ztv2_nt developers");
    // The pad template takes its own reference to the caps, so this one is released afterwards.
    GstCaps *caps = ztvsrc::TemplateCaps();
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);

    // Base src calls unlock to make a blocked Create return at a flush or state change, and
    // unlock_stop before streaming goes on.
    basesrc_class->start = ztvsrc::Start;
    basesrc_class->stop = ztvsrc::Stop;
    basesrc_class->get_caps = GetCaps;
    basesrc_class->set_caps = ztvsrc::SetCaps;
    basesrc_class->fixate = Fixate;
    basesrc_class->query = Query;
    basesrc_class->decide_allocation = ztvsrc::DecideAllocation;
    basesrc_class->unlock = ztvsrc::Unlock;
    basesrc_class->unlock_stop = ztvsrc::UnlockStop;
    pushsrc_class->create = ztvsrc::Create;

    // Marks the norm enum as plugin API so GStreamer's documentation tooling lists it with the
    // element.
    gst_type_mark_as_plugin_api(NormType(), GstPluginAPIFlags(0));
    GST_DEBUG_CATEGORY_INIT(ztv_src_debug, "ztvsrc", 0, "ztv2_nt frame grabber source");
}

static gboolean PluginInit(GstPlugin *plugin) {
    // Rank none: autoplugging never chooses this element, so it must be named in the pipeline.
    return gst_element_register(plugin, "ztvsrc", GST_RANK_NONE, GST_TYPE_ZTV_SRC);
}

// GST_PLUGIN_DEFINE uses PACKAGE, so it is defined first.
#define PACKAGE "ztv2_nt"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, ztvsrc,
                  "Live capture from ztv2_nt frame-grabber boards", PluginInit, "1.0.0",
                  "Proprietary", "ztv2_nt", "ztv2_nt")
