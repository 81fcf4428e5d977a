"""Board settings in their units, and every exception, fault injection included."""

import os
import re
import subprocess
import sys

import numpy as np
import pytest

import ztv2_nt
from ztv2_nt import ErrorBits

from conftest import HERE, decode_stamp, launch


@pytest.mark.parametrize("name, value, expected", [
    ("brightness", 0.25, 0.25),
    ("brightness", 9.0, 127 / 256),  # held to the board's range
    ("contrast", 1.5, 1.5),
    ("hue", 45.0, 45.0),
    ("saturation", 0.5, 0.5),
    ("video_level", 1.0, 0.99609375),
    ("luma_control", 1, 1),
    ("chroma_control", 2, 2),
    ("camera", 2, 2),
    ("fields", 1, 1),
    ("resolution", (320, 240), (320, 240)),
    ("window", (8, 4, 320, 200), (8, 4, 320, 200)),
    ("holdoff_mask", 0xF0F0F0F0, 0xF0F0F0F0),
])
def test_settings_round_trip(board, name, value, expected):
    setattr(board, name, value)
    assert getattr(board, name) == pytest.approx(expected)


def test_identity_timing_and_io(board):
    assert (board.serial, board.revision, board.model) == (500000, 0x0103, 0x0C02)
    assert board.video_standard == ztv2_nt.VideoStandard.NTSC
    assert board.set_strobe_period(1, 0.001) == pytest.approx(0.00096) == board.strobe_period(1)
    assert board.set_double_strobe(1, -0.5) == 0.0
    board.set_holdoff(2, 100, 200)
    assert board.holdoff(2) == (100, 200)
    board.write_outputs(0xFF, 0x05)
    assert board.inputs & 0xFF == 0x05  # the outputs are wired back to the inputs
    board.camera = 3
    assert board.detected_standard == ztv2_nt.VideoStandard.NONE


@pytest.mark.parametrize("name, value", [("decision_point", 700), ("debounce", 30),
                                         ("io_type", 2)])
def test_settings_of_a_selector(board, name, value):
    read, write = getattr(board, name), getattr(board, "set_" + name)
    write(2, value)
    assert read(2) == value
    with pytest.raises(ValueError, match="outside"):  # never wrapped onto selector 2
        write(65538, value + 1)
    with pytest.raises(ztv2_nt.SettingRefused):
        write(9, value)
    assert read(2) == value


@pytest.mark.parametrize("name, value", [("left", 5000), ("camera", 7), ("fields", 3)])
def test_refused_setting_raises_with_the_board_bits(board, name, value):
    before = getattr(board, name)
    with pytest.raises(ztv2_nt.SettingRefused) as refused:
        setattr(board, name, value)
    assert refused.value.errors & ErrorBits.BAD_ARGUMENT or name == "fields"
    assert getattr(board, name) == before


def test_closed_board_refuses_calls():
    board = ztv2_nt.Board(1)
    assert board.video_standard == ztv2_nt.VideoStandard.PAL
    board.close()
    board.close()
    with pytest.raises(ValueError, match="closed"):
        board.serial


GRAB = "board = ztv2_nt.Board(0); result = caught(lambda: board.grab('rgb24', timeout=0.3))"
STREAM = ("board = ztv2_nt.Board(0)\n"
          "def run():\n"
          "    with board.stream('gray8', timeout=0.3) as s: s.next()\n"
          "result = caught(run)")
# Setters the library makes wait for the board, without a deadline of its own.
WINDOW = ("board = ztv2_nt.Board(0, timeout=0.3)\n"
          "result = caught(lambda: setattr(board, 'window', (0, 0, 320, 240)))")
LUMA = ("board = ztv2_nt.Board(0, timeout=0.3)\n"
        "result = caught(lambda: setattr(board, 'luma_control', 1))")


