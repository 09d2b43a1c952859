#!/usr/bin/env python3
"""Double-precision reference of one tracked object's motion model: the box Kalman filter with
its observation-centric re-update and the 3D constant-velocity filter, written from the model's
description (not from the library). The history keeps one entry per update.

Input: first line the frame count; then one line per frame:
  dt has_box x1 y1 x2 y2 score has_point px py pz
Frame 0 creates the track (it must have a box). Output: one line per frame with the box state
(7), the box covariance diagonal (7), the 3D state (6), the 3D covariance diagonal (6) and the 3D
initialised flag."""
import sys

try:
    import numpy as np
except ImportError as error:
    print(f"missing module: {error}")
    sys.exit(3)


class Filter:
    def __init__(self, dim_x, dim_z, centric):
        self.x = np.zeros(dim_x)
        self.P = np.eye(dim_x)
        self.Q = np.eye(dim_x)
        self.F = np.eye(dim_x)
        self.H = np.zeros((dim_z, dim_x))
        self.R = np.eye(dim_z)
        self.centric = centric
        self.history = []
        self.observed = False
        self.saved = None

    def predict(self):
        self.x = self.F @ self.x
        self.P = self.F @ self.P @ self.F.T + self.Q

    def correct(self, z):
        y = z - self.H @ self.x
        S = self.H @ self.P @ self.H.T + self.R
        K = self.P @ self.H.T @ np.linalg.inv(S)
        self.x = self.x + K @ y
        A = np.eye(len(self.x)) - K @ self.H
        self.P = A @ self.P @ A.T + K @ self.R @ K.T

    def update(self, z):
        if self.centric:
            self.history.append(z)
        if z is None:
            if self.observed and self.centric:
                self.saved = (self.x.copy(), self.P.copy(), self.Q.copy(), self.F.copy(), self.R.copy())
            self.observed = False
            return
        if not self.observed and self.centric and self.saved is not None:
            self.reupdate()
        self.observed = True
        self.correct(z)

    def reupdate(self):
        self.x, self.P, self.Q, self.F, self.R = (a.copy() for a in self.saved)
        seen = [i for i, z in enumerate(self.history) if z is not None]
        if len(seen) < 2:
            return
        i1, i2 = seen[-2], seen[-1]
        b1, b2 = self.history[i1], self.history[i2]
        gap = i2 - i1
        w1, h1 = np.sqrt(b1[2] * b1[3]), np.sqrt(b1[2] / b1[3])
        w2, h2 = np.sqrt(b2[2] * b2[3]), np.sqrt(b2[2] / b2[3])
        for i in range(gap):
            f = (i + 1) / gap
            cx, cy = b1[0] + f * (b2[0] - b1[0]), b1[1] + f * (b2[1] - b1[1])
            w, h = w1 + f * (w2 - w1), h1 + f * (h2 - h1)
            self.correct(np.array([cx, cy, w * h, w / h]))
            if i < gap - 1:
                self.predict()


def to_z(b):
    w, h = b[2] - b[0], b[3] - b[1]
    return np.array([b[0] + w / 2, b[1] + h / 2, w * h, w / (h + 1e-6)])


class Track:
    def __init__(self, box, point):
        self.kf = Filter(7, 4, True)
        self.kf.F[0, 4] = self.kf.F[1, 5] = self.kf.F[2, 6] = 1
        self.kf.H[:4, :4] = np.eye(4)
        self.kf.R = np.diag([1.0, 1.0, 10.0, 10.0])
        self.kf.P = np.diag([10.0, 10.0, 10.0, 10.0, 1e4, 1e4, 1e4])
        self.kf.Q = np.diag([1.0, 1.0, 1.0, 1.0, 0.01, 0.01, 1e-4])
        self.kf.x[:4] = to_z(box)
        self.sp = Filter(6, 3, False)
        self.sp.H[:3, :3] = np.eye(3)
        self.sp.P = np.diag([10.0, 10.0, 10.0, 1e4, 1e4, 1e4])
        self.set_dt(1 / 30)
        self.sp_init = point is not None and point[2] >= 1
        if self.sp_init:
            self.sp.x[:3] = point

    def set_dt(self, dt):
        if dt <= 0:
            dt = 1 / 30
        var = 2500.0 ** 2
        self.sp.F = np.eye(6)
        self.sp.F[0, 3] = self.sp.F[1, 4] = self.sp.F[2, 5] = dt
        qpp, qpv, qvv = max(1e-3, dt ** 4 / 4 * var), dt ** 3 / 2 * var, max(1e-2, dt ** 2 * var)
        self.sp.Q = np.zeros((6, 6))
        for i in range(3):
            self.sp.Q[i, i], self.sp.Q[i + 3, i + 3] = qpp, qvv
            self.sp.Q[i, i + 3] = self.sp.Q[i + 3, i] = qpv

    def predict(self):
        if self.kf.x[6] + self.kf.x[2] <= 0:
            self.kf.x[6] = 0
        self.kf.predict()
        if self.sp_init:
            self.sp.predict()

    def update(self, box, point):
        self.kf.update(None if box is None else to_z(box))
        if point is not None and point[2] >= 1:
            k = 1 + max(point[2], 0) / 4000
            sxy, sz = (45 * k) ** 2, (80 * k) ** 2
            self.sp.R = np.diag([sxy, sxy, sz])
            if self.sp_init:
                self.sp.correct(np.array(point))
            else:
                self.sp.x = np.array([point[0], point[1], point[2], 0, 0, 0], dtype=float)
                self.sp.P = np.diag([max(1e-3, sxy / 4), max(1e-3, sxy / 4), max(1e-3, sz / 4),
                                     max(1e-2, sxy * 100), max(1e-2, sxy * 100), max(1e-2, sz * 100)])
            self.sp_init = True


def main(path):
    with open(path) as f:
        lines = f.read().split("\n")
    count = int(lines[0])
    out = []
    track = None
    for line in lines[1:count + 1]:
        v = [float(t) for t in line.split()]
        dt = v[0]
        box = v[2:7] if v[1] else None
        point = v[8:11] if v[7] else None
        if track is None:
            track = Track(box, point)
            track.set_dt(dt)
        else:
            track.set_dt(dt)
            track.predict()
            track.update(box, point)
        values = list(track.kf.x) + list(np.diag(track.kf.P)) + list(track.sp.x) + list(np.diag(track.sp.P))
        out.append(" ".join(repr(float(a)) for a in values) + f" {int(track.sp_init)}")
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
