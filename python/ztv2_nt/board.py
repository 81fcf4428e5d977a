"""Opening the library and the Board: allocation, settings, single grabs."""

import ctypes
import enum
import math
import os
import sys
import tempfile
import threading
import time
import warnings
import weakref

from . import _library
from ._closing import Closing
from ._records import FINISHED_DONE, FINISHED_PENDING, NOWAIT
from .errors import (NOT_WRITTEN, BoardUnavailable, CaptureFailed, CaptureWarning,
                     DriverVersionMismatch, ErrorBits, FormatRefused, NoDevice, SettingRefused,
                     Timeout, ZtvError)
from .formats import pixel_format
from .frame import Frame, _Owner
from .stream import _OK, _TIMEOUT

raw = _library.raw

# The library's text when the driver's interface version does not match.
_VERSION_TEXT = b"inconsistent version number"
_TABLE_SLOTS = 79
# The longest a wait stays in the library before Python looks for signals.
_WAIT_SLICE_MS = 250


class VideoStandard(enum.IntEnum):
    NONE = 0
    NTSC = 1
    PAL = 2


class Detect(enum.IntEnum):
    """Modes of video detection: follow the input, or force a standard."""

    AUTO = 0
    NTSC = 1
    PAL = 2


_stderr_lock = threading.Lock()


def _open_library(table):
    """OpenLibrary, with the library's own error text (which it writes on
    standard error on POSIX systems) kept to tell a version mismatch from an
    unreachable driver. The text is passed on to standard error as well.
    The Windows library shows its text in a message box instead; it loads
    only where the driver opens, so there a refusal is the driver's."""
    if sys.platform == "win32":
        return raw.OpenLibrary(table, ctypes.sizeof(table)), _VERSION_TEXT
    with _stderr_lock, tempfile.TemporaryFile() as text:
        sys.stderr.flush()
        saved = os.dup(2)
        try:
            os.dup2(text.fileno(), 2)
            status = raw.OpenLibrary(table, ctypes.sizeof(table))
        finally:
            os.dup2(saved, 2)
            os.close(saved)
        text.seek(0)
        said = text.read()
    if said:
        os.write(2, said)
    return status, said


def open():
    """Opens the library (loading it first when needed) and checks the board's
    driver: returns the driver's positive status (on the virtual board, the
    number of boards). Raises NoDevice or DriverVersionMismatch."""
    table = (ctypes.c_void_p * _TABLE_SLOTS)()
    status, said = _open_library(table)
    if status > 0:
        return status
    if _VERSION_TEXT in said:
        raise DriverVersionMismatch(
            "the board's driver speaks another interface version than this library: "
            + said.decode(errors="replace").strip())
    raise NoDevice("the board's driver cannot be reached or reports no board")


def _number(value, name, low=-32768, high=32767):
    value = int(value)
    if not low <= value <= high:
        raise ValueError(f"{name} {value} is outside {low} to {high}")
    return value


def _minus_one(answer, value):
    """How most setters refuse a value."""
    return answer == -1


class _Setting:
    """A board setting as a property: a getter, and a setter whose answer
    tells whether the board took the value. ``rests`` marks a setter that
    first waits, inside the library, until the board comes to rest."""

    def __init__(self, getter, setter=None, refused=_minus_one, convert=int, doc=None,
                 rests=False):
        self.getter, self.setter, self.refused, self.convert = getter, setter, refused, convert
        self.rests = rests
        self.__doc__ = doc

    def __set_name__(self, owner, name):
        self.name = name.replace("_", " ")

    def __get__(self, board, owner=None):
        if board is None:
            return self
        return self.convert(getattr(raw, self.getter)(board._handle()))

    def __set__(self, board, value):
        if self.setter is None:
            raise AttributeError(f"{self.name} cannot be set")
        value = float(value) if self.convert is float else _number(value, self.name)
        board._check_answer(self.name, value, self.refused,
                            lambda v: getattr(raw, self.setter)(board._handle(), v), value,
                            rests=self.rests)


