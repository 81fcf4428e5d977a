"""Streams: continuous capture through the frame-stream library."""

import ctypes

from ._closing import Closing
from ._library import STREAM_FRAME_P, StreamConfig, StreamCounts, StreamInfo, stream_api
from .errors import CaptureFailed, FormatRefused, FramesHeld, SettingRefused, Timeout
from .formats import pixel_format
from .frame import Frame

# Results of the stream functions the package tells apart.
_OK, _ARGUMENT, _MEMORY, _FORMAT, _TIMEOUT, _CANCELLED, _HELD = 0, 1, 2, 3, 5, 9, 10
_LATEST = 0x0001


class _Hold:
    """A delivered frame's hold on its ring buffer, given back when it goes."""

    __slots__ = ("stream", "frame", "__weakref__")

    def __init__(self, stream, frame):
        self.stream, self.frame = stream, frame

    def __del__(self):
        try:
            stream_api.ZtvStreamRelease(self.stream, self.frame)
        except Exception:  # interpreter shutdown: the library may be gone
            pass


class Cancelled(CaptureFailed):
    """cancel() ended the stream's wait."""


def _error(result, message, errors=0):
    """The exception of a stream result."""
    name = stream_api.ZtvStreamResultName(result).decode()
    text = f"{message} ({name})" if message else name
    kind = {_ARGUMENT: SettingRefused, _FORMAT: FormatRefused, _TIMEOUT: Timeout,
            _HELD: FramesHeld, _CANCELLED: Cancelled}.get(result, CaptureFailed)
    if result == _MEMORY:
        return MemoryError(text)
    return kind(text, errors)


class Stream(Closing):
    """Frames captured continuously into a ring of ``buffers`` frames.

    Use it in a ``with`` block and iterate over it; every frame is a Frame
    whose arrays are views of the ring's memory. A frame goes back to the
    ring when it has been released (by ``release()``, its own ``with`` block,
    or the loop moving on to the next frame) and no array of it is left.
    With ``latest`` the stream hands over only the newest finished frame.
    Every wait ends within ``timeout`` seconds; a failed or late capture ends
    the stream with an exception (Timeout, CaptureFailed and their kin),
    never with a frame that was not captured.
    """

    def __init__(self, board, format, buffers=4, latest=False, timeout=2.0, width=0, height=0):
        self._stream = self._last = None
        self._pixel = pixel_format(format)
        if not 1 <= int(buffers) <= 64:
            raise ValueError(f"a stream has 1 to 64 buffers, not {buffers}")
        if not (0 <= int(width) <= 32767 and 0 <= int(height) <= 32767):
            raise ValueError(f"a frame size of {width}x{height} (0: the board's window)")
        milliseconds = round(float(timeout) * 1000)
        if not 1 <= milliseconds <= 0xFFFFFFFF:
            raise ValueError(f"a timeout of {timeout} s (0.001 s to 49 days)")
        config = StreamConfig()
        stream_api.ZtvStreamConfigInit(ctypes.byref(config), self._pixel.code)
        config.buffers, config.width, config.height = int(buffers), int(width), int(height)
        config.timeoutMs, config.flags = milliseconds, _LATEST if latest else 0
        self._board = board
        handle = ctypes.c_void_p()
        message = ctypes.create_string_buffer(256)
        board.errors  # bits from before belong to no capture
        result = stream_api.ZtvStreamOpen(board.grabber, ctypes.byref(config),
                                          ctypes.byref(handle), message, len(message))
        if result != _OK:
            raise _error(result, message.value.decode(errors="replace"), board.errors)
        self._stream = handle.value
        info = StreamInfo()
        stream_api.ZtvStreamGetInfo(self._stream, ctypes.byref(info))
        self.info = {name: getattr(info, name) for name, _ in StreamInfo._fields_}
        self.width, self.height = info.width, info.height
        self.format = self._pixel.name
        self._layout = self._pixel.layout(info.width, info.height)

    @property
    def open(self):
        return self._stream is not None

    @property
    def period(self):
        """Seconds between captures."""
        return self.info["periodNumerator"] / self.info["periodDenominator"]

    @property
    def counts(self):
        """Captures so far: delivered, lost, skipped and flagged (with error bits)."""
        counts = StreamCounts()
        stream_api.ZtvStreamGetCounts(self._live(), ctypes.byref(counts))
        return {name: getattr(counts, name) for name, _ in StreamCounts._fields_}

    def _live(self):
        if self._stream is None:
            raise ValueError("the stream is closed")
        return self._stream

    def next(self):
        """Waits for the next frame and returns it."""
        stream = self._live()
        frame = STREAM_FRAME_P()
        result = stream_api.ZtvStreamNext(stream, ctypes.byref(frame))
        if result != _OK:
            message = stream_api.ZtvStreamMessage(stream).decode(errors="replace")
            if result == _HELD:
                message = ("every frame is held: release frames, and drop or copy "
                           "the arrays kept from them")
            errors = self._board.errors if self._board._grabber is not None else 0
            raise _error(result, message, errors)
        f = frame.contents
        layout = self._layout
        if f.width != self.width or f.height != self.height:
            layout = self._pixel.layout(f.width, f.height)
        return Frame(_Hold(stream, frame), self.format, f.width, f.height, layout,
                     f.planes[:len(layout)], f.sequence, f.timestampNs / 1e9, f.lost, f.errors,
                     f.skipped)

    def __iter__(self):
        return self

    def __next__(self):
        if self._stream is None:
            raise StopIteration
        if self._last is not None:
            self._last.release()  # the loop has moved on from it
            self._last = None
        self._last = self.next()
        return self._last

    def cancel(self):
        """Makes a waiting next() raise Cancelled; from any thread."""
        if self._stream is not None:
            stream_api.ZtvStreamCancel(self._stream)

    def close(self):
        """Ends the stream. Frames (and arrays) still held stay valid until
        they are released; the board no longer writes them."""
        stream, self._stream = self._stream, None
        if stream is None:
            return
        if self._last is not None:
            self._last.release()
            self._last = None
        message = ctypes.create_string_buffer(256)
        result = stream_api.ZtvStreamCloseWithMessage(stream, message, len(message))
        if result != _OK:
            text = message.value.decode(errors="replace")
            raise _error(result, f"the stream did not stop cleanly: {text}")
