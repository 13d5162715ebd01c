#!/usr/bin/env python3
"""make_demo_device: writes a complete device tree for pickup_trainer.

    make_demo_device --root DIR [--user N] [--seed N] [--now-ms T] [size options]

DIR is the DEVICE_ROOT of the build that will run on it. The tree under
DIR/data/training/kelmo/ is replaced: the settings file, the event
database (motion events of the last weeks before T), chunk archives of
negative windows with their negative lists, and the initial weights text
(the factory model, factory_wb.txt, trained by make_factory_model on
--population users). The sensor hub directory
DIR/mnt/vendor/persist/sensors/ is created empty of weights.

People and phones. --user N draws who carries the phone: which hand, how
the phone is put down (flat screen up, leaning on a stand, screen down),
the pitch and sideways roll at which the screen is looked at, the speed of
the turn towards the face and the strength of the raise, the hand's
tremor, the walking pace and the bounce of each step, the pitch at which
the phone is carried in the hand, where it is carried (trouser or jacket
pocket, bag, hand), where pick-ups start from (table, pocket, bag, while
walking) and how often they are slow or fast, how far the phone tips when
it is only moved, and how often each non-pick-up motion happens. --seed N
draws the device's days and its sensor: accelerometer and gyroscope bias,
scale error and noise level per axis, and a misalignment of up to a few
degrees between chip and case. Two seeds of one user are two phones of
the same person: one to train on, one to hold out.

Motion model (50 Hz; device axes: x to the right of the screen, y up along
the screen, z out of the screen towards the user; the accelerometer reads
the specific force in m/s^2, so lying flat and still it shows (0, 0, 9.81);
the gyroscope reads turn rates in rad/s). Every motion is an attitude
track (yaw, pitch, roll, and spin about the screen's normal) and a
world-frame acceleration of the hand; the readings follow from them, then
pass through the phone's sensor errors.

Pick-ups (events of types 0, 1 and 2). Each ends with the turn of the
screen towards the face: pitch to the user's viewing angle, which varies
with posture (sitting, standing, lying), with a small overshoot that
settles back; the hand's roll and a twist, in the user's
turn time; a raise starts near the end of the turn, a short strong upward
push and a longer braking, which swing the readings along the world's
vertical. A hand tremor rides on top. Where they start:
  - from a table: flat, from a stand (already steep, so the turn is small)
    or screen down (the hand flips it over its own side);
  - from a pocket: upright, top up or top down, pulled up out of the pocket
    and turned to the face at the top of the pull (top down makes the turn
    a flip);
  - from a bag: found at any attitude among bumps, lifted out, turned;
  - while walking: carried in the hand at the hip, steps bouncing and the
    arm swinging, raised to the face without stopping.
Slow pick-ups take about twice the time with a gentler raise; fast ones
half the time with a sharper one. The sensor hub wakes as the turn ends
and logs the readings from three readings before its end, for 24 to 30
readings (about half a second). Most windows then see the raise's swing,
which is what the trainer's positive-sample check asks of a pick-up; a
window that still holds the turn (y climbing by more than 3), starts
upside down, or is too calm (the slow raise, the fast one already over) is
turned away by that check, as it would be on a phone, yet the hub logged
it and a scorer counts it.

Non-pick-up motion (the chunks' negative windows and the events logged
for other wake reasons, type 3, which the trainer never cuts into
windows). Three quarters of a chunk's windows are the phone's own user's, a
quarter come from a population of other people, as shipped with the
software:
  - rest: still on a table, a stand or screen down, only sensor noise;
  - slide: slid or nudged on the table, a push along it and a turn about
    the screen's normal, sometimes a knock;
  - peek: taken half out of a pocket and tipped back towards the face, then
    pushed back without a look (the start of a pick-up from a pocket);
  - landscape: held at the viewing angle and turned a quarter about the
    screen's normal, gravity moving from y into x;
  - move: lifted off the table, carried and set down elsewhere, tipping by
    the user's habit but never turned to the face (a raise without the
    look);
  - bag: in a bag that is lifted and carried, swinging and bumping;
  - handwalk: in the hand while walking, screen half up, not looked at (the
    start of a pick-up while walking);
  - walk: in a pocket or bag, or in the hand, while walking;
  - turn: lying flat and spun about the screen's normal;
  - shake: held at the viewing angle with quick jitters (the end of a
    pick-up without its raise).

--easy writes the first world instead: a single kind of pick-up from a
table and four kinds of negatives (rest, pocket walk, table turn, small
shake) that lack the pick-up's turn about x with gravity moving from z
into y, so a network tells them apart without fail; its initial weights
are random numbers.
"""

import argparse
import io
import math
import os
import random
import shutil
import sqlite3
import sys
import tarfile
import time

G = 9.81
DT = 0.02
DAY_MS = 86400000
WINDOW = 20

ACCELEROMETER = 1
GYROSCOPE = 4
PROXIMITY = 8  # logged with some events; the trainer ignores it

# Users of the factory model's population are numbered from here on; the
# demo's users are small numbers.
FIRST_POPULATION_USER = 1000
POPULATION = 40
# Share of a chunk's negative windows that come from the device's own user.
OWN_SHARE = 0.75


# ---------------------------------------------------------------- people

class User:
    """How one person handles a phone. Drawn from the user number alone, so
    every device of a user shares them; the device's own seed draws the
    days' motions."""

    def __init__(self, number):
        rng = random.Random("user %d" % number)
        self.number = number
        self.hand = rng.choice((1.0, -1.0))  # right or left
        # How the phone lies when it is put down: flat screen up, leaning
        # on a stand, or screen down.
        self.lie = _shares(rng, ("flat", "stand", "face_down"), (0.7, 0.2, 0.1))
        # Where the phone is looked at: pitch and a sideways roll of the hand.
        self.look_pitch = math.radians(rng.uniform(15.0, 75.0))
        self.look_roll = self.hand * math.radians(rng.uniform(0.0, 30.0))
        self.twist = self.hand * math.radians(rng.uniform(0.0, 25.0))
        # Pick-up speed: the turn towards the face and the raise.
        self.turn_s = rng.uniform(0.14, 0.40)
        self.push = rng.uniform(4.0, 9.0)
        self.lift_s = rng.uniform(0.3, 0.6)
        self.tremor = math.radians(rng.uniform(0.3, 1.5))
        # Walking: steps per second and how hard each step shakes.
        self.step_hz = rng.uniform(1.5, 2.2)
        self.bounce = rng.uniform(1.5, 4.0)
        self.hand_pitch = math.radians(rng.uniform(10.0, 60.0))
        # Where the phone is carried, and where pick-ups start from.
        self.carry = _shares(rng, ("trouser", "jacket", "bag", "hand"), (0.4, 0.2, 0.25, 0.15))
        self.starts = _shares(rng, ("table", "pocket", "bag", "walking"), (0.55, 0.2, 0.1, 0.15))
        self.slow_share = rng.uniform(0.03, 0.15)
        self.fast_share = rng.uniform(0.05, 0.2)
        # How far the phone tips when it is only moved elsewhere.
        self.move_tilt = math.radians(rng.uniform(3.0, 45.0))
        # How far it is tipped back when taken half out of a pocket.
        self.peek_tip = math.radians(rng.uniform(15.0, 50.0))
        # Non-pick-up habits, weights over the kinds of NEGATIVE_KINDS.
        self.habits = {name: rng.uniform(0.3, 1.0) for name in NEGATIVE_KINDS}

    def choice(self, rng, shares):
        names, weights = zip(*shares.items())
        return rng.choices(names, weights)[0]