class _Queued(_Setting):
    """A picture control the board queues: set with NoWait, then waited for
    under the board's deadline."""

    def __set__(self, board, value):
        setter = getattr(raw, self.setter)
        request = setter(board._handle(), float(value), NOWAIT)
        board._settle(self.name, request)


class Board(Closing):
    """One grabber: ``with ztv2_nt.Board(0) as board: ...``. Allocated on
    creation, freed by ``close()`` or at the end of the ``with`` block.

    ``timeout`` (seconds) bounds every wait of the package for this board.
    """

    def __init__(self, number=0, timeout=2.0):
        open()
        self.number = _number(number, "board number")
        self.timeout = float(timeout)
        if not self.timeout > 0:
            raise ValueError(f"a timeout of {timeout} s")
        self._grabber = raw.AllocateFG(self.number)
        if not self._grabber:
            self._grabber = None
            raise BoardUnavailable(
                f"board {self.number} is not present or another program holds it")
        self._streams = weakref.WeakSet()
        self._grabs = 0

    # -- life -------------------------------------------------------------

    def close(self):
        """Closes this board's streams and frees the grabber. Idempotent.
        A stream that did not stop cleanly is reported after the grabber is
        freed."""
        failure = None
        for stream in list(self._streams):
            try:
                stream.close()
            except ZtvError as error:
                failure = failure or error
        grabber, self._grabber = self._grabber, None
        if grabber is not None:
            raw.FreeFG(grabber)
        if failure is not None:
            raise failure

    def _handle(self):
        if self._grabber is None:
            raise ValueError("the board is closed")
        return self._grabber

    @property
    def grabber(self):
        """The library's grabber handle, for calls through ``ztv2_nt.raw``."""
        return self._handle()

    # -- errors and waiting -----------------------------------------------

    @property
    def errors(self):
        """The board's error bits gathered since the last read (reading clears them)."""
        return ErrorBits(raw.CheckError(self._handle()) & 0xFFFFFFFF)

    def _check_answer(self, what, value, refused, call, argument, rests=False):
        if rests:
            self._probe(what)
        answer = call(argument)
        if refused(answer, value):
            raise SettingRefused(f"the board refused {what} {value!r}", self.errors)
        return answer

    def _wait(self, request, deadline, what):
        """Waits for a request: its positive answer of IsFinished, or an
        exception. A wait that runs out discards the board's queue. The
        library waits in slices, so that an interrupt (Ctrl-C) is seen
        within one."""
        answer = ctypes.c_int16()
        message = ctypes.create_string_buffer(160)
        while True:
            left_ms = math.ceil((deadline - time.monotonic()) * 1000)
            result = _library.stream_api.ZtvWaitRequest(
                self._handle(), request, max(0, min(_WAIT_SLICE_MS, left_ms)),
                ctypes.byref(answer), message, len(message))
            if result == _OK:
                return answer.value
            if result != _TIMEOUT:
                break
            if time.monotonic() >= deadline:
                raw.KillQueue(self._handle())
                raise Timeout(f"{what} did not finish in time", self.errors)
        kind = {-1: "unknown to the board", -2: "discarded", -3: "failed on the board"}
        ended = kind.get(answer.value, f"ended ({answer.value})")
        raise CaptureFailed(f"{what}: the request was {ended}", self.errors)

    def _probe(self, what, deadline=None):
        """Makes sure the board finishes requests at all before an operation
        of the library that waits for the board without a deadline (the pixel
        format; the window, resolution and video detection, which first stop
        continuous grabbing; video level, luma and chroma control and I/O
        types, which first wait until the queue is empty): a queued wait,
        waited for under the board's deadline (or the one given). Raises
        Timeout when the board never finishes it, so that the library's own
        wait cannot hang."""
        request = raw.Wait(self._handle(), NOWAIT)
        if request == 0:
            raise CaptureFailed(f"the board refused a request before {what}", self.errors)
        if deadline is None:
            deadline = time.monotonic() + self.timeout
        self._wait(request, deadline, f"a queued wait before {what}")

    def _settle(self, what, request):
        if request == 0:
            raise SettingRefused(f"the board refused {what}", self.errors)
        self._wait(request, time.monotonic() + self.timeout, what)

    def wait_idle(self):
        """Waits (within the board's timeout) until the board's queue is empty."""
        self._wait(0, time.monotonic() + self.timeout, "the board's queue")

    def reset(self):
        """Resets the board: discards its queue, clears errors, restores defaults."""
        if not raw.Reset(self._handle()):
            raise NoDevice("the board's driver did not carry out the reset")

    # -- identity ---------------------------------------------------------

    serial = _Setting("ReadSerial", doc="serial number")
    revision = _Setting("ReadRevision", convert=lambda r: r & 0xFFFF, doc="board revision")
    model = _Setting("GetModelNumber", convert=lambda r: r & 0xFFFF, doc="model number")
    protection = _Setting("ReadProtection", convert=lambda r: r & 0xFFFF)

    # -- video ------------------------------------------------------------

    video_standard = _Setting("VideoType", convert=VideoStandard,
                              doc="the standard the board runs")
    detected_standard = _Setting("GetVideoDetect", convert=VideoStandard,
                                 doc="the standard found on the selected camera input")
    left = _Setting("GetLeft", "SetLeft", rests=True)
    top = _Setting("GetTop", "SetTop", rests=True)
    width = _Setting("GetWidth", "SetWidth", rests=True)
    height = _Setting("GetHeight", "SetHeight", rests=True)
    x_resolution = _Setting("GetXResolution", "SetXResolution", rests=True)
    y_resolution = _Setting("GetYResolution", "SetYResolution", rests=True)
    fields = _Setting("GetFieldCount", "SetFieldCount", doc="fields a capture: 1 or 2")
    luma_control = _Setting("GetLumaControl", "SetLumaControl", rests=True)
    chroma_control = _Setting("GetChromaControl", "SetChromaControl", rests=True)

    def set_video_detect(self, mode):
        """Follows the input's standard (Detect.AUTO) or forces one."""
        self._check_answer("video detection", mode, _minus_one,
                           lambda m: raw.SetVideoDetect(self._handle(), m), int(Detect(mode)),
                           rests=True)

    @property
    def window(self):
        """The capture window (left, top, width, height)."""
        return (self.left, self.top, self.width, self.height)

    @window.setter
    def window(self, value):
        left, top, width, height = value
        # Shrink first and move second, so that every step stays inside the picture.
        self.width, self.height = min(width, self.width), min(height, self.height)
        self.left, self.top = left, top
        self.width, self.height = width, height

    @property
    def resolution(self):
        """The scaled picture (x, y) the window lies in."""
        return (self.x_resolution, self.y_resolution)

    @resolution.setter
    def resolution(self, value):
        self.x_resolution, self.y_resolution = value

    @property
    def frame_size(self):
        """(width, lines) of a capture: the window, half its lines for one field."""
        lines = self.height
        return self.width, (lines + 1) // 2 if self.fields == 1 else lines

    # -- picture ----------------------------------------------------------

    brightness = _Queued("GetBrightness", "SetBrightness", convert=float,
                         doc="added to luma, -0.5 to 0.5 of the full scale")
    contrast = _Queued("GetContrast", "SetContrast", convert=float, doc="luma gain, 0 to 2.37")
    hue = _Queued("GetHue", "SetHue", convert=float, doc="chroma rotation in degrees")
    saturation = _Queued("GetSaturation", "SetSaturation", convert=float,
                         doc="chroma gain, 0 to 2.015")
    video_level = _Setting("GetVideoLevel", "SetVideoLevel", convert=float,
                           refused=lambda answer, value: answer == 0.0, rests=True,
                           doc="signal gain, 0.0098 to 2.49 (1.0 is unity)")

    # -- cameras ----------------------------------------------------------

    @property
    def camera(self):
        """The camera input in effect; setting it waits until it is."""
        return raw.GetCamera(self._handle())

    @camera.setter
    def camera(self, number):
        request = raw.SetCamera(self._handle(), _number(number, "camera"), NOWAIT)
        self._settle(f"camera {number}", request)

    def switch_camera(self):
        """Selects the next camera input in turn and waits until it is in effect."""
        self._settle("the camera switch", raw.SwitchCamera(self._handle(), NOWAIT))
        return self.camera

    # -- digital I/O ------------------------------------------------------

    def io_type(self, line):
        return self._get_at(raw.GetIOType, line, "line")

    def set_io_type(self, line, kind):
        self._set_at(f"I/O type of line {line}", raw.SetIOType, line, kind, "line", "I/O type",
                     rests=True)

    @property
    def inputs(self):
        """The input lines, one bit each."""
        return raw.ReadIO(self._handle()) & 0xFFFFFFFF

    def write_outputs(self, mask, levels):
        """Sets the outputs in mask to the bits of levels; returns the outputs."""
        return raw.WriteImmediateIO(self._handle(), int(mask), int(levels)) & 0xFFFF

    # -- strobes and trigger timing (times in seconds) ----------------------

    def strobe_period(self, strobe):
        return self._seconds(raw.GetStrobePeriod(self._handle(), _number(strobe, "strobe")))

    def set_strobe_period(self, strobe, seconds):
        """Sets a strobe's period; returns the period in effect (whole ticks)."""
        answer = raw.SetStrobePeriod(self._handle(), _number(strobe, "strobe"), float(seconds))
        return self._seconds(answer, f"strobe {strobe} period {seconds!r}")

    def double_strobe(self, strobe):
        return self._seconds(raw.GetDoubleStrobe(self._handle(), _number(strobe, "strobe")))

    def set_double_strobe(self, strobe, seconds):
        answer = raw.SetDoubleStrobe(self._handle(), _number(strobe, "strobe"), float(seconds))
        return self._seconds(answer, f"strobe {strobe} double-strobe time {seconds!r}")

    def _seconds(self, answer, what="a strobe time"):
        if answer == -1.0:
            raise SettingRefused(f"the board refused {what}", self.errors)
        return answer

    def fire_strobes(self, mask):
        self._pass("firing strobes", raw.FireStrobe, int(mask))

    def sync_strobe(self, strobe, delay, third=0):
        self._pass("a strobe sync", raw.SyncStrobe, _number(strobe, "strobe"),
                   _number(delay, "delay"), _number(third, "value"))

    def trigger_strobe(self, strobe, inputs):
        self._pass("a strobe trigger", raw.TriggerStrobe, _number(strobe, "strobe"), int(inputs))

    def _pass(self, what, function, *arguments):
        if function(self._handle(), *arguments) == 0:
            raise SettingRefused(f"the board refused {what}", self.errors)

    def holdoff(self, selector):
        """(start, width) of a hold-off."""
        return (self._get_at(raw.GetHoldoffStart, selector),
                self._get_at(raw.GetHoldoffWidth, selector))

    def set_holdoff(self, selector, start, width):
        for name, setter, value in (("start", raw.SetHoldoffStart, start),
                                    ("width", raw.SetHoldoffWidth, width)):
            self._set_at(f"hold-off {name}", setter, selector, value, value_name=name)

    @property
    def holdoff_mask(self):
        return raw.GetHoldoffMask(self._handle())

    @holdoff_mask.setter
    def holdoff_mask(self, mask):
        self._pass("the hold-off mask", raw.SetHoldoffMask, int(mask) & 0xFFFFFFFF)

    def decision_point(self, selector):
        return self._get_at(raw.GetDecisionPoint, selector)

    def set_decision_point(self, selector, value):
        self._set_at("decision point", raw.SetDecisionPoint, selector, value)

    def debounce(self, selector):
        return self._get_at(raw.GetDebounce, selector)

    def set_debounce(self, selector, value):
        self._set_at("debounce", raw.SetDebounce, selector, value)

    # Settings of one of several lines, strobes or selectors: the number is
    # checked here, as a 16-bit argument would silently wrap.
    def _get_at(self, getter, index, index_name="selector"):
        return getter(self._handle(), _number(index, index_name))

    def _set_at(self, what, setter, index, value, index_name="selector", value_name="value",
                rests=False):
        index = _number(index, index_name)
        self._check_answer(what, value, _minus_one, lambda v: setter(self._handle(), index, v),
                           _number(value, value_name), rests)

    # -- capture ----------------------------------------------------------

    def _idle(self, what):
        if any(stream.open for stream in self._streams):
            raise RuntimeError(f"{what} while a stream runs on the board; close the stream first")

    def set_format(self, format):
        """Makes the board deliver a pixel format; returns its PixelFormat."""
        return self._set_format(format)

    def _set_format(self, format, deadline=None):
        self._idle("a format change")
        pixel = pixel_format(format)
        self._probe(f"the pixel format {pixel.name}", deadline)
        if not raw.ZTSetPixelFormat(self._handle(), pixel.code):
            raise FormatRefused(f"the board refused the pixel format {pixel.name}", self.errors)
        return pixel

    def grab_frame(self, format="rgb24", timeout=None):
        """Captures one frame of the board's window into new memory and
        returns it as a Frame (see Frame for the lifetime of its arrays)."""
        deadline = time.monotonic() + (self.timeout if timeout is None else float(timeout))
        pixel = self._set_format(format, deadline)
        width, lines = self.frame_size
        record = raw.AllocateBuffer(width, lines, pixel.code)
        if not record:
            raise MemoryError(f"no memory for a {width}x{lines} {pixel.name} frame")
        owner = _Owner(lambda: raw.FreeFrame(record))
        self.errors  # bits from before belong to no capture
        request = raw.Grab(self._handle(), record, NOWAIT)
        if request == 0:
            raise CaptureFailed("the board refused the grab", self.errors)
        try:
            answer = self._wait(request, deadline, "the grab")
        except BaseException:  # a timeout, an interrupt: the grab may still be queued
            if raw.IsFinished(self._handle(), request) == FINISHED_PENDING:
                raw.KillQueue(self._handle())
                if raw.IsFinished(self._handle(), request) == FINISHED_PENDING:
                    owner.forget()  # the board may still write it: never free it
            raise
        errors = self.errors
        if answer != FINISHED_DONE:
            raise CaptureFailed(f"the grab ended with answer {answer}", errors)
        if errors & NOT_WRITTEN:
            raise CaptureFailed("the board did not write the frame", errors)
        self._grabs += 1
        plane = record.contents
        addresses = [plane.pixels]
        if pixel.planes == 3:  # a container: the planes follow from its data
            first = ctypes.cast(plane.data, type(record)).contents
            second = first.next.contents
            addresses = [first.pixels, second.pixels, second.next.contents.pixels]
        return Frame(owner, pixel.name, width, lines, pixel.layout(width, lines), addresses,
                     self._grabs - 1, time.monotonic(), errors=errors)

    def grab(self, format="rgb24", timeout=None):
        """Captures one frame and returns its array (a tuple of three for
        "yuv422p"). Error bits the board reports with a frame it did capture
        (no signal, dropped fields) are given as a CaptureWarning."""
        frame = self.grab_frame(format, timeout)
        if frame.errors:
            warnings.warn(CaptureWarning("the board reported errors with the frame",
                                         frame.errors), stacklevel=2)
        return frame.array

    def stream(self, format="rgb24", buffers=4, latest=False, timeout=None, width=0, height=0):
        """A stream of frames (see Stream); use it in a ``with`` block."""
        from .stream import Stream

        self._idle("a second stream")
        stream = Stream(self, format, buffers, latest,
                        self.timeout if timeout is None else timeout, width, height)
        self._streams.add(stream)
        return stream
