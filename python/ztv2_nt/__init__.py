"""ztv2_nt: the frame grabber from Python.

    import ztv2_nt
    with ztv2_nt.Board(0) as board:
        picture = board.grab("rgb24")          # (480, 640, 3) uint8, B, G, R
        with board.stream("gray8") as frames:
            for frame in frames:
                ...                            # frame.array: (480, 640) uint8

``ztv2_nt.raw`` holds every operation of the library, typed, by its name.
The library is loaded on first use, from ``ZTV2_NT_LIBRARY`` when that names
a file, else from beside this package, the install prefix or the system's
loader; ``load(path)`` loads a given file, and ``library_path`` tells which
file was loaded.
"""

from ._library import EXPORTS, load, load_stream, raw
from .board import Board, Detect, VideoStandard, open
from .convert import to_rgb
from .errors import (BoardUnavailable, CaptureFailed, CaptureWarning, DriverVersionMismatch,
                     ErrorBits, FormatRefused, FramesHeld, LibraryNotFound, NoDevice,
                     SettingRefused, Timeout, ZtvError)
from .formats import PixelFormat, formats, pixel_format
from .frame import Frame
from .stream import Cancelled, Stream

__version__ = "1.0.0"

__all__ = [
    "EXPORTS", "load", "load_stream", "raw", "library_path", "Board", "Detect",
    "VideoStandard", "open", "to_rgb", "BoardUnavailable", "CaptureFailed", "CaptureWarning",
    "DriverVersionMismatch", "ErrorBits", "FormatRefused", "FramesHeld", "LibraryNotFound",
    "NoDevice", "SettingRefused", "Timeout", "ZtvError", "PixelFormat", "formats",
    "pixel_format", "Frame", "Cancelled", "Stream",
]


def __getattr__(name):
    if name == "library_path":  # the file loaded, or None before the first load
        from ._library import library_path

        return library_path()
    raise AttributeError(f"module 'ztv2_nt' has no attribute {name!r}")