def _shares(rng, names, means):
    weights = [m * rng.uniform(0.3, 1.7) for m in means]
    total = sum(weights)
    return {n: w / total for n, w in zip(names, weights)}


class Sensor:
    """One phone's accelerometer and gyroscope: a bias, a scale error and
    noise per axis, and a small misalignment of the chip to the case."""

    def __init__(self, user, seed):
        rng = random.Random("sensor %d %d" % (user, seed))
        self.accel_bias = [rng.gauss(0, 0.12) for _ in range(3)]
        self.accel_scale = [1.0 + rng.gauss(0, 0.015) for _ in range(3)]
        self.accel_noise = rng.uniform(0.03, 0.10)
        self.gyro_bias = [rng.gauss(0, 0.015) for _ in range(3)]
        self.gyro_scale = [1.0 + rng.gauss(0, 0.02) for _ in range(3)]
        self.gyro_noise = rng.uniform(0.01, 0.04)
        self.misalign = _rotation(*(math.radians(rng.gauss(0, 1.0)) for _ in range(3)))

    def read(self, rng, motion, first=0, count=None):
        """(accelerometer, gyroscope) readings of `motion`, `count` of them
        from reading `first` on (all by default)."""
        accel, gyro = [], []
        for f, w in motion.true_readings(first, count):
            f = _apply(self.misalign, f)
            w = _apply(self.misalign, w)
            accel.append(tuple(s * v + b + rng.gauss(0, self.accel_noise)
                               for v, s, b in zip(f, self.accel_scale, self.accel_bias)))
            gyro.append(tuple(s * v + b + rng.gauss(0, self.gyro_noise)
                              for v, s, b in zip(w, self.gyro_scale, self.gyro_bias)))
        return accel, gyro


# ---------------------------------------------------------------- motion

def _smoothstep(u):
    u = min(max(u, 0.0), 1.0)
    return u * u * (3.0 - 2.0 * u)


def _smoothstep_rate(u):
    if u <= 0.0 or u >= 1.0:
        return 0.0
    return 6.0 * u * (1.0 - u)


def _smoothstep_accel(u):
    if u <= 0.0 or u >= 1.0:
        return 0.0
    return 6.0 - 12.0 * u


def _rotation(yaw, pitch, roll, spin=0.0):
    """Device-to-world rotation Rz(yaw) Rx(pitch) Ry(roll) Rz(spin), rows
    of a 3 x 3 matrix. The world's z points up; pitch tips the top edge
    up, roll turns about the device's long axis, spin about the screen's
    normal (portrait to landscape)."""
    cy, sy = math.cos(yaw), math.sin(yaw)
    cp, sp = math.cos(pitch), math.sin(pitch)
    cr, sr = math.cos(roll), math.sin(roll)
    cs, ss = math.cos(spin), math.sin(spin)
    # Rx(pitch) Ry(roll), then Rz(spin) from the right, Rz(yaw) from the left.
    rows = ((cr, 0.0, sr), (sp * sr, cp, -sp * cr), (-cp * sr, sp, cp * cr))
    r0, r1, r2 = ((a * cs + b * ss, b * cs - a * ss, c) for a, b, c in rows)
    return (tuple(cy * u - sy * v for u, v in zip(r0, r1)),
            tuple(sy * u + cy * v for u, v in zip(r0, r1)), r2)


def _mul(p, q):
    return tuple(tuple(sum(p[i][k] * q[k][j] for k in range(3)) for j in range(3))
                 for i in range(3))


def _apply(m, v):
    return tuple(m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2] for i in range(3))


def _apply_transposed(m, v):
    return tuple(m[0][i] * v[0] + m[1][i] * v[1] + m[2][i] * v[2] for i in range(3))


