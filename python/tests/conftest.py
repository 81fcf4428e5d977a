"""Fixtures: a board of the virtual board, and runs of small programs under
the launcher with its fault options.

The tests run under ``ztv-virtual --time stepped``; ZTV2_NT_LIBRARY and
ZTV2_STREAM_LIBRARY name the built libraries, ZTV_VIRTUAL the launcher.
"""

import json
import os
import subprocess
import sys

import pytest

import ztv2_nt

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture
def board():
    with ztv2_nt.Board(0) as b:
        yield b


def launch(options, code, time="stepped", timeout=30):
    """Runs code in a fresh interpreter under the launcher with options (None:
    without any board); the code sets ``result``, which comes back as JSON."""
    program = (
        "import json, sys, warnings\n"
        "import ztv2_nt\n"
        "def caught(call):\n"
        "    try:\n"
        "        call()\n"
        "        return None\n"
        "    except Exception as e:\n"
        "        return [type(e).__name__, int(getattr(e, 'errors', 0)), str(e)]\n"
        + code + "\nprint('RESULT ' + json.dumps(result))\n"
    )
    environment = dict(os.environ)
    if options is None:  # no board at all
        environment.pop("LD_PRELOAD", None)
        command = [sys.executable, "-c", program]
    else:
        command = [os.environ["ZTV_VIRTUAL"], "--time", time, *options, "--", sys.executable,
                   "-c", program]
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout,
                          env=environment)
    lines = [l for l in done.stdout.splitlines() if l.startswith("RESULT ")]
    assert done.returncode == 0 and lines, done.stdout + done.stderr
    return json.loads(lines[-1][7:])


def decode_stamp(gray):
    """The frame number burned into the moving scene's top line."""
    width = gray.shape[1]
    cells = [(2 * k + 1) * width // 72 for k in range(36)]
    bits = [int(gray[0, x] > 128) for x in cells]
    assert bits[0] == 1 and bits[1] == 0 and sum(bits[2:]) % 2 == 1, bits
    return int("".join(map(str, bits[2:34])), 2)
