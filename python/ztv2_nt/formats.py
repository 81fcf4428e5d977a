"""Pixel formats and numpy views of pixel memory.

The formats (codes, names, bytes per pixel, planes) are read from the
frame-stream library, which holds the board's one table of them. An array of
a frame is a view of the frame's memory, never a copy: its ``base`` chain
ends in an owner object that keeps the memory alive, so no array made here
can outlive the memory it shows.
"""

import ctypes
import threading
from dataclasses import dataclass

import numpy as np

from ._library import PixelFormatInfo, stream_api


@dataclass(frozen=True)
class PixelFormat:
    code: int
    name: str
    bytes_per_pixel: int
    planes: int

    def shapes(self, width, height):
        """The (shape, dtype) of the array of each plane of a frame."""
        if self.planes == 3:
            chroma = (height, (width + 1) // 2)
            return [((height, width), np.uint8), (chroma, np.uint8), (chroma, np.uint8)]
        if self.bytes_per_pixel == 1:
            return [((height, width), np.uint8)]
        if self.bytes_per_pixel == 2 and not self.name.startswith("yuv"):
            return [((height, width), np.dtype("<u2"))]  # one packed RGB word a pixel
        return [((height, width, self.bytes_per_pixel), np.uint8)]

    def layout(self, width, height):
        """(shape, numpy type string) of each plane, as views() takes them."""
        return tuple((tuple(s), np.dtype(t).str) for s, t in self.shapes(width, height))


_formats = None
_formats_lock = threading.Lock()


def formats():
    """Every pixel format the board delivers, by name."""
    global _formats
    with _formats_lock:
        if _formats is None:
            table, info, index = {}, PixelFormatInfo(), 0
            while stream_api.ZtvPixelFormatAt(index, ctypes.byref(info)):
                entry = PixelFormat(info.code, info.name.decode(), info.bytesPerPixel, info.planes)
                table[entry.name] = entry
                index += 1
            _formats = table
    return _formats


def pixel_format(format):
    """The PixelFormat of a name ("rgb24"), a code (0x0218) or a PixelFormat."""
    if isinstance(format, PixelFormat):
        return format
    table = formats()
    if isinstance(format, str):
        entry = table.get(format.lower())
    else:
        entry = next((f for f in table.values() if f.code == format), None)
    if entry is None:
        names = ", ".join(table)
        raise ValueError(f"unknown pixel format {format!r}; the formats are {names}")
    return entry


class _Plane:
    """One plane's memory as numpy sees it; keeps its owner alive."""

    __slots__ = ("owner", "__array_interface__")

    def __init__(self, owner, address, shape, typestr):
        self.owner = owner
        self.__array_interface__ = {"shape": shape, "typestr": typestr,
                                    "data": (address, False), "version": 3}


def views(owner, layout, addresses):
    """Arrays over the planes at addresses, laid out as PixelFormat.layout
    says: one array, or a tuple of three for the planar format. Each keeps
    owner alive as long as it (or any view of it) exists."""
    if len(layout) == 1:
        return np.asarray(_Plane(owner, addresses[0], *layout[0]))
    return tuple(np.asarray(_Plane(owner, a, *plane)) for a, plane in zip(addresses, layout))
