"""Finding and loading the shared libraries, and the typed table of every export.

Every operation of the library is declared once, in EXPORTS, with its result
and argument types at their real widths; ``raw`` offers them by name. The
frame-stream library's functions are declared the same way in STREAM_EXPORTS.
"""

import ctypes
import ctypes.util
import os
import sys
import threading

from ._records import FRAME_P, GRABBER_P
from .errors import LibraryNotFound

_WINDOWS = sys.platform == "win32"

i16, u16, i32, u32 = ctypes.c_int16, ctypes.c_uint16, ctypes.c_int32, ctypes.c_uint32
f32, ptr, size_t, text = ctypes.c_float, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p
G, F = GRABBER_P, FRAME_P

# (name, result, arguments) of the library's 80 exports. The pixel-format
# operation appears under both its names; the Windows DLL spells the first
# one _ZTSetPixelFormat@8 (see export_name).
EXPORTS = (
    ("OpenLibrary", i16, (ptr, i16)),
    ("CloseLibrary", None, (i32,)),
    ("AllocateFG", G, (i16,)),
    ("FreeFG", None, (G,)),
    ("ReadRevision", i16, (G,)),
    ("Reset", i32, (G,)),
    ("CheckError", i32, (G,)),
    ("ReadProtection", i16, (G,)),
    ("ReadSerial", i32, (G,)),
    ("GetIOType", i16, (G, i16)),
    ("SetIOType", i16, (G, i16, i16)),
    ("ReadIO", i32, (G,)),
    ("WriteImmediateIO", i16, (G, i32, i32)),
    ("GetModelNumber", i16, (G,)),
    ("Grab", u32, (G, F, u16)),
    ("Wait", u32, (G, u16)),
    ("WaitVB", i16, (G,)),
    ("WaitFinished", i16, (G, u32)),
    ("IsFinished", i16, (G, u32)),
    ("KillQueue", i32, (G,)),
    ("GrabContinuous", u32, (G, F, i16, u16)),
    ("WaitAnyEvent", u32, (G, i32, i32, i32, u16)),
    ("WaitAllEvents", u32, (G, i32, i32, i32, u16)),
    ("SwitchGrab", u32, (G, i32, i32, i32, i32, u16)),
    ("SwitchCamera", u32, (G, u16)),
    ("GetSwitch", i16, (G,)),
    ("SetCamera", u32, (G, i16, u16)),
    ("GetCamera", i16, (G,)),
    ("AllocateBuffer", F, (i16, i16, u16)),
    ("FreeFrame", None, (F,)),
    ("SetFieldCount", i16, (G, i32)),
    ("GetFieldCount", i32, (G,)),
    ("VideoType", i16, (G,)),
    ("SetXResolution", i16, (G, i16)),
    ("SetYResolution", i16, (G, i16)),
    ("SetWidth", i16, (G, i16)),
    ("SetHeight", i16, (G, i16)),
    ("SetLeft", i16, (G, i16)),
    ("SetTop", i16, (G, i16)),
    ("GetXResolution", i16, (G,)),
    ("GetYResolution", i16, (G,)),
    ("GetWidth", i16, (G,)),
    ("GetHeight", i16, (G,)),
    ("GetLeft", i16, (G,)),
    ("GetTop", i16, (G,)),
    ("SetVideoDetect", i16, (G, i16)),
    ("GetVideoDetect", i16, (G,)),
    ("ZTSetPixelFormat", i32, (G, u16)),
    ("SetPixelFormat", i32, (G, u16)),
    ("SetContrast", u32, (G, f32, u16)),
    ("SetBrightness", u32, (G, f32, u16)),
    ("GetContrast", f32, (G,)),
    ("GetBrightness", f32, (G,)),
    ("SetHue", u32, (G, f32, u16)),
    ("SetSaturation", u32, (G, f32, u16)),
    ("GetHue", f32, (G,)),
    ("GetSaturation", f32, (G,)),
    ("SetVideoLevel", f32, (G, f32)),
    ("GetVideoLevel", f32, (G,)),
    ("SetChromaControl", i16, (G, i16)),
    ("GetChromaControl", i16, (G,)),
    ("SetLumaControl", i16, (G, i16)),
    ("GetLumaControl", i16, (G,)),
    ("SetStrobePeriod", f32, (G, i16, f32)),
    ("GetStrobePeriod", f32, (G, i16)),
    ("SetHoldoffStart", i16, (G, i16, i16)),
    ("SetHoldoffWidth", i16, (G, i16, i16)),
    ("SetHoldoffMask", i16, (G, u32)),
    ("GetHoldoffStart", i16, (G, i16)),
    ("GetHoldoffWidth", i16, (G, i16)),
    ("GetHoldoffMask", u32, (G,)),
    ("SetDoubleStrobe", f32, (G, i16, f32)),
    ("GetDoubleStrobe", f32, (G, i16)),
    ("TriggerStrobe", i16, (G, i16, i32)),
    ("SyncStrobe", i16, (G, i16, i16, i16)),
    ("FireStrobe", i16, (G, i32)),
    ("SetDecisionPoint", i16, (G, i16, i16)),
    ("GetDecisionPoint", i16, (G, i16)),
    ("SetDebounce", i16, (G, i16, i16)),
    ("GetDebounce", i16, (G, i16)),
)


