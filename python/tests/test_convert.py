"""to_rgb on arrays made by hand."""

import numpy as np
import pytest

import ztv2_nt


def test_packed_rgb_words_widen_to_full_range():
    # Red, green, blue and white in each packing, low byte first in memory.
    words565 = np.array([[0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0821]], np.uint16)
    words555 = np.array([[0x7C00, 0x03E0, 0x001F, 0x7FFF, 0x0421]], np.uint16)
    expected = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 255], [8, 4, 8]]
    assert ztv2_nt.to_rgb(words565, "rgb565").tolist() == [expected]
    expected[4] = [8, 8, 8]
    assert ztv2_nt.to_rgb(words555, "rgb555").tolist() == [expected]


def test_byte_orders_of_rgb_formats():
    bgr = np.array([[[1, 2, 3]]], np.uint8)
    bgrx = np.array([[[1, 2, 3, 0]]], np.uint8)
    assert ztv2_nt.to_rgb(bgr, "rgb24").tolist() == [[[3, 2, 1]]]
    assert ztv2_nt.to_rgb(bgrx, "rgb32").tolist() == [[[3, 2, 1]]]


@pytest.mark.parametrize("width", [1, 2, 3])
def test_odd_widths_of_yuv(width):
    # Pure red: Y 76, U 85, V 255; the unpaired last pixel carries U only.
    y = np.full((2, width), 76, np.uint8)
    chroma = (width + 1) // 2
    planar = (y, np.full((2, chroma), 85, np.uint8), np.full((2, chroma), 255, np.uint8))
    packed = np.zeros((2, width, 2), np.uint8)
    packed[..., 0], packed[:, 0::2, 1], packed[:, 1::2, 1] = 76, 85, 255
    red = ztv2_nt.to_rgb(planar, "yuv422p")
    assert red.shape == (2, width, 3) and np.abs(red.astype(int) - [255, 0, 0]).max() <= 1
    from_packed = ztv2_nt.to_rgb(packed, "yuv422")
    if width > 1:
        assert np.array_equal(from_packed, red)
    else:  # no V at all: neutral V
        assert from_packed.tolist() == [[[76, 91, 0]]] * 2


@pytest.mark.parametrize("array, format", [
    (np.zeros((4, 4, 3), np.uint8), "gray8"),
    (np.zeros((4, 4), np.uint8), "rgb565"),
    ((np.zeros((4, 4), np.uint8),) * 3, "yuv422p"),
    (np.zeros((4, 4), np.uint8), "bgr48"),
    (np.zeros((4, 4), np.uint8), None),
])
def test_wrong_arrays_are_refused(array, format):
    with pytest.raises(ValueError):
        ztv2_nt.to_rgb(array, format)
