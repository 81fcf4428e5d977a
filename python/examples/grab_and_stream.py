#!/usr/bin/env python3
"""Grabs one colour picture, then streams grey frames from a second camera.

    ztv-virtual -- python3 grab_and_stream.py [--board N] [--frames N] [--save FILE]

With --save the colour picture is written as PNG (with Pillow when it is
installed) or as a PPM file.
"""

import argparse
import itertools
import sys

import ztv2_nt


def save(rgb, path):
    try:
        from PIL import Image
    except ImportError:
        Image = None
    if Image is not None and not path.lower().endswith(".ppm"):
        Image.fromarray(rgb).save(path)
        return path
    if not path.lower().endswith(".ppm"):
        path += ".ppm"
    with open(path, "wb") as out:
        out.write(b"P6 %d %d 255\n" % (rgb.shape[1], rgb.shape[0]))
        out.write(rgb.tobytes())
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--board", type=int, default=0)
    parser.add_argument("--frames", type=int, default=30)
    parser.add_argument("--save", metavar="FILE")
    args = parser.parse_args()
    if args.frames < 1:
        parser.error(f"--frames {args.frames}: stream at least one frame")

    try:
        with ztv2_nt.Board(args.board) as board:
            board.camera = 0
            picture = board.grab("rgb24")  # (H, W, 3): B, G, R
            rgb = ztv2_nt.to_rgb(picture, "rgb24")
            print(f"grabbed {picture.shape[1]}x{picture.shape[0]} rgb24 from camera 0, "
                  f"top-left pixel RGB {tuple(int(c) for c in rgb[0, 0])}")
            if args.save:
                print(f"saved {save(rgb, args.save)}")

            board.camera = 1
            delivered, lost, first, last = 0, 0, None, None
            with board.stream("gray8", buffers=4) as frames:
                # Sequences skip the captures lost between frames: count frames.
                for frame in itertools.islice(frames, args.frames):
                    first = frame.sequence if first is None else first
                    last, lost = frame.sequence, lost + frame.lost
                    delivered += 1
                    if frame.errors:
                        print(f"frame {frame.sequence}: {frame.errors!r}")
            print(f"{delivered} frames (sequence {first} to {last}), "
                  + (f"{lost} lost" if lost else "none lost"))
    except ztv2_nt.ZtvError as error:
        print(f"grab_and_stream: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