def export_name(name, windows=_WINDOWS):
    """The name under which the library's file exports an operation."""
    return "_ZTSetPixelFormat@8" if windows and name == "ZTSetPixelFormat" else name


class StreamConfig(ctypes.Structure):
    _fields_ = [("size", u32), ("pixelType", u16), ("buffers", u16), ("width", ctypes.c_int16),
                ("height", ctypes.c_int16), ("timeoutMs", u32), ("flags", u32)]


class StreamInfo(ctypes.Structure):
    _fields_ = [("pixelType", u16), ("buffers", u16), ("width", i16), ("height", i16),
                ("windowWidth", i16), ("windowLines", i16), ("fields", i16), ("videoType", i16),
                ("periodNumerator", u32), ("periodDenominator", u32), ("timeoutMs", u32),
                ("flags", u32)]


class StreamFrame(ctypes.Structure):
    _fields_ = [("record", F), ("planes", ptr * 3), ("lineBytes", u32 * 3), ("width", i16),
                ("height", i16), ("pixelType", u16), ("index", u16),
                ("sequence", ctypes.c_uint64), ("timestampNs", ctypes.c_uint64), ("lost", u32),
                ("skipped", u32), ("errors", i32), ("reserved", u32)]


class StreamCounts(ctypes.Structure):
    _fields_ = [("delivered", ctypes.c_uint64), ("lost", ctypes.c_uint64),
                ("skipped", ctypes.c_uint64), ("flagged", ctypes.c_uint64)]


class PixelFormatInfo(ctypes.Structure):
    _fields_ = [("code", u16), ("bytesPerPixel", ctypes.c_uint8), ("planes", ctypes.c_uint8),
                ("name", text)]


STREAM_P = ptr
STREAM_FRAME_P = ctypes.POINTER(StreamFrame)

# (name, result, arguments) of the frame-stream library's functions.
STREAM_EXPORTS = (
    ("ZtvStreamConfigInit", None, (ctypes.POINTER(StreamConfig), u16)),
    ("ZtvStreamOpen", i32, (G, ctypes.POINTER(StreamConfig), ctypes.POINTER(STREAM_P),
                            ctypes.c_char_p, size_t)),
    ("ZtvStreamNext", i32, (STREAM_P, ctypes.POINTER(STREAM_FRAME_P))),
    ("ZtvStreamRelease", i32, (STREAM_P, STREAM_FRAME_P)),
    ("ZtvStreamCancel", None, (STREAM_P,)),
    ("ZtvStreamClose", i32, (STREAM_P,)),
    ("ZtvStreamCloseWithMessage", i32, (STREAM_P, ctypes.c_char_p, size_t)),
    ("ZtvStreamGetInfo", i32, (STREAM_P, ctypes.POINTER(StreamInfo))),
    ("ZtvStreamMessage", text, (STREAM_P,)),
    ("ZtvStreamGetCounts", i32, (STREAM_P, ctypes.POINTER(StreamCounts))),
    ("ZtvStreamResultName", text, (i32,)),
    ("ZtvPixelFormatAt", ctypes.c_int, (ctypes.c_int, ctypes.POINTER(PixelFormatInfo))),
    ("ZtvWaitRequest", i32, (G, u32, u32, ctypes.POINTER(i16), ctypes.c_char_p, size_t)),
)


