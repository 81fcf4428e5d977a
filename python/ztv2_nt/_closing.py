"""The life of an object with a close(): ``with`` blocks and collection."""

from .errors import ZtvError


class Closing:
    """Closes at the end of a ``with`` block and when collected. A failure to
    close is raised from the ``with`` block, unless an exception already
    leaves it; a collected object closes quietly."""

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        try:
            self.close()
        except ZtvError:
            if kind is None:
                raise
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:  # a half-made object, or interpreter shutdown
            pass