class Motion:
    """What the phone does over `n` readings: its attitude (yaw, pitch,
    roll, spin in radians) and the world-frame acceleration of the hand
    (x, y horizontal, z up, in m/s^2). Segments add smooth changes that
    persist after they end; vibrations ride on top."""

    ANGLES = ("yaw", "pitch", "roll", "spin")

    def __init__(self, n, yaw=0.0, pitch=0.0, roll=0.0, spin=0.0):
        self.n = n
        self.angle = {"yaw": [yaw] * n, "pitch": [pitch] * n, "roll": [roll] * n,
                      "spin": [spin] * n}
        self.lin = [[0.0] * n for _ in range(3)]

    def turn(self, start, length, **deltas):
        """Turns smoothly by `deltas` (angle name to radians) over
        `length` readings from `start`."""
        length = max(int(round(length)), 1)
        for name, delta in deltas.items():
            values = self.angle[name]
            for k in range(max(start, 0), self.n):
                values[k] += delta * _smoothstep((k - start + 1) / length)

    def move(self, start, length, dx=0.0, dy=0.0, dz=0.0):
        """Moves the phone by (dx, dy, dz) metres over `length` readings:
        a push and a braking of the same size, as a hand does."""
        length = max(int(round(length)), 2)
        span = length * DT
        for k in range(max(start, 0), min(start + length, self.n)):
            a = _smoothstep_accel((k - start + 0.5) / length) / (span * span)
            for axis, d in enumerate((dx, dy, dz)):
                self.lin[axis][k] += d * a

    def raise_(self, start, length, push):
        """Raises the phone towards the face: a short, strong upward push
        peaking at `push` m/s^2 over the first 35 % of `length` readings
        and a longer, gentler braking that stops it."""
        length = max(int(round(length)), 4)
        split = 0.35
        brake = push * split / (1.0 - split)
        for k in range(max(start, 0), min(start + length, self.n)):
            u = (k - start + 0.5) / length
            if u < split:
                a = push * math.sin(math.pi * u / split)
            else:
                a = -brake * math.sin(math.pi * (u - split) / (1.0 - split))
            self.lin[2][k] += a
            self.lin[1][k] -= 0.3 * a  # and a little towards the user

    def walk(self, user, rng, strength=1.0, sway=0.0):
        """Steps at the user's pace: a vertical bounce twice per stride, a
        side-to-side push once per stride and, for a phone in a hand or a
        pocket, a swing about its x axis."""
        w = 2.0 * math.pi * user.step_hz * rng.uniform(0.93, 1.07)
        phase = rng.uniform(0, 2 * math.pi)
        bounce = user.bounce * strength * rng.uniform(0.8, 1.2)
        for k in range(self.n):
            t = k * DT
            self.lin[2][k] += bounce * math.sin(w * t + phase)
            self.lin[0][k] += 0.35 * bounce * math.sin(w / 2 * t + phase)
            self.angle["pitch"][k] += sway * math.sin(w / 2 * t + phase)
            self.angle["roll"][k] += 0.3 * sway * math.sin(w * t + phase)

    def tremble(self, rng, amount):
        """Slow wandering of a holding hand, not white noise."""
        for name in ("pitch", "roll", "yaw"):
            values = self.angle[name]
            drift, rate = 0.0, 0.0
            for k in range(self.n):
                rate = 0.8 * rate + rng.gauss(0, amount)
                drift = 0.9 * drift + rate * 0.3
                values[k] += drift

    def jostle(self, rng, amount, shake):
        """Bumps of a bag or a loose grip: random jerks of attitude and
        acceleration."""
        for k in range(self.n):
            if rng.random() < 0.15:
                for name in ("pitch", "roll", "yaw"):
                    kick = rng.gauss(0, amount)
                    for j in range(k, min(k + 4, self.n)):
                        self.angle[name][j] += kick * (j - k + 1) / 4
                for axis in range(3):
                    self.lin[axis][k] += rng.gauss(0, shake)

    def true_readings(self, first=0, count=None):
        """Exact specific force (m/s^2) and turn rate (rad/s) in device axes
        of `count` readings from `first` on (all by default)."""
        last = self.n if count is None else min(first + count, self.n)
        lo, hi = max(first - 1, 0), min(last + 1, self.n)
        frames = {k: _rotation(*(self.angle[a][k] for a in self.ANGLES)) for k in range(lo, hi)}
        out = []
        for k in range(first, last):
            frame = frames[k]
            force = _apply_transposed(frame, (self.lin[0][k], self.lin[1][k],
                                              G + self.lin[2][k]))
            nxt = frames[min(k + 1, self.n - 1)]
            prv = frames[max(k - 1, 0)]
            # Body rate from the change of attitude d = prv^T nxt, which
            # is close to the identity plus the skew matrix of rate x time.
            steps = 2.0 * max(min(k + 1, self.n - 1) - max(k - 1, 0), 1) * DT

            def d(i, j):
                return prv[0][i] * nxt[0][j] + prv[1][i] * nxt[1][j] + prv[2][i] * nxt[2][j]

            rate = ((d(2, 1) - d(1, 2)) / steps, (d(0, 2) - d(2, 0)) / steps,
                    (d(1, 0) - d(0, 1)) / steps)
            out.append((force, rate))
        return out


def _readings(seconds):
    return max(int(round(seconds / DT)), 1)


def _rest_pose(user, rng):
    lie = user.choice(rng, user.lie)
    yaw = rng.uniform(-math.pi, math.pi)
    if lie == "stand":
        return yaw, math.radians(rng.uniform(55, 75)), math.radians(rng.uniform(-4, 4))
    if lie == "face_down":
        # The hand flips it back over its own side.
        return yaw, math.radians(rng.uniform(-3, 3)), user.hand * math.pi + math.radians(rng.uniform(-4, 4))
    return yaw, math.radians(rng.uniform(0, 8)), math.radians(rng.uniform(-4, 4))


# Pick-ups. Each returns the motion and the reading at which the sensor hub
# wakes: the end of the turn towards the face.

def _look(user, rng, motion, start, turn, pitch_from, roll_from, lift, lift_len):
    # lift: the raise's peak push in m/s^2, over lift_len readings.
    """The part every pick-up shares: the turn of the screen towards the
    face (pitch to the user's viewing angle, the hand's roll and twist,
    a small overshoot) and the raise, which starts near the turn's end and
    goes on after it."""
    pitch = user.look_pitch + math.radians(rng.gauss(0, 10))  # posture: sitting, lying, standing
    roll = user.look_roll + math.radians(rng.gauss(0, 4))
    overshoot = math.radians(rng.uniform(2, 8))
    motion.turn(start, turn, pitch=pitch + overshoot - pitch_from, roll=roll - roll_from,
                yaw=user.twist * rng.uniform(0.5, 1.5))
    motion.turn(start + turn, turn * 1.5, pitch=-overshoot)
    motion.raise_(start + turn - rng.randint(1, 3), lift_len, lift)
    motion.tremble(rng, user.tremor * 0.3)
    return start + turn


def _speed(user, rng, speed):
    scale = {"slow": rng.uniform(1.8, 2.6), "fast": rng.uniform(0.45, 0.65)}.get(speed, 1.0)
    turn = max(_readings(user.turn_s * scale * rng.uniform(0.85, 1.15)), 3)
    lift_len = max(_readings(user.lift_s * scale * rng.uniform(0.85, 1.15)), 8)
    lift = user.push * rng.uniform(0.75, 1.25) / math.sqrt(scale)
    return turn, lift_len, lift


def pickup_table(user, rng, logged, speed):
    """From where it lies: flat, on a stand or screen down."""
    turn, lift_len, lift = _speed(user, rng, speed)
    rest = rng.randint(2, 6)
    n = rest + turn + logged + 2
    yaw, pitch, roll = _rest_pose(user, rng)
    motion = Motion(n, yaw, pitch, roll)
    return motion, _look(user, rng, motion, rest, turn, pitch, roll, lift, lift_len)


