// The capture loop: frames from a stream, each saved once, whole, and only
// when its own capture finished.
#include "capture.h"

#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "api.h"
#include "files.h"
#include "image.h"
#include "system.h"
#include "y4m.h"
#include "ztv2_protocol.h"
#include "ztv2_stream.h"

namespace ztvgrab {

namespace {

// Set only by OnStop and read by the capture loop before each frame and once right after the
// stream opens, so a stop that arrives before the stream is published still ends the run.
volatile sig_atomic_t stopRequested = 0;
// Non-null only from just after ZtvStreamOpen succeeds until just before ZtvStreamClose, so the
// handler cancels a stream only while the loop may be waiting on it.
std::atomic<ZtvStream *> activeStream{nullptr};
// The handler may interrupt the thread between any two instructions, so the pointer must be read
// without a lock.
static_assert(std::atomic<ZtvStream *>::is_always_lock_free, "the stop handler reads it");

// From a signal handler: only a flag and the stream's cancel.
void OnStop() {
    // The flag is raised before the cancel, so the loop still stops when no stream is published
    // yet and the cancel is skipped.
    stopRequested = 1;
    ZtvStream *stream = activeStream.load();
    if (stream != nullptr) api.ZtvStreamCancel(stream);
}

// Starts at 0 and appends "| bit" for each entry of ZTV_ERROR_BITS whose notWritten field is
// nonzero, and "| 0" for the rest. A frame carrying any of these bits fails the run instead of
// being saved, while frames with only the other bits are still saved.
const int32_t kNotWritten = 0
#define ZTVGRAB_NOT_WRITTEN_(NAME, name, bit, notWritten) | (notWritten ? bit : 0)
    ZTV_ERROR_BITS(ZTVGRAB_NOT_WRITTEN_)
#undef ZTVGRAB_NOT_WRITTEN_
    ;

// Any value other than png or raw is named "y4m".
const char *FileFormatName(FileFormat f) {
    return f == FileFormat::kPng ? "png" : f == FileFormat::kRaw ? "raw" : "y4m";
}

// Writes `text` as a JSON string.
void JsonString(std::string *out, const char *text) {
    *out += '"';
    for (const char *p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            *out += escape;
        } else {
            *out += char(c);
        }
    }
    *out += '"';
}

// Lists the names of the set bits in the order of ZTV_ERROR_BITS. A comma is added only once the
// string holds more than the opening "[". Bits that have no entry are left out, and 0 gives "[]".
std::string JsonErrorNames(int32_t bits) {
    std::string names = "[";
#define ZTVGRAB_JSON_ERROR_(NAME, name, bit, notWritten)                                           \
    if (bits & bit) names += std::string(names.size() > 1 ? "," : "") + "\"" name "\"";
    ZTV_ERROR_BITS(ZTVGRAB_JSON_ERROR_)
#undef ZTVGRAB_JSON_ERROR_
    return names + "]";
}

// Everything one run writes and counts.
struct Run {
    // Both pointers are set by Capture before any other use and are not owned by the run.
    const Options *o = nullptr;
    GrabberRecord *g = nullptr;
    // Filled by ZtvStreamGetInfo after the stream opens. It sizes the frame image, the sheet and
    // the y4m header.
    ZtvStreamInfo info{};
    Output single;   // the one output of every frame (y4m, raw without index)
    Output metadata; // JSON lines
    // Tell CloseRunOutputs which of the two run-wide outputs were opened and so must be committed
    // or abandoned.
    bool singleOpen = false, metadataOpen = false;
    // The count of frames saved so far. It is also the index given to the next frame's file name,
    // sheet tile and metadata line.
    int saved = 0;
    // File names of the first and last saved frames, used only by the summary.
    std::string firstName, lastName;
    // The sheet grid from SheetGrid, computed from --frames before the capture.
    int columns = 0, rows = 0;
    // Each frame is converted here, over imageBytes, and the result is reused for the sheet tile.
    Image image;
    // Kept for the whole run, so each frame reuses the same memory rather than allocating anew.
    std::vector<uint8_t> imageBytes, sheetBytes, bytes, encoded;
    std::vector<const uint8_t *> rowPointers;
    Image sheet;
    // Message buffer shared by every helper that fails. Each Fail call reads it right after the
    // failing call has filled it.
    char error[300] = {};
};

// Seconds to rounded milliseconds: a timeout of 2.5 gives 2500.
unsigned WaitMs(const Options &o) { return unsigned(lround(o.timeout * 1000.0)); }

// Names frame `index` of the pattern; false (a usage error) when too long.
bool FrameName(const Options &o, int index, std::string *name) {
    // With a single output every frame shares the one name o.output.
    if (o.single) {
        *name = o.output;
        return true;
    }
    // Otherwise o.output is a printf pattern given the index: "f%03d.png" with index 7 gives
    // "f007.png".
    char text[4096];
    // snprintf answers the length the whole name would need, so 4096 or more means the name was
    // cut.
    if (snprintf(text, sizeof text, o.output, index) >= int(sizeof text)) return false;
    *name = text;
    return true;
}

// Checks every output before the capture starts; false with the message given.
bool CheckOutputs(const Options &o) {
    // Only the name of frame 0 is built and checked here. Later names of the pattern are checked
    // when Save builds them.
    std::string first;
    if (!FrameName(o, 0, &first)) {
        Fail("--output: file name too long");
        return false;
    }
    // The sheet and the metadata are optional, so their null entries are skipped in the loop.
    const char *names[] = {first.c_str(), o.sheet, o.metadata};
    char error[300];
    for (const char *name : names) {
        Target target;
        if (name != nullptr && !CheckTarget(name, &target, error, sizeof error)) {
            Fail("%s: %s", name, error);
            return false;
        }
    }
    return true;
}

// On failure, reports the output as "standard output" or by its path. Callers then answer
// kExitOutput.
bool Write(Run *r, Output *out, const void *bytes, size_t size) {
    if (WriteOutput(out, bytes, size, r->error, sizeof r->error)) return true;
    Fail("%s: %s", out->standard ? "standard output" : out->path.c_str(), r->error);
    return false;
}

bool EncodeImage(Run *r, const Image &image) {
    // One pointer per row into the contiguous pixel buffer, each row width times channels bytes
    // apart: 640 pixels of 3 channels gives 1920 bytes per row. The PNG goes into r->encoded,
    // replacing any earlier contents.
    r->rowPointers.resize(size_t(image.height));
    const size_t line = size_t(image.width) * size_t(image.channels);
    for (int32_t y = 0; y < image.height; ++y)
        r->rowPointers[size_t(y)] = image.bytes + size_t(y) * line;
    return EncodePng(image.width, image.height, image.channels, r->rowPointers.data(), &r->encoded,
                     r->error, sizeof r->error);
}

// Stops at the first piece that fails. Pieces written before it stay in the output.
bool WritePieces(Run *r, Output *out, const Piece *pieces, int count) {
    for (int i = 0; i < count; ++i)
        if (!Write(r, out, pieces[i].bytes, pieces[i].size)) return false;
    return true;
}

// Writes one whole file (a frame or the sheet) through a temporary.
bool WriteFile(Run *r, const std::string &name, const Piece *pieces, int count) {
    // Opened with the run's timeout, which matters when the name is a FIFO waiting for a reader.
    Output out;
    if (!OpenOutput(name.c_str(), WaitMs(*r->o), &out, r->error, sizeof r->error)) {
        Fail("%s: %s", name.c_str(), r->error);
        return false;
    }
    // A failed write abandons the output instead of committing it, so the name does not receive a
    // partial frame.
    if (!WritePieces(r, &out, pieces, count)) {
        AbandonOutput(&out);
        return false;
    }
    if (!CommitOutput(&out, r->error, sizeof r->error)) {
        Fail("%s: %s", name.c_str(), r->error);
        return false;
    }
    return true;
}

// Saves one delivered frame: answers an exit code.
int Save(Run *r, const ZtvStreamFrame &frame) {
    // Answers kExitOk when the frame is written and counted. Any other answer ends the capture
    // loop.
    const Options &o = *r->o;
    const FrameRecord *record = frame.record;
    std::string name;
    // Built from r->saved, so names count saved frames, not the stream's sequence numbers.
    if (!FrameName(o, r->saved, &name)) {
        Fail("--output: file name too long");
        return kExitUsage;
    }
    // A converted image is needed for PNG encoding and for a sheet tile. A y4m or raw run without
    // a sheet skips the conversion.
    const bool needImage = o.file == FileFormat::kPng || o.sheet != nullptr;
    if (needImage && !ConvertFrame(record, &r->image)) {
        Fail("frame %d: the delivered frame could not be read", r->saved);
        return kExitFailure;
    }
    // Raw frames go out straight from the frame's pixel memory.
    Piece pieces[3];
    // Raw may give 0, 1 or 3 pieces (three for planar frames). A failed y4m build sets 0, and both
    // cases become the "could not be read" failure below.
    int count = 1;
    if (o.file == FileFormat::kRaw) {
        count = RawPieces(record, pieces);
    } else if (o.file == FileFormat::kY4m) {
        if (Y4mFrame(record, &r->bytes))
            pieces[0] = Piece{r->bytes.data(), r->bytes.size()};
        else
            count = 0;
    } else if (EncodeImage(r, r->image)) {
        pieces[0] = Piece{r->encoded.data(), r->encoded.size()};
    } else {
        Fail("%s: %s", name.c_str(), r->error);
        return kExitOutput;
    }
    if (count == 0) {
        Fail("frame %d: the delivered frame could not be read", r->saved);
        return kExitFailure;
    }
    // A single y4m or raw output appends every frame to the run-wide output. Every other case,
    // including a single PNG, writes each frame as its own whole file under the name.
    const bool ok = o.single && o.file != FileFormat::kPng
                        ? WritePieces(r, &r->single, pieces, count)
                        : WriteFile(r, name, pieces, count);
    if (!ok) return kExitOutput;
    // The tile is placed only after the frame's file was written, at the same index r->saved.
    if (o.sheet != nullptr) PlaceTile(r->image, r->saved, r->columns, &r->sheet);
    if (r->metadataOpen) {
        std::string line;
        char numbers[300];
        // One JSON line per saved frame: its index, stream sequence, timestamp, lost and skipped
        // counts, and error bits both as a number and as names.
        snprintf(numbers, sizeof numbers,
                 "{\"index\":%d,\"sequence\":%llu,\"timestamp_ns\":%llu,\"lost\":%u,"
                 "\"skipped\":%u,\"errors\":%ld,\"error_names\":",
                 r->saved, (unsigned long long)frame.sequence,
                 (unsigned long long)frame.timestampNs, unsigned(frame.lost),
                 unsigned(frame.skipped), long(frame.errors));
        line = numbers + JsonErrorNames(frame.errors) + ",\"file\":";
        // When frames go to standard output the file is recorded as "-", since there is no path.
        JsonString(&line, o.single && strcmp(o.output, "-") == 0 ? "-" : name.c_str());
        line += "}\n";
        if (!Write(r, &r->metadata, line.data(), line.size())) return kExitOutput;
    }
    // r->saved is raised last, so the name, tile and metadata line of this frame all used the same
    // index.
    if (r->saved == 0) r->firstName = name;
    r->lastName = name;
    ++r->saved;
    return kExitOk;
}

// The exit code and message of a stream failure.
int StreamFailure(Run *r, ZtvStreamResult result, const char *message) {
    // A refused format answers kExitRefused. Memory, argument and held failures answer
    // kExitFailure. Every other result answers kExitCapture and names the frame being waited for.
    switch (result) {
    case ZTVS_ERROR_FORMAT:
        Fail("--format %s: the board refused this format or frame size: %s", r->o->formatName,
             message);
        return kExitRefused;
    case ZTVS_ERROR_MEMORY:
        Fail("no memory for the frames: %s", message);
        return kExitFailure;
    case ZTVS_ERROR_ARGUMENT:
    case ZTVS_ERROR_HELD:
        Fail("internal failure of the capture: %s", message);
        return kExitFailure;
    default:
        Fail("frame %d: capture failed (%s): %s", r->saved, api.ZtvStreamResultName(result),
             message);
        return kExitCapture;
    }
}

// Opens the whole-run outputs (the video or raw stream, the metadata).
int OpenRunOutputs(Run *r) {
    const Options &o = *r->o;
    // Only y4m and raw can share one output across the run. A single PNG is rewritten per frame in
    // Save instead.
    if (o.single && o.file != FileFormat::kPng) {
        if (!OpenOutput(o.output, WaitMs(o), &r->single, r->error, sizeof r->error)) {
            Fail("%s: %s", o.output, r->error);
            return kExitOutput;
        }
        r->singleOpen = true;
        // The y4m header is written once, before any frame, from the stream's reported size, pixel
        // type and frame period.
        if (o.file == FileFormat::kY4m) {
            // Two fields: the first in time holds the even lines of the
            // picture, so a window starting on an odd line is bottom first.
            const char interlacing =
                r->info.fields == 1 ? 'p' : (api.GetTop(r->g) % 2 == 0 ? 't' : 'b');
            const std::string header =
                Y4mHeader(r->info.width, r->info.height, r->info.pixelType,
                          r->info.periodDenominator, r->info.periodNumerator, interlacing);
            if (!Write(r, &r->single, header.data(), header.size())) return kExitOutput;
        }
    }
    // The metadata output is opened for any file format. Save writes to it only once metadataOpen
    // is set.
    if (o.metadata != nullptr) {
        if (!OpenOutput(o.metadata, WaitMs(o), &r->metadata, r->error, sizeof r->error)) {
            Fail("%s: %s", o.metadata, r->error);
            return kExitOutput;
        }
        r->metadataOpen = true;
    }
    return kExitOk;
}

// Completes the whole-run outputs after a run that may keep them, gives them
// up otherwise.
int CloseRunOutputs(Run *r, bool keep) {
    const Options &o = *r->o;
    int status = kExitOk;
    // The sheet is encoded and written only for a run whose outputs are kept. An encoding or write
    // failure sets kExitOutput.
    if (keep && o.sheet != nullptr) {
        if (!EncodeImage(r, r->sheet)) {
            Fail("%s: %s", o.sheet, r->error);
            status = kExitOutput;
        } else {
            const Piece sheet{r->encoded.data(), r->encoded.size()};
            if (!WriteFile(r, o.sheet, &sheet, 1)) status = kExitOutput;
        }
    }
    // Only outputs that OpenRunOutputs actually opened are completed or abandoned.
    Output *outputs[] = {r->singleOpen ? &r->single : nullptr,
                         r->metadataOpen ? &r->metadata : nullptr};
    for (Output *out : outputs) {
        if (out == nullptr) continue;
        // Commits happen only while status is still kExitOk. A failed sheet, or a failed commit of
        // the single output, leaves the metadata abandoned rather than committed.
        if (keep && status == kExitOk) {
            if (!CommitOutput(out, r->error, sizeof r->error)) {
                Fail("%s: %s", out->path.c_str(), r->error);
                status = kExitOutput;
            }
        } else {
            AbandonOutput(out);
        }
    }
    return status;
}

void PrintSummary(Run *r, int status, bool interrupted, double seconds,
                  const ZtvStreamCounts &counts) {
    const Options &o = *r->o;
    // The rate counts saved frames, not captures: 50 frames in 2.0 s gives 25.0 fps.
    const double fps = seconds > 0 ? r->saved / seconds : 0.0;
    const bool toStandard = strcmp(o.output, "-") == 0;
    // The JSON object goes to standard output and is flushed at once, ahead of the human line.
    if (o.json) {
        std::string json;
        char numbers[400];
        snprintf(numbers, sizeof numbers,
                 "{\"exit\":%d,\"interrupted\":%s,\"frames\":%d,\"width\":%d,\"height\":%d,"
                 "\"format\":\"%s\",\"file_format\":\"%s\",\"fps\":%.3f,\"lost\":%llu,"
                 "\"skipped\":%llu,\"flagged\":%llu,\"first\":",
                 status, interrupted ? "true" : "false", r->saved, r->info.width, r->info.height,
                 o.formatName, FileFormatName(o.file), fps, (unsigned long long)counts.lost,
                 (unsigned long long)counts.skipped, (unsigned long long)counts.flagged);
        json = numbers;
        // With no frame saved, first and last are JSON null.
        if (r->saved > 0)
            JsonString(&json, r->firstName.c_str());
        else
            json += "null";
        json += ",\"last\":";
        if (r->saved > 0)
            JsonString(&json, r->lastName.c_str());
        else
            json += "null";
        json += "}\n";
        fputs(json.c_str(), stdout);
        fflush(stdout);
    }
    // A failed run that saved nothing prints no human line, since Fail already reported the cause.
    if (status != kExitOk && status != kExitInterrupted && r->saved == 0) return;
    // The human summary: on standard output unless it carries frames or JSON.
    FILE *to =
        toStandard || o.json || (status != kExitOk && status != kExitInterrupted) ? stderr : stdout;
    fprintf(to, "ztvgrab: %d frame%s %dx%d %s%s, %.1f fps, ", r->saved, r->saved == 1 ? "" : "s",
            r->info.width, r->info.height, o.formatName,
            o.file == FileFormat::kPng   ? ""
            : o.file == FileFormat::kRaw ? " raw"
                                         : " y4m",
            fps);
    if (toStandard) {
        fputs("standard output", to);
    } else {
        // The names written, in the folder they were written to, as the system
        // spells it.
        char folder[4096];
        AbsoluteFolder(o.output, folder, sizeof folder);
        // One name when at most one frame was saved or every frame shares a name, which falls back
        // to o.output when none was saved. Otherwise a range: f000.png to f099.png gives
        // "{f000.png .. f099.png}".
        const std::string names =
            r->saved <= 1 || o.single
                ? std::string(BaseName(r->saved ? r->firstName.c_str() : o.output))
                : std::string("{") + BaseName(r->firstName.c_str()) + " .. " +
                      BaseName(r->lastName.c_str()) + "}";
        fputs(files::InFolder(folder, names).c_str(), to);
    }
    // The sheet is mentioned only for the outcomes under which CloseRunOutputs writes it.
    if (o.sheet != nullptr && (status == kExitOk || status == kExitInterrupted))
        fprintf(to, ", sheet %s (%dx%d tiles)", o.sheet, r->columns, r->rows);
    if (counts.lost > 0) fprintf(to, ", %llu lost captures", (unsigned long long)counts.lost);
    if (counts.skipped > 0) fprintf(to, ", %llu skipped", (unsigned long long)counts.skipped);
    if (counts.flagged > 0)
        fprintf(to, ", %llu flagged (with error bits)", (unsigned long long)counts.flagged);
    // Reported whenever a stop was seen, even when the status stays kExitOk because the run had no
    // fixed frame count.
    if (interrupted) fputs(", stopped by a signal", to);
    if (status != kExitOk && status != kExitInterrupted) fputs(", then failed", to);
    fputc('\n', to);
}

} // namespace