@pytest.mark.parametrize("options, code, expected", [
    (None, "result = caught(ztv2_nt.open)", "NoDevice"),
    (None, "result = caught(lambda: ztv2_nt.load('/nowhere/libztv2_nt.so'))",
     "LibraryNotFound"),
    (["--refuse", "DriverVersion"], "result = caught(ztv2_nt.open)", "DriverVersionMismatch"),
    (["--refuse", "BoardAllocate"], "result = caught(lambda: ztv2_nt.Board(0))",
     "BoardUnavailable"),
    (["--refuse", "ZTSetPixelFormat"], GRAB, "FormatRefused"),
    (["--refuse", "Grab"], GRAB, "CaptureFailed"),
    (["--fail-transfer", "Grab"], GRAB, "CaptureFailed"),
    (["--fail-transfer", "IsFinished"], GRAB, "Timeout"),  # never seen to finish
    (["--fail-transfer", "WaitVB"], GRAB, "Timeout"),  # time never moves on
    # A request the board never finishes: the library's own waits would hang.
    (["--refuse", "IsFinished"], GRAB, "Timeout"),
    (["--refuse", "WaitVB"], GRAB, "Timeout"),
    (["--refuse", "IsFinished"], WINDOW, "Timeout"),
    (["--refuse", "WaitVB"], WINDOW, "Timeout"),
    (["--refuse", "IsFinished"], LUMA, "Timeout"),
    (["--refuse", "ZTSetPixelFormat"], STREAM, "FormatRefused"),
    (["--refuse", "Grab"], STREAM, "CaptureFailed"),
    (["--fail-transfer", "WaitVB"], STREAM, "Timeout"),
])
def test_exceptions_under_faults(options, code, expected):
    result = launch(options, code)
    assert result is not None and result[0] == expected, result


def test_a_wait_lasts_its_whole_timeout_and_discards_the_queue():
    # The library waits in slices shorter than this timeout; the deadline is
    # the board's all the same, and the grab that ran out is not left queued.
    code = ("import time\n"
            "board = ztv2_nt.Board(0, timeout=0.6)\n"
            "start = time.monotonic()\n"
            "error = caught(lambda: board.grab('rgb24'))\n"
            "elapsed = time.monotonic() - start\n"
            "result = [error[0], elapsed, ztv2_nt.raw.IsFinished(board.grabber, 0)]")
    name, elapsed, idle = launch(["--fail-transfer", "WaitVB"], code)
    assert name == "Timeout" and 0.6 <= elapsed < 1.5 and idle == 1


def test_no_signal_frame_comes_with_its_bits():
    code = ("import numpy as np\n"
            "board = ztv2_nt.Board(0)\n"
            "with warnings.catch_warnings(record=True) as w:\n"
            "    warnings.simplefilter('always')\n"
            "    picture = board.grab('gray8')\n"
            "result = [int(w[0].message.errors), int(picture.max())]")
    errors, brightest = launch(["--no-signal", "0"], code)
    assert errors == ErrorBits.NO_SIGNAL and brightest == 0


def test_dropped_fields_travel_with_their_frames():
    # The frame numbers stamped into the moving scene tell which captures the
    # board really lost; the host-clock estimate of lost captures may count a
    # few more on a stalled host, never fewer than one with a dropped field.
    code = ("board = ztv2_nt.Board(0)\n"
            "board.camera = 1\n"
            "with board.stream('gray8') as frames:\n"
            "    result = [[f.sequence, f.lost, int(f.errors), f.array[0].tolist()]\n"
            "              for f, _ in zip(frames, range(12))]")
    frames = [(sequence, lost, errors, decode_stamp(np.array([top])))
              for sequence, lost, errors, top in launch(["--drop-fields", "30"], code)]
    dropped = 0
    for (before, _, _, last), (sequence, lost, errors, stamp) in zip(frames, frames[1:]):
        assert sequence - before == 1 + lost
        if errors & ErrorBits.DROPPED:
            dropped += 1
            assert stamp > last + 1 and lost > 0
        else:
            assert stamp == last + 1
    assert dropped > 0



def test_example_streams_its_frames_when_captures_are_lost():
    # Lost captures make sequences skip; the example counts frames, so it ends.
    example = os.path.join(HERE, os.pardir, "examples", "grab_and_stream.py")
    command = [os.environ["ZTV_VIRTUAL"], "--time", "stepped", "--drop-fields", "30", "--",
               sys.executable, example, "--frames", "10"]
    done = subprocess.run(command, capture_output=True, text=True, timeout=30)
    assert done.returncode == 0, done.stderr
    summary = re.search(r"^10 frames \(sequence (\d+) to (\d+)\), (\d+) lost$", done.stdout, re.M)
    assert summary, done.stdout
    first, last, lost = map(int, summary.groups())
    assert lost > 0 and first <= lost and last == 9 + lost