def pickup_pocket(user, rng, logged, speed):
    """Pulled up out of a trouser or jacket pocket (upright, top up or top
    down) and turned to the face at the top of the pull."""
    turn, lift_len, lift = _speed(user, rng, speed)
    pull = _readings(rng.uniform(0.25, 0.45))
    rest = rng.randint(2, 5)
    n = rest + pull + turn + logged + 2
    head_up = rng.random() < 0.7
    pitch = math.radians(rng.uniform(80, 100)) if head_up else math.radians(rng.uniform(-100, -80))
    motion = Motion(n, rng.uniform(-math.pi, math.pi), pitch, math.radians(rng.uniform(-10, 10)))
    motion.move(rest, pull, dz=rng.uniform(0.15, 0.3))
    motion.tremble(rng, user.tremor)
    start = rest + pull - turn // 2
    return motion, _look(user, rng, motion, start, turn, pitch, 0.0, lift, lift_len)


def pickup_bag(user, rng, logged, speed):
    """Found in a bag at any attitude, lifted out and turned to the face."""
    turn, lift_len, lift = _speed(user, rng, speed)
    search = _readings(rng.uniform(0.2, 0.5))
    n = search + turn + logged + 2
    pitch = rng.uniform(-math.pi / 2, math.pi / 2)
    roll = rng.uniform(-math.pi / 2, math.pi / 2)
    motion = Motion(n, rng.uniform(-math.pi, math.pi), pitch, roll)
    motion.jostle(rng, math.radians(3), 1.5)
    motion.move(0, search, dz=rng.uniform(0.1, 0.3))
    turn = max(turn, 5)
    return motion, _look(user, rng, motion, search - 2, turn, pitch, roll, lift, lift_len)


def pickup_walking(user, rng, logged, speed):
    """Carried in the hand at the hip while walking, raised to the face
    without stopping."""
    turn, lift_len, lift = _speed(user, rng, speed)
    rest = rng.randint(5, 15)
    n = rest + turn + logged + 2
    pitch = user.hand_pitch + math.radians(rng.gauss(0, 5))
    motion = Motion(n, rng.uniform(-math.pi, math.pi), pitch, user.look_roll * 0.5)
    motion.walk(user, rng, strength=0.5, sway=math.radians(rng.uniform(4, 12)))
    return motion, _look(user, rng, motion, rest, turn, pitch, user.look_roll * 0.5, lift,
                         lift_len)


PICKUP_KINDS = {"table": pickup_table, "pocket": pickup_pocket, "bag": pickup_bag,
                "walking": pickup_walking}


def pickup(user, sensor, rng, logged):
    """(accelerometer, gyroscope) readings of one pick-up as the sensor hub
    logs them: `logged` readings from three readings before the turn ends."""
    kind = PICKUP_KINDS[user.choice(rng, user.starts)]
    roll = rng.random()
    speed = "slow" if roll < user.slow_share else (
        "fast" if roll < user.slow_share + user.fast_share else "")
    motion, wake = kind(user, rng, logged, speed)
    accel, gyro = sensor.read(rng, motion)
    first = max(wake - 3, 0)
    return accel[first:first + logged], gyro[first:first + logged]


# Non-pick-up motions. Each returns a motion of `n` readings.

def rest_still(user, rng, n):
    """Still on a table, a stand or screen down: only sensor noise."""
    return Motion(n, *_rest_pose(user, rng))


