"""The typed table of every export."""

import ctypes
import os
import re
import shutil
import subprocess

import pytest

import ztv2_nt
from conftest import launch
import ztv2_nt._records
from ztv2_nt._library import EXPORTS, export_name
from ztv2_nt.errors import NOT_WRITTEN


def exported_names(path):
    """The names a shared library's dynamic symbol table defines."""
    listing = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True,
                             text=True, check=True).stdout
    return {line.split()[2].split("@")[0] for line in listing.splitlines()
            if len(line.split()) == 3 and line.split()[1] != "A"}


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm")
def test_table_is_exactly_the_exports():
    path = ztv2_nt.load()
    assert path == ztv2_nt.library_path
    assert os.path.realpath(path) == os.path.realpath(os.environ["ZTV2_NT_LIBRARY"])
    names = [name for name, _, _ in EXPORTS]
    assert len(names) == len(set(names)) == 80
    assert set(names) == exported_names(path)
    # The Windows DLL's decorated name of the pixel-format operation.
    windows = {export_name(n, windows=True) for n in names}
    assert "_ZTSetPixelFormat@8" in windows and "SetPixelFormat" in windows


def test_every_operation_reachable_with_declared_types():
    for name, result, arguments in EXPORTS:
        function = getattr(ztv2_nt.raw, name)
        assert function.restype is result and tuple(function.argtypes) == arguments, name
    with pytest.raises(AttributeError):
        ztv2_nt.raw.NoSuchOperation


def test_handles_and_widths_are_not_truncated(board):
    raw, g = ztv2_nt.raw, board.grabber
    # A 64-bit grabber address comes back whole, and its record holds a live token.
    assert ctypes.cast(g, ctypes.c_void_p).value == ctypes.addressof(g.contents)
    assert g.contents.boardToken != 0
    # 16-bit answers are signed, 32-bit ones whole.
    assert raw.GetIOType(g, 99) == -1
    assert raw.ReadSerial(g) == 500000
    assert raw.SetHoldoffMask(g, 0xDEADBEEF) == 1 and raw.GetHoldoffMask(g) == 0xDEADBEEF
    request = raw.Wait(g, 8)
    assert request != 0 and raw.WaitFinished(g, request) == 1
    # Floats travel as floats, both ways.
    assert raw.SetStrobePeriod(g, 0, 1.0) == 1.0
    assert raw.SetVideoLevel(g, 2.5) == pytest.approx(2.490234375)
    # Both names of the pixel-format operation work.
    assert raw.ZTSetPixelFormat(g, 0x0008) == 1 and raw.SetPixelFormat(g, 0x0218) == 1


def test_request_handles_keep_all_32_bits():
    # A fresh board's first handles lie just below 2**32.
    first = launch([], "board = ztv2_nt.Board(0); result = ztv2_nt.raw.Wait(board.grabber, 0)")
    assert first >= 0xFFFFFFF0


def test_one_library_a_process():
    assert ztv2_nt.load(os.environ["ZTV2_NT_LIBRARY"]) == ztv2_nt.library_path
    with pytest.raises(RuntimeError, match="already loaded"):
        ztv2_nt.load("/elsewhere/libztv2_nt.so")


INCLUDE = os.path.join(os.path.dirname(__file__), "..", "..", "include")
C_TYPES = {"void": None, "float": ctypes.c_float, "int16_t": ctypes.c_int16,
           "uint16_t": ctypes.c_uint16, "int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32,
           "RequestHandle": ctypes.c_uint32, "void *": ctypes.c_void_p,
           "GrabberRecord *": ztv2_nt._records.GRABBER_P,
           "FrameRecord *": ztv2_nt._records.FRAME_P}


def header_prototypes():
    """{name: (result, arguments)} of the operations the public header declares."""
    with open(os.path.join(INCLUDE, "ztv2_nt.h")) as header:
        text = re.sub(r"\s+", " ", header.read().split("typedef struct InterfaceTable")[0])
    found = {}
    for result, name, arguments in re.findall(r"(\w+ ?\*?) ?ZTV_CALL (\w+)\(([^)]*)\);", text):
        types = [re.sub(r"\w+$", "", a).strip() for a in arguments.split(",")]
        found[name] = (C_TYPES[result.strip()], tuple(C_TYPES[t] for t in types))
    return found


def test_table_matches_the_header():
    declared = header_prototypes()
    assert len(declared) == 80
    assert {name: (result, arguments) for name, result, arguments in EXPORTS} == declared


def test_error_bits_match_the_protocol_header():
    with open(os.path.join(INCLUDE, "ztv2_protocol.h")) as header:
        rows = re.findall(r"X\((\w+), \"[\w-]+\", (0x[0-9A-F]+), ([01])\)", header.read())
    assert {name: int(bit, 16) for name, bit, _ in rows} == {
        b.name: b.value for b in ztv2_nt.ErrorBits}
    assert sum(int(bit, 16) for _, bit, lost in rows if lost == "1") == NOT_WRITTEN


def test_wire_constants_match_the_headers():
    defined = {}
    for header in ("ztv2_nt.h", "ztv2_protocol.h"):
        with open(os.path.join(INCLUDE, header)) as text:
            for name, value in re.findall(r"#define ZTV_(\w+) \(?(-?(?:0x)?[0-9A-Fa-f]+)\)?\s",
                                          text.read()):
                defined[name] = int(value, 0)
    for name in ("NOWAIT", "FINISHED_PENDING", "FINISHED_DONE"):
        assert getattr(ztv2_nt._records, name) == defined[name], name
