"""The library's records and the wire constants the package uses, as ctypes.

The layouts follow the public header: the wide form where addresses are
8 bytes, the narrow form where they are 4, with the sizes checked at import.
"""

import ctypes

ADDRESS_BYTES = ctypes.sizeof(ctypes.c_void_p)

# Bit 3 of the flags word of a queued operation: return without waiting.
NOWAIT = 0x0008

# Answers of IsFinished the package tells apart.
FINISHED_PENDING = 0
FINISHED_DONE = 1


class GrabberRecord(ctypes.Structure):
    _fields_ = [("table", ctypes.c_void_p), ("boardToken", ctypes.c_int32)] + (
        [("zero", ctypes.c_uint32)] if ADDRESS_BYTES == 8 else []
    )


class FrameRecord(ctypes.Structure):
    pass


FrameRecord._fields_ = [
    ("next", ctypes.POINTER(FrameRecord)),
    ("width", ctypes.c_int16),
    ("height", ctypes.c_int16),
    ("pixelType", ctypes.c_uint16),
    ("planeCount", ctypes.c_uint8),
    ("bufferKind", ctypes.c_uint8),
    ("data", ctypes.c_void_p),
    ("pixels", ctypes.c_void_p),
    ("release", ctypes.c_void_p),
]

GRABBER_P = ctypes.POINTER(GrabberRecord)
FRAME_P = ctypes.POINTER(FrameRecord)

_SIZES = {8: (16, 40), 4: (8, 24)}[ADDRESS_BYTES]
assert (ctypes.sizeof(GrabberRecord), ctypes.sizeof(FrameRecord)) == _SIZES
assert FrameRecord.pixels.offset == 3 * ADDRESS_BYTES
