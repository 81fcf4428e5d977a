"""Captured pixels: colour bars in every format, planar shapes, zero copy,
the lifetime of arrays, and the moving scene through a stream."""

import gc
import itertools
import weakref

import numpy as np
import pytest

import ztv2_nt

from conftest import decode_stamp

FORMATS = ["gray8", "rgb565", "rgb24", "rgb555", "rgb32", "yuv422", "yuv422p"]
BARS = np.array([[255, 255, 255], [255, 255, 0], [0, 255, 255], [0, 255, 0],
                 [255, 0, 255], [255, 0, 0], [0, 0, 255], [0, 0, 0]])
LUMA = np.rint(BARS @ [0.299, 0.587, 0.114])


def capture(board, source, format):
    if source == "grab":
        return board.grab(format)
    with board.stream(format, buffers=2) as frames:
        array = frames.next().array
    return array  # still valid: the array keeps its memory


@pytest.mark.parametrize("source", ["grab", "stream"])
@pytest.mark.parametrize("format", FORMATS)
def test_colour_bars_in_every_format(board, source, format):
    board.camera = 0
    rgb = ztv2_nt.to_rgb(capture(board, source, format), format)
    assert rgb.shape == (480, 640, 3) and rgb.dtype == np.uint8
    centres = rgb[240, 40::80].astype(int)
    expected = np.repeat(LUMA[:, None], 3, axis=1) if format == "gray8" else BARS
    assert np.abs(centres - expected).max() <= 1, centres


