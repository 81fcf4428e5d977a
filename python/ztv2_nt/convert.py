"""Conversion of any pixel format to RGB, vectorised in numpy.

YUV becomes RGB by the BT.601 full-range matrix, in the board's own integer
arithmetic (rounded red and blue offsets, a fixed-point green with 16
fractional bits), so a converted YUV frame matches the board's own RGB.
"""

import numpy as np

from .formats import pixel_format


def _round(x):
    """Rounds half away from zero."""
    return np.copysign(np.floor(np.abs(x) + 0.5), x)


_c = np.arange(256, dtype=np.float64) - 128.0
_RV = _round(1.402 * _c).astype(np.int32)
_BU = _round(1.772 * _c).astype(np.int32)
_GU = _round(-0.344136 * _c * 65536.0).astype(np.int32)
_GV = _round(-0.714136 * _c * 65536.0).astype(np.int32)
_GREEN_BIAS = (256 << 16) + (1 << 15)


def yuv_to_rgb(y, u, v):
    """RGB (..., 3) uint8 from Y, U and V arrays of one shape."""
    y = y.astype(np.int32)
    out = np.empty(y.shape + (3,), np.uint8)
    np.clip(y + _RV[v], 0, 255, out=out[..., 0], casting="unsafe")
    np.clip(y + ((_GU[u] + _GV[v] + _GREEN_BIAS) >> 16) - 256, 0, 255, out=out[..., 1],
            casting="unsafe")
    np.clip(y + _BU[u], 0, 255, out=out[..., 2], casting="unsafe")
    return out


def _widen(component, bits):
    """An n-bit component to 8 bits, its top bits repeated below it."""
    component = component.astype(np.uint8)
    return (component << (8 - bits)) | (component >> (2 * bits - 8))


def _packed(words, green_bits):
    red_shift = 5 + green_bits
    out = np.empty(words.shape + (3,), np.uint8)
    out[..., 0] = _widen((words >> red_shift) & 0x1F, 5)
    out[..., 1] = _widen((words >> 5) & ((1 << green_bits) - 1), green_bits)
    out[..., 2] = _widen(words & 0x1F, 5)
    return out


def _chroma_pairs(u_or_v, width):
    """Chroma samples of pixel pairs, repeated for both pixels of a pair."""
    return np.repeat(u_or_v, 2, axis=1)[:, :width]


def _yuv422(a):
    height, width = a.shape[:2]
    y = a[..., 0]
    u = a[:, 0::2, 1]
    v = a[:, 1::2, 1]
    if width % 2:
        # The last, unpaired pixel carries its own U but no V: it takes the
        # V of the pair before it (neutral when it is the only pixel).
        last = v[:, -1:] if width > 1 else np.full((height, 1), 128, np.uint8)
        v = np.concatenate([v, last], axis=1)
    return yuv_to_rgb(y, _chroma_pairs(u, width), _chroma_pairs(v, width))


def _planar(planes):
    y, u, v = planes
    width = y.shape[1]
    return yuv_to_rgb(y, _chroma_pairs(u, width), _chroma_pairs(v, width))


_CONVERT = {
    "gray8": lambda a: np.repeat(a[..., np.newaxis], 3, axis=2),
    "rgb24": lambda a: a[..., 2::-1].copy(),
    "rgb32": lambda a: a[..., 2::-1].copy(),
    "rgb565": lambda a: _packed(a, 6),
    "rgb555": lambda a: _packed(a, 5),
    "yuv422": _yuv422,
    "yuv422p": _planar,
}


def to_rgb(frame_or_array, format=None):
    """An (H, W, 3) uint8 array in R, G, B order from a frame, or from an
    array (a tuple of three for "yuv422p") of the given format."""
    if format is None:
        format = getattr(frame_or_array, "format", None)
        if format is None:
            raise ValueError("to_rgb of an array needs its pixel format")
    pixel = pixel_format(format)
    data = getattr(frame_or_array, "array", frame_or_array)
    if pixel.planes == 3:
        data = tuple(np.asarray(p) for p in data)
        if len(data) != 3 or any(p.ndim != 2 for p in data):
            raise ValueError("yuv422p takes a tuple of three 2-D planes")
        height, width = data[0].shape
    else:
        data = np.asarray(data)
        height, width = data.shape[:2]
    expected = pixel.shapes(width, height)
    given = [(p.shape, p.dtype) for p in data] if pixel.planes == 3 else [(data.shape, data.dtype)]
    wanted = [(s, np.dtype(t)) for s, t in expected]
    if given != wanted:
        raise ValueError(f"{pixel.name} of {width}x{height} is {wanted}, not {given}")
    return _CONVERT[pixel.name](data)
