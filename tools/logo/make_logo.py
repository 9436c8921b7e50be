#!/usr/bin/env python3
"""Renders the horizontal Phasewell wordmark for dark backgrounds.

Writes resources/Phasewell-Horizontal-Dark.png (600 x 136, transparent), drawn at
four times the size and reduced for smooth edges. The mark is a ring holding two
waveforms, one faint and one bright, that meet in phase; the word is set in the
embedded Inter SemiBold. Needs Debian's python3-pil.

    python3 tools/logo/make_logo.py
"""
import math
import pathlib

from PIL import Image, ImageDraw, ImageFont

ROOT = pathlib.Path(__file__).resolve().parents[2]
RESOURCES = ROOT / "resources"

WIDTH, HEIGHT = 600, 136
SCALE = 4

TEAL = (0x7D, 0xD6, 0xC8, 255)
TEAL_FAINT = (0x7D, 0xD6, 0xC8, 110)
WHITE = (0xEC, 0xEE, 0xF0, 255)


def scaled(v):
    return int(round(v * SCALE))


def wave_points(left, right, centre_y, amplitude, phase, cycles, steps=240):
    points = []
    for i in range(steps + 1):
        t = i / steps
        # A gentle window keeps the wave inside the ring at both ends.
        envelope = math.sin(math.pi * t) ** 0.8
        y = centre_y - amplitude * envelope * math.sin(2 * math.pi * cycles * t + phase)
        points.append((scaled(left + (right - left) * t), scaled(y)))
    return points


def draw_mark(draw, cx, cy, radius):
    ring = 7
    draw.ellipse(
        [scaled(cx - radius), scaled(cy - radius), scaled(cx + radius), scaled(cy + radius)],
        outline=TEAL, width=scaled(ring))
    inner = radius - ring - 9
    draw.line(wave_points(cx - inner, cx + inner, cy, inner * 0.62, 1.1, 1.5),
              fill=TEAL_FAINT, width=scaled(5), joint="curve")
    draw.line(wave_points(cx - inner, cx + inner, cy, inner * 0.62, 0.0, 1.5),
              fill=TEAL, width=scaled(6), joint="curve")


def main():
    image = Image.new("RGBA", (WIDTH * SCALE, HEIGHT * SCALE), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)

    cy = HEIGHT / 2
    radius = 54
    draw_mark(draw, 8 + radius, cy, radius)

    font = ImageFont.truetype(str(RESOURCES / "Inter-SemiBold.ttf"), scaled(84))
    text = "Phasewell"
    left = 8 + 2 * radius + 26
    # Centre the capital height, not the whole box, on the mark's middle.
    cap_top, cap_bottom = font.getbbox("H")[1], font.getbbox("H")[3]
    baseline_offset = scaled(cy) - (cap_top + cap_bottom) / 2
    draw.text((scaled(left), baseline_offset), text, font=font, fill=WHITE)

    text_right = (scaled(left) + draw.textlength(text, font=font)) / SCALE
    assert text_right <= WIDTH - 4, f"wordmark too wide: {text_right}"

    image = image.resize((WIDTH, HEIGHT), Image.LANCZOS)
    image.save(RESOURCES / "Phasewell-Horizontal-Dark.png", optimize=True)


if __name__ == "__main__":
    main()