def table_slide(user, rng, n):
    """Slid or nudged on the table: a push along the table, a little turn
    about the screen's normal, the phone staying flat."""
    motion = Motion(n, *_rest_pose(user, rng))
    start = rng.randint(0, max(n // 3, 1))
    length = rng.randint(8, max(9, n - start))
    heading = rng.uniform(-math.pi, math.pi)
    dist = rng.uniform(0.03, 0.25)
    motion.move(start, length, dx=dist * math.cos(heading), dy=dist * math.sin(heading))
    motion.turn(start, length, yaw=math.radians(rng.uniform(-90, 90)))
    if rng.random() < 0.5:  # a nudge: a knock at the edge
        motion.jostle(rng, math.radians(1), 1.0)
    return motion


def pocket_peek(user, rng, n):
    """Taken half out of a pocket and put back without a look: pulled up,
    tipped back towards the face a little, pushed down again."""
    pitch = math.radians(rng.uniform(80, 100))
    motion = Motion(n, rng.uniform(-math.pi, math.pi), pitch, math.radians(rng.uniform(-10, 10)))
    up = rng.randint(6, max(7, n // 2))
    start = rng.randint(0, max(n // 4, 1))
    dz = rng.uniform(0.1, 0.25)
    tip = -user.peek_tip * rng.uniform(0.8, 1.2)
    motion.move(start, up, dz=dz)
    motion.turn(start + up // 2, up, pitch=tip)
    back = start + up + rng.randint(2, 8)
    motion.move(back, up, dz=-dz)
    motion.turn(back, up, pitch=-tip)
    motion.tremble(rng, user.tremor)
    return motion


def landscape_turn(user, rng, n):
    """Held as if looked at and turned to landscape: a quarter turn about
    the screen's normal, gravity moving from y into x."""
    motion = Motion(n, rng.uniform(-math.pi, math.pi),
                    user.look_pitch + math.radians(rng.gauss(0, 6)), user.look_roll)
    start = rng.randint(0, max(n // 3, 1))
    motion.turn(start, rng.randint(8, 20), spin=rng.choice((-1, 1)) * math.pi / 2)
    motion.tremble(rng, user.tremor)
    return motion


def lift_to_move(user, rng, n):
    """Lifted off the table to put it somewhere else, never turned to the
    face: up, across, down, tipping by the user's habit."""
    motion = Motion(n, *_rest_pose(user, rng))
    start = rng.randint(0, max(n // 4, 1))
    length = rng.randint(12, max(13, n - start))
    heading = rng.uniform(-math.pi, math.pi)
    dist = rng.uniform(0.2, 0.8)
    dz = rng.uniform(0.1, 0.35)
    third = length // 3
    motion.move(start, third, dz=dz)
    motion.move(start + third, third, dx=dist * math.cos(heading), dy=dist * math.sin(heading))
    motion.move(start + 2 * third, third, dz=-dz * rng.uniform(0.5, 1.0))
    tilt = user.move_tilt * rng.uniform(0.5, 1.3)
    motion.turn(start, third, pitch=tilt, roll=user.hand * tilt * rng.uniform(0, 0.5))
    motion.turn(start + 2 * third, third, pitch=-tilt)
    motion.tremble(rng, user.tremor)
    return motion


def bag_lift(user, rng, n):
    """In a bag that is picked up and carried: a strong lift, then swinging
    and bumping at the user's pace."""
    motion = Motion(n, rng.uniform(-math.pi, math.pi), rng.uniform(-math.pi / 2, math.pi / 2),
                    rng.uniform(-math.pi / 2, math.pi / 2))
    start = rng.randint(0, max(n // 3, 1))
    motion.move(start, rng.randint(10, 25), dz=rng.uniform(0.3, 0.7))
    motion.turn(start, rng.randint(10, 25), pitch=math.radians(rng.uniform(-40, 40)),
                roll=math.radians(rng.uniform(-40, 40)))
    motion.jostle(rng, math.radians(4), 2.0)
    return motion


def walk_in_hand(user, rng, n):
    """Carried in the hand while walking, screen half up, not looked at."""
    motion = Motion(n, rng.uniform(-math.pi, math.pi),
                    user.hand_pitch + math.radians(rng.gauss(0, 8)), user.look_roll * 0.5)
    motion.walk(user, rng, strength=0.6, sway=math.radians(rng.uniform(5, 20)))
    return motion


def pocket_walk(user, rng, n):
    """Upright in a trouser or jacket pocket (top up or down) or in a bag
    while walking: the step's bounce and the leg's swing."""
    place = user.choice(rng, user.carry)
    if place == "bag":
        motion = Motion(n, 0.0, rng.uniform(-1.5, 1.5), rng.uniform(-1.5, 1.5))
        motion.walk(user, rng, strength=0.7, sway=math.radians(5))
        motion.jostle(rng, math.radians(2), 1.0)
        return motion
    if place == "hand":
        return walk_in_hand(user, rng, n)
    sign = 1.0 if rng.random() < 0.7 else -1.0
    motion = Motion(n, rng.uniform(-math.pi, math.pi), sign * math.radians(rng.uniform(75, 95)),
                    math.radians(rng.uniform(-15, 15)))
    swing = 20 if place == "trouser" else 6
    motion.walk(user, rng, strength=1.0, sway=math.radians(rng.uniform(0.5, 1.0) * swing))
    return motion


def table_turn(user, rng, n):
    """Lying flat and spun about the screen's normal on the table."""
    motion = Motion(n, rng.uniform(-math.pi, math.pi), math.radians(rng.uniform(0, 5)), 0.0)
    start = rng.randint(0, n // 3)
    motion.turn(start, rng.randint(8, max(9, n - start)),
                yaw=math.radians(rng.uniform(45, 180)) * rng.choice((-1, 1)))
    return motion


def small_shake(user, rng, n):
    """Held still in the hand (at the viewing angle) with quick jitters."""
    motion = Motion(n, rng.uniform(-math.pi, math.pi),
                    user.look_pitch + math.radians(rng.gauss(0, 10)), user.look_roll)
    motion.jostle(rng, math.radians(2), 1.5)
    motion.tremble(rng, user.tremor)
    return motion


NEGATIVE_KINDS = {"rest": rest_still, "slide": table_slide, "peek": pocket_peek,
                  "landscape": landscape_turn, "move": lift_to_move, "bag": bag_lift,
                  "handwalk": walk_in_hand, "walk": pocket_walk, "turn": table_turn,
                  "shake": small_shake}


def negative(user, sensor, rng, readings, kind=None, first=0, count=None):
    """(accelerometer, gyroscope) readings of one non-pick-up motion of
    `readings` readings, of the user's habits (or of `kind`); `count` of
    them from `first` on (all by default)."""
    if kind is None:
        kind = user.choice(rng, user.habits)
    return sensor.read(rng, NEGATIVE_KINDS[kind](user, rng, readings), first, count)


# ---------------------------------------------------------------- easy world

# The first motion model, kept for --easy: one kind of pick-up and four
# kinds of negatives that a network tells apart without fail.

def _easy_lift_profile(u, push):
    """Upward acceleration of the raise at phase u in [0, 1]: a push over the
    first 35 % and a braking of the same area over the rest."""
    if u <= 0.0 or u >= 1.0:
        return 0.0
    split = 0.35
    if u < split:
        return push * math.sin(math.pi * u / split)
    brake = push * split / (1.0 - split)
    return -brake * math.sin(math.pi * (u - split) / (1.0 - split))


def easy_pickup(rng, logged):
    """(accelerometer, gyroscope) readings of one pick-up as the sensor hub
    logs them: `logged` readings from three readings before the turn ends."""
    rest = rng.randint(1, 2)
    turn = rng.randint(5, 8)
    lead = rest + turn - 3
    readings = lead + logged
    hold = rng.randint(1, 3)
    lift = max(min(readings - rest - turn - hold, rng.randint(24, 34)), 8)
    approach = max(readings - rest - turn - lift - hold, 0)
    pitch0 = math.radians(rng.uniform(3.0, 12.0))
    pitch1 = math.radians(rng.uniform(40.0, 65.0))
    overshoot = math.radians(rng.uniform(4.0, 10.0))
    tilt_on = math.radians(rng.uniform(10.0, 20.0))
    push = rng.uniform(5.0, 8.0)
    roll_amp = math.radians(rng.uniform(2.0, 8.0))
    noise = rng.uniform(0.04, 0.12)

    accel, gyro = [], []
    prev_pitch, prev_roll = pitch0, 0.0
    for k in range(readings):
        lin_up = 0.0
        if k < rest:
            pitch = pitch0
        elif k < rest + turn:
            u = (k - rest + 1) / turn
            pitch = pitch0 + (pitch1 + overshoot - pitch0) * _smoothstep(u)
        elif k < rest + turn + lift:
            u = (k - rest - turn + 1) / lift
            pitch = pitch1 + overshoot * (1.0 - _smoothstep(u))
            lin_up = _easy_lift_profile(u, push)
        else:
            u = (k - rest - turn - lift + 1) / max(approach, 1)
            pitch = pitch1 + tilt_on * _smoothstep(u)
        roll = roll_amp * math.sin(math.pi * k / max(readings - 1, 1))
        up = G + lin_up
        accel.append((up * math.sin(roll) + rng.gauss(0, noise),
                      up * math.sin(pitch) * math.cos(roll) + rng.gauss(0, noise),
                      up * math.cos(pitch) * math.cos(roll) + rng.gauss(0, noise)))
        gyro.append(((pitch - prev_pitch) / DT + rng.gauss(0, 0.03),
                     (roll - prev_roll) / DT + rng.gauss(0, 0.03),
                     rng.gauss(0, 0.05)))
        prev_pitch, prev_roll = pitch, roll
    return accel[lead:], gyro[lead:]


def easy_resting(rng, readings):
    pitch = math.radians(rng.choice([rng.uniform(0, 5), rng.uniform(60, 80)]))
    roll = math.radians(rng.uniform(-5, 5))
    noise = rng.uniform(0.02, 0.06)
    base = (G * math.sin(roll), G * math.sin(pitch) * math.cos(roll),
            G * math.cos(pitch) * math.cos(roll))
    accel = [tuple(b + rng.gauss(0, noise) for b in base) for _ in range(readings)]
    gyro = [tuple(rng.gauss(0, 0.02) for _ in range(3)) for _ in range(readings)]
    return accel, gyro


def easy_pocket_walk(rng, readings):
    sign = rng.choice([-1.0, 1.0])  # head up or head down in the pocket
    w = 2 * math.pi * rng.uniform(1.6, 2.2)  # steps per second
    bounce = rng.uniform(2.0, 5.0)
    swing = math.radians(rng.uniform(10, 25))
    phase = rng.uniform(0, 2 * math.pi)
    accel, gyro = [], []
    for k in range(readings):
        t = k * DT
        tilt = swing * math.sin(w / 2 * t + phase)  # the leg swings once per stride
        vertical = G + bounce * math.sin(w * t + phase)
        accel.append((1.5 * math.sin(w * t) + rng.gauss(0, 0.4),
                      sign * vertical * math.cos(tilt) + rng.gauss(0, 0.3),
                      vertical * math.sin(tilt) + rng.gauss(0, 0.3)))
        gyro.append((swing * w / 2 * math.cos(w / 2 * t + phase) + rng.gauss(0, 0.1),
                     rng.gauss(0, 0.3),
                     0.6 * math.sin(w * t) + rng.gauss(0, 0.1)))
    return accel, gyro


def easy_table_turn(rng, readings):
    total = math.radians(rng.uniform(45, 180)) * rng.choice([-1, 1])
    start = rng.randint(0, readings // 3)
    span = rng.randint(8, max(9, readings - start))
    radius = rng.uniform(0.03, 0.07)
    accel, gyro = [], []
    for k in range(readings):
        rate = total * _smoothstep_rate((k - start) / span) / (span * DT)
        accel.append((rate * rate * radius + rng.gauss(0, 0.05), rng.gauss(0, 0.08),
                      G + rng.gauss(0, 0.05)))
        gyro.append((rng.gauss(0, 0.02), rng.gauss(0, 0.02), rate + rng.gauss(0, 0.03)))
    return accel, gyro


def easy_small_shake(rng, readings):
    pitch = math.radians(rng.uniform(20, 50))
    amp = rng.uniform(1.0, 2.0)
    accel, gyro = [], []
    for _ in range(readings):
        accel.append((rng.gauss(0, amp / 2), G * math.sin(pitch) + rng.gauss(0, amp),
                      G * math.cos(pitch) + rng.gauss(0, amp)))
        gyro.append(tuple(rng.gauss(0, 0.4) for _ in range(3)))
    return accel, gyro


EASY_NEGATIVE_KINDS = {"rest": easy_resting, "walk": easy_pocket_walk,
                       "turn": easy_table_turn, "shake": easy_small_shake}


def reject_positive(accel):
    """The trainer's positive-sample check on the accelerometer readings of
    one window (used by --report to show how many pick-up windows pass)."""
    y = [a[1] for a in accel]
    z = [a[2] for a in accel]
    if y[0] - y[19] < -3:
        return True
    if y[0] < 0 or y[1] < 0 or y[2] < 0:
        return True
    return max(y[:19]) - min(y[:19]) < 5 and max(z[:19]) - min(z[:19]) < 5


# ---------------------------------------------------------------- texts

def number(value):
    return "%.6g" % value


def sensor_data(readings):
    return "".join("%s,%s,%s\n" % tuple(number(v) for v in r) for r in readings)


def window_text(accel, gyro):
    return "".join(",".join(number(v) for v in a + g) + "\n" for a, g in zip(accel, gyro))


def weights_text(rng):
    """Initial weights for the sensor hub, in the exported weights format."""
    lines = ["version=0", "axis='xyzxgygzg'", "2", "84 120 1 84"]
    rows = [[rng.gauss(0, 0.01) for _ in range(120)] for _ in range(84)]
    rows += [[0.01] for _ in range(84)]
    rows += [[rng.gauss(0, 0.01) for _ in range(84)], [0.01]]
    lines += ["".join("%g " % v for v in row) for row in rows]
    return "\n".join(lines) + "\n"


def settings_text(root_dir, args):
    values = [
        ("ROOT_DIR", root_dir),
        ("DB_NAME", "kelmo_event.db"),
        ("STATUS_FILE_PATH", root_dir + "kelmo_status.txt"),
        ("MODEL_CANDIDATES_DIR", "candidates/"),
        ("DAYS_FOR_FORCE_TO_TRAIN_FROM_LAST_CYCLE", str(args.force_days)),
        ("MAX_DAYS", "-1"),
        ("MIN_CYCLES_BEFORE_REPLACING_MECHANISM", "3"),
        ("MIN_SAMPLES_FOR_TRAINING", str(args.min_samples)),
        ("PAST_N_DAYS_FOR_TRAINING", args.training_days),
        ("NEG_PER_POS_TARGETS", args.neg_per_pos),
        ("FORCE_RETRAIN_FLAG", "0"),
        ("MAX_ITER", str(args.max_iter)),
        ("CKPT_DIR", "ckpt/"),
        ("CKPT_PREFIX", "kelmo_fc"),
        ("IMPROVE_THRESHOLD", args.improve_threshold),
        ("NEGATIVE_ACC_LOWER_BOUND", args.neg_acc_lower_bound),
        ("ACTIVATE_STOP_TRAINING_FLAG", "1"),
        ("DID_NOT_IMPROVE_SIGNIFICANTLY_TIMES_LIMIT", "3"),
        ("WINDOW_SIZE", str(WINDOW)),
        ("MAX_CURRENT_SAMPLE_AMOUNT", str(args.max_current_samples)),
        ("FILE_LIST_SQL", "file_list_sql.txt"),
        ("FILE_LIST_SQL_EVT2", "file_list_sql_evt2.txt"),
        ("FILE_LIST_ALL", "file_list_all.txt"),
        ("LMDB_DIR", "kelmo_lmdb"),
        ("TRAIN_PROTOTXT_NAME", "kelmo_fc_train.prototxt"),
        ("SOLVER_PROTOTXT_NAME", "kelmo_fc_solver.prototxt"),
        ("DEPLOY_PROTOTXT_NAME", "kelmo_fc_deploy.prototxt"),
        ("WB_PREFIX", "kelmo_nn_wb.txt"),
        ("POSITIVES_FROM_INIT_MODEL", args.positives_from_init_model),
        ("TRAIN_FROM_INSTALLED_MODEL", args.train_from_installed_model),
    ]
    return "".join("%s %s\n" % kv for kv in values)


# ---------------------------------------------------------------- files

class World:
    """Where one device's motion comes from: its user and phone, or, for
    --population, a crowd of users each with a phone of their own, one of
    them drawn for every event and every negative window."""

    def __init__(self, args):
        self.easy = args.easy
        if args.population:
            numbers = [FIRST_POPULATION_USER + i for i in range(args.population)]
        else:
            numbers = [args.user]
        self.people = [(User(n), Sensor(n, args.seed)) for n in numbers]
        self.seed = args.seed
        self.crowd = {}

    def _stranger(self, rng):
        """One of the population whose motion fills the shipped half of
        the chunks."""
        number = FIRST_POPULATION_USER + rng.randrange(POPULATION)
        if number not in self.crowd:
            self.crowd[number] = (User(number), Sensor(number, self.seed))
        return self.crowd[number]

    def _person(self, rng):
        return self.people[rng.randrange(len(self.people))] if len(self.people) > 1 \
            else self.people[0]

    def pickup(self, rng, readings):
        if self.easy:
            return easy_pickup(rng, readings)
        user, sensor = self._person(rng)
        return pickup(user, sensor, rng, readings)

    def other_event(self, rng, readings):
        """Readings of an event logged for another wake reason."""
        if self.easy:
            return rng.choice(list(EASY_NEGATIVE_KINDS.values()))(rng, readings)
        user, sensor = self._person(rng)
        return negative(user, sensor, rng, readings)

    def negative_window(self, rng, i):
        """(label, accelerometer, gyroscope) of the i-th negative window of
        a chunk: WINDOW readings cut out of a longer motion."""
        readings = rng.randint(WINDOW, 2 * WINDOW)
        if self.easy:
            label, kind = list(EASY_NEGATIVE_KINDS.items())[i % len(EASY_NEGATIVE_KINDS)]
            accel, gyro = kind(rng, readings)
        else:
            # Most of a chunk is the phone's own non-pick-up motion, the
            # rest comes with the software, recorded from many other people.
            user, sensor = self._person(rng) if rng.random() < OWN_SHARE else self._stranger(rng)
            label = user.choice(rng, user.habits)
            start = rng.randint(0, readings - WINDOW)
            accel, gyro = negative(user, sensor, rng, readings, label, start, WINDOW)
            return label, accel, gyro
        start = rng.randint(0, readings - WINDOW)
        return label, accel[start:start + WINDOW], gyro[start:start + WINDOW]


def pickup_readings(rng):
    # About half a second at 50 Hz.
    return rng.randint(24, 30)


def write_event_database(path, rng, now_ms, args, world):
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE event_table (event_ts INTEGER, event_type INTEGER, "
               "sensor_type INTEGER, sensor_data TEXT)")
    db.execute("CREATE INDEX event_table_ts ON event_table (event_ts)")
    db.execute("CREATE TABLE statistic_table (statistic_id INTEGER PRIMARY KEY, "
               "timestamp INTEGER, train_days INTEGER, train_amount INTEGER, "
               "train_pred_correct INTEGER, last_val_amount INTEGER, "
               "last_val_pred_correct INTEGER, aod_amount INTEGER, aod_pred_correct INTEGER)")
    events = []
    used = set()
    for day in range(args.days):
        for kind, count in ((None, args.pickups_per_day), (2, args.aod_per_day),
                            (3, args.other_per_day)):
            for _ in range(count):
                ts = now_ms - day * DAY_MS - rng.randrange(1, DAY_MS)
                while ts in used:
                    ts -= 1
                used.add(ts)
                event_type = rng.choice((0, 1)) if kind is None else kind
                events.append((ts, event_type))
    stats = {"events": 0, "windows": 0, "passing": 0, "rows": 0}
    rows = []
    for ts, event_type in events:
        readings = pickup_readings(rng)
        if event_type == 3:
            # Another wake reason: some other motion, never cut into windows.
            accel, gyro = world.other_event(rng, readings)
        else:
            accel, gyro = world.pickup(rng, readings)
            stats["events"] += 1
            for j in range(readings - WINDOW):
                stats["windows"] += 1
                if not reject_positive(accel[j:j + WINDOW]):
                    stats["passing"] += 1
        rows.append((ts, event_type, ACCELEROMETER, sensor_data(accel)))
        rows.append((ts, event_type, GYROSCOPE, sensor_data(gyro)))
        if rng.random() < 0.1:
            rows.append((ts, event_type, PROXIMITY, "5,0,0\n"))
    rng.shuffle(rows)  # the log's order is not the time order
    db.executemany("INSERT INTO event_table VALUES (?, ?, ?, ?)", rows)
    db.commit()
    db.close()
    stats["rows"] = len(rows)
    return stats


def write_chunk(root_dir, index, rng, count, world):
    """Archive data/chunk<k>.tar.gz unpacking to data/chunk<k>/ and the
    negative list neg_file_chunk<k>."""
    names = []
    archive_path = os.path.join(root_dir, "data", "chunk%d.tar.gz" % index)
    with tarfile.open(archive_path, "w:gz") as archive:
        folder = tarfile.TarInfo("chunk%d" % index)
        folder.type = tarfile.DIRTYPE
        folder.mode = 0o755
        archive.addfile(folder)
        for i in range(count):
            label, accel, gyro = world.negative_window(rng, i)
            data = window_text(accel, gyro).encode()
            name = "neg_%s_%d_%05d" % (label, index, i)
            info = tarfile.TarInfo("chunk%d/%s" % (index, name))
            info.size = len(data)
            info.mode = 0o644
            archive.addfile(info, io.BytesIO(data))
            names.append(name)
    # The dataset builder takes a negative line when its next-to-last
    # character is "0" and reads the label after the last space. Lists
    # prepared on another system end their lines with CR LF, so "name 0\r\n"
    # is selected and reads as label 0; a line ended by LF alone would not
    # be selected.
    with open(os.path.join(root_dir, "neg_file_chunk%d" % index), "w", newline="") as out:
        out.writelines("%s 0\r\n" % name for name in names)


def factory_weights():
    """The factory model's weights text, kept beside this program."""
    here = os.path.dirname(os.path.realpath(__file__))
    for path in (os.path.join(here, "demo_factory_wb.txt"), os.path.join(here, "factory_wb.txt")):
        if os.path.exists(path):
            with open(path) as text:
                return text.read()
    sys.exit("make_demo_device: the factory weights (demo_factory_wb.txt) are missing beside "
             + here)


# What the demo device ships beside the trainer when no option says
# otherwise: its settings and its chunk supply, the candidate
# "both" of the settings study (tools/study/candidates.txt; README,
# "Settings study"): over ten owners and two runs it recognised more of the
# owner's pick-ups than the factory model and woke the screen less often
# for every owner.
SHIPPED = {
    "training_days": "30",
    "neg_per_pos": "3_10",
    "neg_acc_lower_bound": "90",
    "improve_threshold": "5",
    "max_iter": 20000,
    "chunks": "0",
    "negatives_per_chunk": 20000,
    "positives_from_init_model": "1",
    "train_from_installed_model": "1",
}
# The easy world keeps the first shipped values: the end-to-end cases built
# on it check the cycle's bookkeeping (four candidates of windows 7 and 30,
# their names), not how well a network learns.
EASY_SHIPPED = {
    "training_days": "7_30",
    "neg_per_pos": "1_3",
    "neg_acc_lower_bound": "90",
    "improve_threshold": "5",
    "max_iter": 20000,
    "chunks": "0,4,7",
    "negatives_per_chunk": 2000,
    "positives_from_init_model": "0",
    "train_from_installed_model": "0",
}


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Write a demo device tree for pickup_trainer.")
    parser.add_argument("--root", required=True, help="DEVICE_ROOT of the build that runs on it")
    parser.add_argument("--seed", type=int, default=1,
                        help="random draws of this device's days and its sensor's errors")
    parser.add_argument("--user", type=int, default=1, help="who carries the phone")
    parser.add_argument("--population", type=int, default=0,
                        help="draw every event and window from one of N other users "
                             "(the factory model's training data)")
    parser.add_argument("--easy", action="store_true",
                        help="the first motion model: one kind of pick-up, four kinds of "
                             "negatives, random initial weights")
    parser.add_argument("--now-ms", type=int, default=None,
                        help="time the events lead up to (default: now)")
    parser.add_argument("--days", type=int, default=35, help="days of logged events")
    parser.add_argument("--pickups-per-day", type=int, default=10)
    parser.add_argument("--aod-per-day", type=int, default=2)
    parser.add_argument("--other-per-day", type=int, default=1)
    parser.add_argument("--chunks", help="chunk numbers to write, 0 to 9")
    parser.add_argument("--negatives-per-chunk", type=int)
    parser.add_argument("--max-iter", type=int)
    parser.add_argument("--min-samples", type=int, default=20)
    parser.add_argument("--max-current-samples", type=int, default=400)
    parser.add_argument("--force-days", type=int, default=7)
    parser.add_argument("--training-days")
    parser.add_argument("--neg-per-pos")
    parser.add_argument("--neg-acc-lower-bound")
    parser.add_argument("--improve-threshold")
    parser.add_argument("--positives-from-init-model", choices=("0", "1"))
    parser.add_argument("--train-from-installed-model", choices=("0", "1"))
    parser.add_argument("--no-database", action="store_true", help="leave the event database out")
    parser.add_argument("--quiet", action="store_true")
    args = parser.parse_args(argv)
    for key, value in (EASY_SHIPPED if args.easy else SHIPPED).items():
        if getattr(args, key) is None:
            setattr(args, key, value)
    chunks = sorted({int(c) for c in args.chunks.split(",") if c != ""})
    if any(c < 0 or c > 9 for c in chunks):
        parser.error("chunk numbers are 0 to 9")
    args.chunk_list = chunks
    return args


def main(argv):
    args = parse_args(argv)
    device = os.path.abspath(args.root)
    if device == "/" or any(c.isspace() for c in device):
        sys.exit("make_demo_device: the root must be a directory other than / without blanks")
    root_dir = device + "/data/training/kelmo/"
    sensors = device + "/mnt/vendor/persist/sensors/"
    now_ms = args.now_ms if args.now_ms is not None else int(time.time() * 1000)
    if args.easy:
        rng = random.Random(args.seed)
    else:
        rng = random.Random("device %d %d %d" % (args.user, args.population, args.seed))
    world = World(args)

    shutil.rmtree(root_dir, ignore_errors=True)
    os.makedirs(root_dir + "data")
    os.makedirs(sensors, exist_ok=True)
    if os.path.exists(sensors + "pickup_nn_wb.txt"):
        os.remove(sensors + "pickup_nn_wb.txt")

    with open(root_dir + "kelmo_setting.config", "w") as out:
        out.write(settings_text(root_dir, args))
    stats = None
    if not args.no_database:
        stats = write_event_database(root_dir + "kelmo_event.db", rng, now_ms, args, world)
    for index in args.chunk_list:
        write_chunk(root_dir, index, rng, args.negatives_per_chunk, world)
    with open(root_dir + "init_wb.txt", "w") as out:
        out.write(weights_text(rng) if args.easy else factory_weights())

    if not args.quiet:
        print("demo device written under %s" % root_dir)
        if stats:
            share = 100.0 * stats["passing"] / max(stats["windows"], 1)
            print("  event database: %d rows, %d pick-up events, %d windows (%.0f%% pass the "
                  "positive-sample check)" % (stats["rows"], stats["events"], stats["windows"],
                                              share))
        print("  chunks %s with %d negative windows each"
              % (",".join(map(str, args.chunk_list)), args.negatives_per_chunk))


if __name__ == "__main__":
    main(sys.argv[1:])
