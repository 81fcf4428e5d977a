"""Exceptions of the package and the board's error bits."""

import enum


class ErrorBits(enum.IntFlag):
    """The board's error bits, as CheckError reports them."""

    NO_SIGNAL = 0x0001  # a capture found no video on its input
    FORMAT = 0x0002  # a frame's pixel type is not the board's format
    FRAME_SIZE = 0x0004  # a frame is smaller than the capture window
    BAD_RECORD = 0x0008  # a grabber or frame record unreadable or invalid
    BAD_ARGUMENT = 0x0010  # a selector, camera or value out of range
    DROPPED = 0x0020  # a field was lost
    BAD_ADDRESS = 0x0040  # pixel memory that could not be written
    BOARD = 0x0080  # the board's own resources failed


# Bits that mean a capture reporting them left its frame unwritten.
NOT_WRITTEN = (ErrorBits.FORMAT | ErrorBits.FRAME_SIZE | ErrorBits.BAD_RECORD
               | ErrorBits.BAD_ADDRESS | ErrorBits.BOARD)


class ZtvError(Exception):
    """Base of the package's errors. ``errors`` holds the board's error bits
    read when the error was found (empty when there were none)."""

    def __init__(self, message, errors=0):
        self.errors = ErrorBits(int(errors) & 0xFFFFFFFF)
        if self.errors:
            message = f"{message} (board errors: {describe(self.errors)})"
        super().__init__(message)


class NoDevice(ZtvError):
    """The board's driver cannot be reached, or the library is not there."""


class LibraryNotFound(NoDevice, OSError):
    """The shared library file could not be found or loaded."""


class DriverVersionMismatch(ZtvError):
    """The driver speaks another interface version than the library."""


class BoardUnavailable(ZtvError):
    """The board does not exist or another program holds it."""


class FormatRefused(ZtvError, ValueError):
    """The board refused a pixel format or frame size."""


class SettingRefused(ZtvError, ValueError):
    """The board refused a setting or a value."""


class CaptureFailed(ZtvError):
    """A capture was refused, discarded, failed, or left its frame unwritten."""


class Timeout(CaptureFailed, TimeoutError):
    """A capture or a queued setting did not finish by its deadline."""


class FramesHeld(ZtvError):
    """Every frame of a stream is held by the program: release one first."""


class CaptureWarning(UserWarning):
    """A frame was captured, but the board reported error bits with it
    (no signal, dropped fields); ``errors`` holds them."""

    def __init__(self, message, errors):
        self.errors = ErrorBits(errors)
        super().__init__(f"{message}: {describe(self.errors)}")


def describe(bits):
    """The names of the bits, such as "no-signal, dropped"."""
    names = [b.name.lower().replace("_", "-") for b in ErrorBits if b & bits]
    unknown = int(bits) & ~sum(ErrorBits)
    if unknown:
        names.append(f"0x{unknown:04X}")
    return ", ".join(names) or "none"
