#!/usr/bin/env python3
"""Frame rate of a Python loop over a stream against the bare C Grab loop.

    ztv-virtual --time stepped -- python3 python/bench_stream.py [--frames N] [--rounds R]

Both capture 640x480 gray8 on the same board in the same run: the C loop
calls Grab (which waits in the library) into one frame N times through
ctypes; the Python loop iterates a stream N frames and reads a pixel of each
frame's array. In stepped time the board renders every capture on the
calling thread, so both loops are bound by this process's processor time;
that time is the measure, which other programs on a busy machine do not
disturb (wall-clock rates are printed beside it). Rounds alternate between
the two loops; the result is the median of the ratios of neighbouring rounds.
"""

import argparse
import statistics
import sys
import time

import ztv2_nt

GRAY8 = 0x0008


def timed(loop):
    """(frames per processor second, frames per wall-clock second) of loop()."""
    cpu, wall = time.process_time(), time.perf_counter()
    frames = loop()
    return frames / (time.process_time() - cpu), frames / (time.perf_counter() - wall)


def c_loop(board, frames):
    raw, grabber = ztv2_nt.raw, board.grabber
    board.set_format("gray8")
    frame = raw.AllocateBuffer(640, 480, GRAY8)

    def loop():
        for _ in range(frames):
            if not raw.Grab(grabber, frame, 0):
                raise SystemExit("bench_stream: the board refused a grab")
        return frames

    try:
        return timed(loop)
    finally:
        raw.FreeFrame(frame)


def python_loop(board, frames):
    with board.stream("gray8", buffers=4) as stream:

        def loop():
            total = 0
            for count, frame in enumerate(stream, 1):
                total += int(frame.array[0, 0])
                if count == frames:
                    return count

        return timed(loop)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=21)
    args = parser.parse_args()
    rounds = []
    with ztv2_nt.Board(0) as board:
        board.camera = 1
        for _ in range(args.rounds):
            rounds.append((c_loop(board, args.frames), python_loop(board, args.frames)))
    median = statistics.median
    c_cpu, c_wall = median(c[0] for c, _ in rounds), median(c[1] for c, _ in rounds)
    p_cpu, p_wall = median(p[0] for _, p in rounds), median(p[1] for _, p in rounds)
    ratio = median(p[0] / c[0] for c, p in rounds)
    wall_ratio = median(p[1] / c[1] for c, p in rounds)
    print(f"640x480 gray8, stepped time, {args.rounds} rounds of {args.frames} frames")
    print(f"  C Grab loop          {c_cpu:8.1f} fps ({c_wall:8.1f} fps wall clock)")
    print(f"  Python stream loop   {p_cpu:8.1f} fps ({p_wall:8.1f} fps wall clock)")
    print(f"  python / C {ratio:.3f} (wall clock {wall_ratio:.3f}); goal >= 0.8: "
          + ("ok" if ratio >= 0.8 else "below goal"))
    return 0 if ratio >= 0.8 else 1


if __name__ == "__main__":
    sys.exit(main())