// Starts from an empty string, so the caller must pass a size of at least 1.
void ErrorNames(int32_t bits, char *text, size_t size) {
    text[0] = '\0';
    // snprintf answers the untruncated length, so after a cut "used" can reach "size". The "used <
    // size" tests then stop any further write.
    size_t used = 0;
    int32_t known = 0;
#define ZTVGRAB_ERROR_NAME_(NAME, name, bit, notWritten)                                           \
    known |= bit;                                                                                  \
    if ((bits & bit) && used < size)                                                               \
        used += size_t(snprintf(text + used, size - used, "%s%s", used ? ", " : "", name));
    ZTV_ERROR_BITS(ZTVGRAB_ERROR_NAME_)
#undef ZTVGRAB_ERROR_NAME_
    if ((bits & ~known) != 0 && used < size)
        snprintf(text + used, size - used, "%s0x%x", used ? ", " : "", unsigned(bits & ~known));
    // Overwrites the empty result, so 0 reads "none".
    if (bits == 0) snprintf(text, size, "none");
}

int Capture(GrabberRecord *g, const Options &o) {
    // Outputs are checked before the stream opens, so a bad name costs no capture.
    if (!CheckOutputs(o)) return kExitOutput;
    Run r;
    r.o = &o;
    r.g = g;
    if (o.sheet != nullptr) {
        // Bounded before the capture, with the window the board reports.
        const double width = api.GetWidth(g);
        // With one field a frame holds half the window's lines, rounded up: a height of 575 gives
        // 288.
        const double lines =
            api.GetFieldCount(g) == 1 ? (api.GetHeight(g) + 1) / 2 : api.GetHeight(g);
        SheetGrid(o.frames, &r.columns, &r.rows);
        // Counts 3 bytes a pixel. With --frames 10 the grid is 4 columns by 3 rows, and a 768-wide
        // window of 288 lines gives 4*768*3*288*3 = 7962624 bytes, about 7.6 MB, well under the
        // 512 MiB limit.
        const double bytes = r.columns * width * r.rows * lines * 3;
        if (bytes > 512.0 * 1024 * 1024 || r.columns * width > 1e6 || r.rows * lines > 1e6) {
            Fail("--sheet: %d tiles of %.0fx%.0f make a picture too large (%.0f MB); take fewer "
                 "frames",
                 o.frames, width, lines, bytes / 1048576.0);
            return kExitUsage;
        }
    }
    ZtvStreamConfig config;
    api.ZtvStreamConfigInit(&config, o.format);
    config.buffers = uint16_t(o.buffers);
    // A zero timeout still waits 1 ms, since WaitMs may round to 0.
    config.timeoutMs = WaitMs(o) > 0 ? WaitMs(o) : 1;
    // With --continuous the stream is asked for its latest frame rather than every frame in order.
    config.flags = o.continuous ? ZTVS_LATEST : 0;
    ZtvStream *stream = nullptr;
    char message[300] = {};
    // Installed before the open, so a stop during the open sets the flag and is acted on at the
    // check below.
    InstallStopHandler(OnStop);
    const ZtvStreamResult opened = api.ZtvStreamOpen(g, &config, &stream, message, sizeof message);
    // The open failed, so no outputs were opened and no summary is printed.
    if (opened != ZTVS_OK) return StreamFailure(&r, opened, message);
    // The rate and --duration count from the start of the captures.
    const auto start = std::chrono::steady_clock::now();
    activeStream.store(stream);
    // Catches a stop that came after the handler was installed but before the stream was
    // published.
    if (stopRequested) api.ZtvStreamCancel(stream);
    api.ZtvStreamGetInfo(stream, &r.info);
    const int channels = ImageChannels(r.info.pixelType);
    // Sized from the stream's reported frame, which is what ConvertFrame checks the image against.
    r.imageBytes.resize(size_t(r.info.width) * size_t(r.info.height) * size_t(channels));
    r.image = Image{r.info.width, r.info.height, channels, r.imageBytes.data()};
    if (o.sheet != nullptr) {
        // Zero-filled, so tiles that no frame reaches stay black.
        r.sheetBytes.assign(size_t(r.columns) * size_t(r.info.width) * size_t(r.rows) *
                                size_t(r.info.height) * size_t(channels),
                            0);
        r.sheet =
            Image{r.columns * r.info.width, r.rows * r.info.height, channels, r.sheetBytes.data()};
    }
    // When an output fails to open, the loop does not run, but the stream is still closed below.
    int status = OpenRunOutputs(&r);
    // The progress line is shown only on a terminal, and never when frames go to standard output.
    const bool progress = ErrorIsTerminal() && strcmp(o.output, "-") != 0;
    const auto elapsed = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    bool interrupted = false;
    // A frame count of 0 means no limit. Only the duration or a stop ends such a run.
    while (status == kExitOk && (o.frames == 0 || r.saved < o.frames)) {
        // The duration is checked before each wait, so a frame that arrives late still counts if
        // its wait began in time.
        if (o.duration > 0 && elapsed() >= o.duration) break;
        if (stopRequested) {
            interrupted = true;
            break;
        }
        ZtvStreamFrame *frame = nullptr;
        const ZtvStreamResult next = api.ZtvStreamNext(stream, &frame);
        // Cancellation comes from OnStop, so it ends the run as an interruption, not as a capture
        // failure.
        if (next == ZTVS_ERROR_CANCELLED) {
            interrupted = true;
            break;
        }
        if (next != ZTVS_OK) {
            status = StreamFailure(&r, next, api.ZtvStreamMessage(stream));
            break;
        }
        char names[160];
        // Lost signal has its own exit code. Error bits other than these are saved and recorded in
        // the metadata.
        if (frame->errors & ZTV_ERROR_NO_SIGNAL) {
            Fail("no video on camera %d of board %d (capture %llu had no signal)", o.camera,
                 o.board, (unsigned long long)frame->sequence);
            status = kExitNoVideo;
        } else if (frame->errors & kNotWritten) {
            ErrorNames(frame->errors, names, sizeof names);
            Fail("frame %d: capture failed (errors: %s)", r.saved, names);
            status = kExitCapture;
        } else {
            status = Save(&r, *frame);
        }
        // Every frame taken from the stream is handed back, whatever the outcome, before the next
        // one is asked for.
        api.ZtvStreamRelease(stream, frame);
        if (progress) {
            const double seconds = elapsed();
            // Starts with a carriage return, so each update overwrites the previous line.
            fprintf(stderr, "\rztvgrab: frame %d%s%s, %.1f fps ", r.saved, o.frames ? " of " : "",
                    o.frames ? std::to_string(o.frames).c_str() : "",
                    seconds > 0 ? r.saved / seconds : 0.0);
        }
    }
    const double seconds = elapsed();
    if (progress) fputc('\n', stderr);
    // Cleared before the close, so the handler cannot cancel a stream that is being closed.
    activeStream.store(nullptr);
    ZtvStreamCounts counts{};
    // Counts are read while the stream is still open.
    api.ZtvStreamGetCounts(stream, &counts);
    const ZtvStreamResult closed = api.ZtvStreamClose(stream);
    // A close failure is reported only when nothing failed before, and it does not change the exit
    // code.
    if (closed != ZTVS_OK && status == kExitOk)
        Fail("stopping the capture: %s (%s)", api.ZtvStreamResultName(closed),
             "the board did not let go of every frame");
    // Without a fixed frame count, or with a duration, a signal is an expected way to end, so the
    // run keeps kExitOk.
    const bool userStop = o.frames == 0 || o.duration > 0;
    if (status == kExitOk && interrupted && !userStop) status = kExitInterrupted;
    // Outputs are kept only for a run that succeeded or was interrupted. A closing failure
    // replaces only those two statuses, so an earlier failure's code wins.
    const int closing = CloseRunOutputs(&r, status == kExitOk || status == kExitInterrupted);
    if (closing != kExitOk && (status == kExitOk || status == kExitInterrupted)) status = closing;
    PrintSummary(&r, status, interrupted, seconds, counts);
    return status;
}

} // namespace ztvgrab