class _Functions:
    """Typed functions by name, read from a loaded library on first use."""

    def __init__(self, table, which):
        self._table = {row[0]: row for row in table}
        self._which = which

    def __getattr__(self, name):
        row = self._table.get(name)
        if row is None:
            raise AttributeError(f"the library has no operation {name!r}")
        function = _bind(self._which(), row)
        setattr(self, name, function)
        return function

    def __dir__(self):
        return sorted(self._table)


def _bind(dll, row):
    name, result, arguments = row
    try:
        function = dll[export_name(name)]
    except AttributeError:
        if not _WINDOWS:
            raise
        # A stdcall export decorated with the bytes of its arguments.
        size = sum(max(4, ctypes.sizeof(a)) for a in arguments)
        function = dll[f"{name}@{size}"]
    function.restype = result
    function.argtypes = arguments
    return function


_lock = threading.RLock()
_loaded = {}  # "library" / "stream" -> (path, dll)


def _file_name(stem):
    return f"{stem}.dll" if _WINDOWS else f"lib{stem}.so"


def _candidates(stem, environment):
    """Where a library is looked for, in order."""
    named = os.environ.get(environment)
    if named:
        yield named
        return
    name = _file_name(stem)
    if "library" in _loaded:  # the frame-stream library beside the library
        yield os.path.join(os.path.dirname(_loaded["library"][0]), name)
    here = os.path.dirname(os.path.abspath(__file__))
    prefix_dir = "bin" if _WINDOWS else "lib"
    yield os.path.join(here, name)
    # Installed as <prefix>/lib/python3*/{site,dist}-packages/ztv2_nt.
    yield os.path.normpath(os.path.join(here, "..", "..", "..", name))
    yield os.path.join(sys.prefix, prefix_dir, name)
    found = ctypes.util.find_library(stem)
    yield found or name


def _open(path):
    return ctypes.WinDLL(path) if _WINDOWS else ctypes.CDLL(path)


def _load(key, stem, environment, path):
    with _lock:
        if key in _loaded:
            current = _loaded[key][0]
            if path is not None and os.path.realpath(path) != os.path.realpath(current):
                raise RuntimeError(f"{current} is already loaded; a process loads it once")
            return _loaded[key]
        tried = []
        for candidate in ([path] if path is not None else _candidates(stem, environment)):
            if os.sep in candidate and not os.path.exists(candidate):
                tried.append(f"{candidate}: no such file")
                continue
            try:
                dll = _open(candidate)
            except OSError as error:
                tried.append(f"{candidate}: {error}")
                continue
            shown = candidate if os.sep in candidate else getattr(dll, "_name", candidate)
            _loaded[key] = (os.path.abspath(shown) if os.sep in shown else shown, dll)
            return _loaded[key]
        raise LibraryNotFound(f"cannot load {_file_name(stem)}; tried " + "; ".join(tried))


def load(path=None):
    """Loads the library (from path, or the first place it is found) and
    returns the path of the file loaded. Loading it again is a no-op."""
    return _load("library", "ztv2_nt", "ZTV2_NT_LIBRARY", path)[0]


def load_stream(path=None):
    """Loads the frame-stream library (beside the library when it is there)."""
    load()
    return _load("stream", "ztv2_stream", "ZTV2_STREAM_LIBRARY", path)[0]


def library_path():
    return _loaded["library"][0] if "library" in _loaded else None


def _library_dll():
    load()
    return _loaded["library"][1]


def _stream_dll():
    load_stream()
    return _loaded["stream"][1]


raw = _Functions(EXPORTS, _library_dll)
stream_api = _Functions(STREAM_EXPORTS, _stream_dll)