@pytest.mark.parametrize("width", [321, 640])
def test_yuv_converts_as_the_board_does(board, width):
    board.camera = 0
    board.width = width
    reference = ztv2_nt.to_rgb(board.grab("rgb24"), "rgb24")
    planar = board.grab("yuv422p")
    assert [p.shape for p in planar] == [(480, width), (480, (width + 1) // 2),
                                         (480, (width + 1) // 2)]
    packed = board.grab("yuv422")
    assert packed.shape == (480, width, 2)
    assert np.array_equal(ztv2_nt.to_rgb(planar, "yuv422p"), reference)
    # An unpaired last pixel of the packed form carries no V of its own.
    paired = width - width % 2
    rgb = ztv2_nt.to_rgb(packed, "yuv422")
    assert np.array_equal(rgb[:, :paired], reference[:, :paired])


@pytest.mark.parametrize("format, shape, dtype", [
    ("gray8", (240, 321), np.uint8), ("rgb565", (240, 321), np.uint16),
    ("rgb555", (240, 321), np.uint16), ("rgb24", (240, 321, 3), np.uint8),
    ("rgb32", (240, 321, 4), np.uint8), ("yuv422", (240, 321, 2), np.uint8),
])
def test_shapes_of_one_field(board, format, shape, dtype):
    board.width, board.fields = 321, 1
    frame = board.grab_frame(format)
    assert frame.array.shape == shape and frame.array.dtype == dtype
    assert frame.array.ctypes.data == frame.pixels_address


def test_grabbed_array_keeps_its_memory(board):
    frame = board.grab_frame("gray8")
    array = frame.array
    owner = weakref.ref(array.base.owner)
    frame.release()
    with pytest.raises(ValueError, match="released"):
        frame.array
    del frame
    view = array[100:200]
    copy = view.copy()
    del array
    gc.collect()
    assert owner() is not None and np.array_equal(view, copy)
    del view
    gc.collect()
    assert owner() is None  # the last array gone: the frame is freed


def test_stream_delivers_consecutive_frames(board):
    # The frame numbers stamped into the scene are the truth: the board loses
    # nothing here. Lost captures are estimated on the host's clock, so a
    # stalled test host may see a few counted; sequences must agree with them.
    board.camera = 1
    with board.stream("gray8") as frames:
        seen = [(f.sequence, decode_stamp(f.array), f.lost, f.timestamp)
                for f in itertools.islice(frames, 8)]
        counts = frames.counts
    sequences, numbers, lost, times = zip(*seen)
    assert np.all(np.diff(numbers) == 1)
    assert sequences[0] == lost[0]
    assert all(b == a + 1 + n for a, b, n in zip(sequences, sequences[1:], lost[1:]))
    assert counts["delivered"] == 8 and counts["lost"] == sum(lost)
    assert all(b > a for a, b in zip(times, times[1:]))


def test_stream_frames_are_views_that_outlive_release(board):
    board.camera = 1
    with board.stream("yuv422p", buffers=2) as frames:
        frame = frames.next()
        planes = frame.array
        assert planes[0].ctypes.data == frame.pixels_address
        kept, number = planes[0], decode_stamp(planes[0])
        del frame, planes
        for frame in itertools.islice(frames, 5):  # one buffer keeps the ring going
            assert decode_stamp(frame.array[0]) > number
        frame.release()  # the loop releases a frame only when it moves on
        assert decode_stamp(kept) == number  # never written while held
        held = frames.next().array
        with pytest.raises(ztv2_nt.FramesHeld):
            frames.next()
        del held
        frames.next().release()
    assert decode_stamp(kept) == number  # valid after the stream is closed


def test_closing_the_board_closes_its_stream():
    board = ztv2_nt.Board(0)
    frames = board.stream("gray8")
    array = frames.next().array
    for other in (board.grab, board.stream):  # either would change what the stream captures
        with pytest.raises(RuntimeError, match="stream runs"):
            other("rgb24")
    board.close()
    with pytest.raises(ValueError, match="closed"):
        frames.next()
    assert array.shape == (480, 640)


def test_cancel_ends_the_next_wait(board):
    with board.stream("gray8", latest=True) as frames:
        assert frames.info["flags"] == 1  # latest mode reaches the stream
        frames.next().release()
        frames.cancel()
        with pytest.raises(ztv2_nt.Cancelled):
            frames.next()


@pytest.mark.parametrize("board_lets_go", [True, False])
def test_interrupted_grab_never_frees_a_queued_frame(board, monkeypatch, board_lets_go):
    raw, calls = ztv2_nt.raw, []
    real = {name: getattr(raw, name) for name in ("IsFinished", "KillQueue", "FreeFrame")}

    real_wait, waits = ztv2_nt._library.stream_api.ZtvWaitRequest, []

    def interrupted(*arguments):  # Ctrl-C, seen as a slice of the grab's wait ends
        waits.append(arguments[1])
        if len(waits) == 1:  # the queued wait before the format change
            return real_wait(*arguments)
        raise KeyboardInterrupt

    def is_finished(grabber, request):
        answer = real["IsFinished"](grabber, request)
        return answer if board_lets_go else 0

    monkeypatch.setattr(ztv2_nt._library.stream_api, "ZtvWaitRequest", interrupted)
    monkeypatch.setattr(raw, "IsFinished", is_finished)
    for name in ("KillQueue", "FreeFrame"):
        monkeypatch.setattr(raw, name, lambda *a, n=name: calls.append(n) or real[n](*a))
    with pytest.raises(KeyboardInterrupt):
        board.grab("gray8")
    gc.collect()
    assert calls == (["KillQueue", "FreeFrame"] if board_lets_go else ["KillQueue"])


@pytest.mark.parametrize("inside, leaves", [(None, ztv2_nt.CaptureFailed),
                                            (KeyError, KeyError)])
def test_a_stream_that_does_not_stop_cleanly(board, monkeypatch, inside, leaves):
    # The failure leaves the with block, unless an exception already does.
    api = ztv2_nt._library.stream_api
    real = api.ZtvStreamCloseWithMessage

    def close(stream, message, size):
        assert real(stream, message, size) == 0
        message.value = b"the board kept writing"
        return 7

    monkeypatch.setattr(api, "ZtvStreamCloseWithMessage", close)
    with pytest.raises(leaves) as caught:
        with board.stream("gray8") as frames:
            frames.next().release()
            if inside:
                raise inside
    assert not frames.open
    if leaves is ztv2_nt.CaptureFailed:
        assert "kept writing" in str(caught.value)
