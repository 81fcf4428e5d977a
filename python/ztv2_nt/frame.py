"""Captured frames and the owners of their memory.

Lifetime rule: an array keeps its frame's memory alive. Every array (and
every view of one) reaches, through its ``base`` chain, an owner object; the
memory goes back (to the stream's ring, or to the heap for a single grab)
only when the frame has been released and the last array of it is gone.
Reading freed or reused memory through the package is therefore impossible;
what it costs is that a kept array keeps its buffer out of a stream's ring.
Copy it (``array.copy()``) to keep the picture and free the buffer.
"""

from .errors import ErrorBits
from .formats import views


_NO_ERRORS = ErrorBits(0)


class _Owner:
    """Keeps a frame's memory; gives it back when the last reference goes."""

    __slots__ = ("_give_back", "__weakref__")

    def __init__(self, give_back):
        self._give_back = give_back

    def forget(self):
        """Never gives the memory back (the board may still write it)."""
        self._give_back = None

    def __del__(self):
        give_back, self._give_back = self._give_back, None
        if give_back is not None:
            try:
                give_back()
            except Exception:  # interpreter shutdown: the library may be gone
                pass


class Frame:
    """One captured frame.

    ``array`` is a numpy view of the frame's pixel memory (a tuple of three
    for "yuv422p"); ``sequence`` counts captures since the stream (or board)
    started, ``timestamp`` is the monotonic time in seconds at which its
    completion was seen, ``lost`` the captures lost before it, ``errors`` the
    board's error bits read with it. ``release()``, or leaving a ``with``
    block on it, gives the frame back; arrays taken from it stay valid and
    keep the memory until they are gone.
    """

    __slots__ = ("format", "width", "height", "sequence", "timestamp", "lost", "skipped",
                 "errors", "pixels_address", "_array")

    def __init__(self, owner, format, width, height, layout, addresses, sequence, timestamp,
                 lost=0, errors=0, skipped=0):
        self.format, self.width, self.height = format, width, height
        self.sequence, self.timestamp, self.lost, self.skipped = sequence, timestamp, lost, skipped
        self.errors = _NO_ERRORS if errors == 0 else ErrorBits(int(errors) & 0xFFFFFFFF)
        self.pixels_address = addresses[0]
        self._array = views(owner, layout, addresses)

    @property
    def array(self):
        if self._array is None:
            raise ValueError("the frame was released; keep its array before releasing it")
        return self._array

    @property
    def released(self):
        return self._array is None

    def release(self):
        self._array = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.release()
        return False

    def __repr__(self):
        state = "released" if self._array is None else f"errors={self.errors!r}"
        return (f"<Frame {self.format} {self.width}x{self.height} "
                f"sequence={self.sequence} lost={self.lost} {state}>")
